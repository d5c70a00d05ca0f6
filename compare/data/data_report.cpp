/*
 * Renders a finished comparison two ways: DataReportHtml writes a standalone HTML page, and
 * DifferenceGrid builds rows for an on-screen grid. Both read the CompareResult's plan and counts
 * together with the CollectingSink's per-kind record lists. Both list the records in the same
 * order: only in A, only in B, changed, then duplicate keys. The HTML page first shows the two
 * sides, the summary counts and the matching basis. A kind's section adds a note when the sink
 * holds fewer records than were counted. DifferenceGrid returns three parallel vectors: the grid
 * rows, one kind per row after the header, and one changed-cell mask per row after the header.
 */
#include "compare/data/data_report.h"

#include <sstream>

#include "compare/core/report.h"

namespace orvanta::compare::data {

namespace {

// The row classes onlyA and onlyB, the changed cell class and spans a and b match the class names
// written by DataReportHtml. The print rule keeps a table row from being split across pages.
const char* kStyle =
    "body{font-family:sans-serif;font-size:10pt;margin:1.5em;color:#000}"
    "h1{font-size:15pt}h2{font-size:12pt;margin-top:1.5em}"
    "table{border-collapse:collapse;margin:.5em 0}"
    "th,td{border:1px solid #999;padding:2px 6px;text-align:left;vertical-align:top}"
    "th{background:#eee}"
    "tr.onlyA td{background:#fde2e2}tr.onlyB td{background:#e2f5e2}"
    "td.changed{background:#fff3b0;font-weight:bold}"
    "span.a{color:#a00000}span.b{color:#006000}"
    "p.note{color:#555}"
    "@media print{tr{page-break-inside:avoid}}";

// Only `text` is escaped, so `tag` and `cls` must be literal, markup-safe strings. For example,
// Cell("x", "th", "k") gives <th class="k">x</th>.
std::string Cell(const std::string& text, const char* tag = "td", const char* cls = nullptr)
{
    std::string s = std::string("<") + tag;
    if (cls) s += std::string(" class=\"") + cls + "\"";
    return s + ">" + HtmlEscape(text) + "</" + tag + ">";
}

}  // namespace

std::string DataReportHtml(const DataReport& report)
{
    // Both pointers default to null in DataReport and are dereferenced without a check, so the
    // caller must set them before calling.
    const CompareResult& r = *report.result;
    const CollectingSink& sink = *report.records;
    const ComparePlan& plan = r.plan;
    std::ostringstream o;
    // Joins names with ", ", for example {"a","b"} becomes "a, b". An empty result becomes "none".
    auto joined = [](const std::vector<std::string>& names) {
        std::string s;
        for (std::size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + names[i];
        return s.empty() ? std::string("none") : s;
    };
    // Writes a note only when the sink kept fewer records than were counted. For example, count
    // 1200 with 1000 shown writes "The first 1000 of 1200 are listed."
    auto cutNote = [&](std::uint64_t count, std::size_t shown) {
        if (shown < count)
            o << "<p class=\"note\">The first " << shown << " of " << count << " are listed.</p>\n";
    };

    o << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Data comparison: "
      << HtmlEscape(report.tableName) << "</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n";
    o << "<h1>Data comparison: " << HtmlEscape(report.tableName) << "</h1>\n<table>\n";
    o << "<tr>" << Cell("Database A", "th") << Cell(report.sideA) << "</tr>\n";
    o << "<tr>" << Cell("Database B", "th") << Cell(report.sideB) << "</tr>\n";
    o << "<tr>" << Cell("Compared", "th") << Cell(report.date) << "</tr>\n";
    o << "<tr>" << Cell("Matched by", "th") << Cell(plan.basisText) << "</tr>\n";
    o << "<tr>" << Cell("Fields only in A", "th") << Cell(joined(plan.onlyInA)) << "</tr>\n";
    o << "<tr>" << Cell("Fields only in B", "th") << Cell(joined(plan.onlyInB)) << "</tr>\n</table>\n";

    o << "<h2>Summary</h2>\n<table>\n";
    // The fixed order of this array is the row order of the summary table.
    const std::pair<const char*, std::uint64_t> counts[] = {
        {"Only in A", r.counts.onlyInA}, {"Only in B", r.counts.onlyInB}, {"Changed", r.counts.changed},
        {"Same", r.counts.same},         {"Duplicate keys", r.counts.duplicateKeys}};
    for (const auto& [label, n] : counts) o << "<tr>" << Cell(label, "th") << Cell(std::to_string(n)) << "</tr>\n";
    o << "</table>\n";

    // Header cells use the A-side field names. Every call below passes an empty `first`, so only
    // the field names appear.
    auto header = [&](const std::vector<std::string>& first) {
        o << "<tr>";
        for (const auto& h : first) o << Cell(h, "th");
        for (const auto& f : plan.fields) o << Cell(f.nameA, "th");
        o << "</tr>\n";
    };
    // Each section shows the values from the side the records exist on: valuesA for only-in-A and
    // valuesB for only-in-B.
    for (DifferenceKind kind : {DifferenceKind::OnlyInA, DifferenceKind::OnlyInB}) {
        const bool isA = kind == DifferenceKind::OnlyInA;
        const auto& list = sink.of(kind);
        if (list.empty()) continue;
        o << "<h2>" << (isA ? "Only in A" : "Only in B") << "</h2>\n";
        cutNote(isA ? r.counts.onlyInA : r.counts.onlyInB, list.size());
        o << "<table>\n";
        header({});
        for (const auto& d : list) {
            o << "<tr class=\"" << (isA ? "onlyA" : "onlyB") << "\">";
            for (const auto& v : isA ? d.valuesA : d.valuesB) o << Cell(v);
            o << "</tr>\n";
        }
        o << "</table>\n";
    }
    // A changed record shows A's value for unchanged fields and "A / B" in a highlighted cell for
    // changed ones.
    if (const auto& list = sink.of(DifferenceKind::Changed); !list.empty()) {
        o << "<h2>Changed</h2>\n";
        cutNote(r.counts.changed, list.size());
        o << "<p class=\"note\">Changed values read <span class=\"a\">A</span> / <span class=\"b\">B</span>.</p>\n";
        o << "<table>\n";
        header({});
        for (const auto& d : list) {
            o << "<tr>";
            // `next` walks d.changed alongside p, so d.changed must list field positions in
            // ascending order. For example, changed {1,3} over 4 fields highlights positions 1 and
            // 3 and takes the other two from valuesA.
            std::size_t next = 0;
            for (std::size_t p = 0; p < plan.fields.size(); ++p) {
                const bool changed = next < d.changed.size() && d.changed[next] == p;
                if (!changed) {
                    o << Cell(d.valuesA[p]);
                    continue;
                }
                ++next;
                o << "<td class=\"changed\"><span class=\"a\">" << HtmlEscape(d.valuesA[p])
                  << "</span> / <span class=\"b\">" << HtmlEscape(d.valuesB[p]) << "</span></td>";
            }
            o << "</tr>\n";
        }
        o << "</table>\n";
    }
    if (const auto& list = sink.of(DifferenceKind::DuplicateKey); !list.empty()) {
        o << "<h2>Duplicate keys</h2>\n";
        cutNote(r.counts.duplicateKeys, list.size());
        // Duplicate keys get their own columns: one per key name, then how many records share that
        // key on each side.
        o << "<p class=\"note\">Records sharing a key on a side, not the same records on both sides; "
             "they were not compared one by one.</p>\n<table>\n<tr>";
        for (const auto& k : plan.keyNames) o << Cell(k, "th");
        o << Cell("Records in A", "th") << Cell("Records in B", "th") << "</tr>\n";
        for (const auto& d : list) {
            o << "<tr>";
            for (const auto& k : d.key) o << Cell(k);
            o << Cell(std::to_string(d.countA)) << Cell(std::to_string(d.countB)) << "</tr>\n";
        }
        o << "</table>\n";
    }
    o << "</body>\n</html>\n";
    return o.str();
}

}  // namespace orvanta::compare::data

namespace orvanta::compare::data {

// Column 0 of every row is a label, so field p sits in column p + 1. There are 1 + fields.size()
// columns in all.
DataGrid DifferenceGrid(const CompareResult& result, const CollectingSink& records)
{
    const ComparePlan& plan = result.plan;
    DataGrid g;
    structure::GridRow header{"Record"};
    for (const auto& f : plan.fields) header.push_back(f.nameA);
    g.grid.rows.push_back(header);
    const std::size_t columns = header.size();
    // Pads each row and its mask to the header width so all rows line up. An empty mask becomes
    // all false.
    auto add = [&](DifferenceKind kind, structure::GridRow row, std::vector<bool> changed) {
        row.resize(columns);
        changed.resize(columns);
        g.grid.rows.push_back(std::move(row));
        g.kinds.push_back(kind);
        g.changedCells.push_back(std::move(changed));
    };
    for (DifferenceKind kind : {DifferenceKind::OnlyInA, DifferenceKind::OnlyInB})
        for (const auto& d : records.of(kind)) {
            structure::GridRow row{DifferenceKindText(kind)};
            const auto& values = kind == DifferenceKind::OnlyInA ? d.valuesA : d.valuesB;
            row.insert(row.end(), values.begin(), values.end());
            add(kind, std::move(row), {});
        }
    for (const auto& d : records.of(DifferenceKind::Changed)) {
        structure::GridRow row{DifferenceKindText(DifferenceKind::Changed)};
        std::vector<bool> changed(columns, false);
        // Starts the row with A's values, then overwrites each changed field. For example, field 2
        // with A "5" and B "7" becomes "5 → 7" in column 3, and that column is flagged in the
        // mask.
        for (std::size_t p = 0; p < plan.fields.size(); ++p) row.push_back(d.valuesA[p]);
        for (std::size_t p : d.changed) {
            row[p + 1] = d.valuesA[p] + kChangeArrow + d.valuesB[p];
            changed[p + 1] = true;
        }
        add(DifferenceKind::Changed, std::move(row), std::move(changed));
    }
    for (const auto& d : records.of(DifferenceKind::DuplicateKey)) {
        // The label carries both counts, for example the kind text followed by " (A 2, B 1)".
        structure::GridRow row{std::string(DifferenceKindText(DifferenceKind::DuplicateKey)) + " (A " +
                               std::to_string(d.countA) + ", B " + std::to_string(d.countB) + ")"};
        row.resize(columns);
        // With positional matching no key cells are filled. Otherwise each key value goes to the
        // column of the field in keyPairs[k], shifted by the label column.
        if (plan.basis != MatchBasis::Position)
            for (std::size_t k = 0; k < plan.keyPairs.size() && k < d.key.size(); ++k) row[plan.keyPairs[k] + 1] = d.key[k];
        add(DifferenceKind::DuplicateKey, std::move(row), {});
    }
    return g;
}

}  // namespace orvanta::compare::data
