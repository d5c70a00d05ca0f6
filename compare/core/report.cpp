#include "compare/core/report.h"

#include "engine/snapshot/snapshot.h"
#include "engine/access/table.h"
#include "engine/storage/file_io.h"
#include "structure/snapshot_writer.h"

namespace orvanta::compare {

namespace {

// "2026-12-15T10:30:00Z" -> "2026-12-15 10:30 UTC"; anything else as it is.
std::string ReadableTime(const std::string& iso)
{
    if (iso.size() == 20 && iso[10] == 'T' && iso[19] == 'Z') return iso.substr(0, 10) + " " + iso.substr(11, 5) + " UTC";
    return iso;
}

bool DetailDiffers(const structure::Grid& grid)
{
    for (std::size_t r = 1; r < grid.rowCount(); ++r) {
        const std::string& word = grid.cell(kDetailColWord, r);
        if (word == kDetailDifferWord || word == kIndexDifferWord) return true;
    }
    return false;
}

bool RowDiffers(const structure::Grid& grid, std::size_t row) { return grid.cell(kColWord, row) == kDifferWord; }
bool RowOneSided(const structure::Grid& grid, std::size_t row) { return grid.cell(kColWord, row) == kNoMatchWord; }

std::string SideHeading(char side, const ReportSide& s)
{
    std::string h = std::string("Database ") + side;
    if (!s.alias.empty()) h += " (" + s.alias + ")";
    return h;
}

}  // namespace

std::string SideText(const ReportSide& s)
{
    std::string t;
    if (!s.alias.empty()) t = "alias " + s.alias + ": ";
    if (s.snapshot) {
        t += "snapshot " + s.location;
        if (!s.snapshotSource.empty()) t += " of " + s.snapshotSource;
        if (!s.snapshotTaken.empty()) t += ", taken " + ReadableTime(s.snapshotTaken);
    } else {
        t += s.location;
    }
    return t;
}

namespace {

std::string Title(const ComparisonReport& r)
{
    if (r.singleTable && !r.tables.empty()) return "Structure comparison of " + r.tables.front().name;
    return "Structure comparison";
}

// ---- HTML

const char* kCss = R"(body{font-family:"DejaVu Sans",Arial,Helvetica,sans-serif;margin:1.5em 2em;color:#111;line-height:1.35;font-size:14px}
h1{font-size:1.6em;margin:0 0 .6em}
h2{font-size:1.3em;border-bottom:2px solid #555;padding-bottom:.1em;margin:1.6em 0 .6em}
h3{font-size:1.15em;margin:1.4em 0 .5em;padding:.2em .4em;background:#e8eef6;border-left:4px solid #2a5d9f}
h4{font-size:1em;margin:.6em 0 .3em}
h5{font-size:.95em;margin:.5em 0 .2em;font-weight:normal;font-style:italic}
table{border-collapse:collapse;margin:0 0 .8em}
th,td{border:1px solid #9a9a9a;padding:.15em .5em;text-align:left;vertical-align:top;white-space:pre-wrap}
th{background:#eceff3}
td.w{font-family:"DejaVu Sans Mono",monospace;font-size:.9em;color:#333;white-space:pre;text-align:center}
tr.diff td{background:#ffe29a;font-weight:bold}
tr.one td{background:#f9d3cf}
table.sides th{width:8em}
table.summary td.n{text-align:right;min-width:3em}
.cats{display:flex;flex-wrap:wrap;gap:0 2em}
.cat{flex:1 1 24em;min-width:20em}
.none{color:#666;font-style:italic;margin:0 0 .8em}
.legend span{padding:0 .4em;margin-right:.6em}
footer{margin-top:2em;color:#666;font-size:.85em}
@media print{body{margin:0;font-size:10pt}h2,h3,h4{break-after:avoid}.cat,table{break-inside:avoid}
*{-webkit-print-color-adjust:exact;print-color-adjust:exact}}
)";

class Html {
public:
    std::string out;
    void raw(const std::string& s) { out += s; }
    void text(const std::string& s) { out += HtmlEscape(s); }
    void element(const char* tag, const std::string& content, const char* cls = nullptr)
    {
        out += '<';
        out += tag;
        if (cls) out += std::string(" class=\"") + cls + "\"";
        out += '>';
        text(content);
        out += "</";
        out += tag;
        out += ">\n";
    }
};

void HtmlGrid(Html& h, const structure::Grid& grid, const ReportSide& a, const ReportSide& b, bool detail)
{
    h.raw("<table>\n<tr>");
    if (detail) h.element("th", "Property");
    h.raw("<th>");
    h.text(SideHeading('A', a));
    h.raw("</th><th>Comparison</th><th>");
    h.text(SideHeading('B', b));
    h.raw("</th></tr>\n");
    for (std::size_t r = 1; r < grid.rowCount(); ++r) {
        const auto& row = grid.rows[r];
        std::string cls;
        if (detail) {
            const std::string& w = row[kDetailColWord];
            if (w == kDetailDifferWord || w == kIndexDifferWord) cls = "diff";
        } else if (RowDiffers(grid, r)) {
            cls = "diff";
        } else if (RowOneSided(grid, r)) {
            cls = "one";
        }
        bool empty = true;
        for (const auto& c : row) empty = empty && c.empty();
        if (empty) continue;  // the grids' filler rows
        h.raw(cls.empty() ? "<tr>" : "<tr class=\"" + cls + "\">");
        const std::size_t first = detail ? 0 : kColKeyA;
        for (std::size_t c = first; c < first + (detail ? 4 : 3); ++c) {
            const bool word = c == (detail ? kDetailColWord : kColWord);
            h.raw(word ? "<td class=\"w\">" : "<td>");
            h.text(row[c]);
            h.raw("</td>");
        }
        h.raw("</tr>\n");
    }
    h.raw("</table>\n");
}

bool GridHasItems(const structure::Grid& grid)
{
    for (std::size_t r = 1; r < grid.rowCount(); ++r)
        if (!grid.cell(kColKeyA, r).empty() || !grid.cell(kColKeyB, r).empty()) return true;
    return false;
}

void HtmlTable(Html& h, const ReportTable& t, const ReportSide& a, const ReportSide& b, const std::string& id = {})
{
    h.raw(id.empty() ? "<section class=\"table\">\n" : "<section class=\"table\" id=\"" + HtmlEscape(id) + "\">\n");
    h.element("h3", t.name);
    h.raw("<div class=\"cats\">\n");
    for (const ReportCategory& c : t.categories) {
        h.raw("<div class=\"cat\">\n");
        h.element("h4", PageName(c.category));
        if (GridHasItems(c.grid))
            HtmlGrid(h, c.grid, a, b, false);
        else
            h.element("p", "None on either side.", "none");
        for (const ReportItem& item : c.details) {
            h.element("h5", item.detail.title);
            HtmlGrid(h, item.detail.grid, a, b, true);
        }
        h.raw("</div>\n");
    }
    h.raw("</div>\n</section>\n");
}

void HtmlNameList(Html& h, const std::vector<std::string>& names)
{
    if (names.empty()) {
        h.element("p", "None.", "none");
        return;
    }
    h.raw("<ul>\n");
    for (const auto& n : names) h.element("li", n);
    h.raw("</ul>\n");
}

// ---- Markdown

std::string MdCell(const std::string& text, bool strong)
{
    std::string t = MarkdownEscape(text);
    if (strong && !t.empty()) return "**" + t + "**";
    return t;
}

void MdGrid(std::string& md, const structure::Grid& grid, const ReportSide& a, const ReportSide& b, bool detail)
{
    md += detail ? "| Property | " : "| ";
    md += MarkdownEscape(SideHeading('A', a)) + " | Comparison | " + MarkdownEscape(SideHeading('B', b)) + " |\n";
    md += detail ? "|---|---|---|---|\n" : "|---|---|---|\n";
    for (std::size_t r = 1; r < grid.rowCount(); ++r) {
        const auto& row = grid.rows[r];
        bool empty = true;
        for (const auto& c : row) empty = empty && c.empty();
        if (empty) continue;
        bool strong;
        if (detail)
            strong = row[kDetailColWord] == kDetailDifferWord || row[kDetailColWord] == kIndexDifferWord;
        else
            strong = RowDiffers(grid, r) || RowOneSided(grid, r);
        md += "|";
        const std::size_t first = detail ? 0 : kColKeyA;
        for (std::size_t c = first; c < first + (detail ? 4 : 3); ++c) md += " " + MdCell(row[c], strong) + " |";
        md += "\n";
    }
    md += "\n";
}

// A one-column table rather than a list: a name can then never start a block of its own.
void MdNameList(std::string& md, const std::vector<std::string>& names)
{
    if (names.empty()) {
        md += "None.\n\n";
        return;
    }
    md += "| Table |\n|---|\n";
    for (const auto& n : names) md += "| " + MarkdownEscape(n) + " |\n";
    md += "\n";
}

void MdTable(std::string& md, const ReportTable& t, const ReportSide& a, const ReportSide& b, const std::string& heading)
{
    md += "### " + MarkdownEscape(heading) + "\n\n";
    for (const ReportCategory& c : t.categories) {
        md += "#### " + std::string(PageName(c.category)) + "\n\n";
        if (GridHasItems(c.grid))
            MdGrid(md, c.grid, a, b, false);
        else
            md += "None on either side.\n\n";
        for (const ReportItem& item : c.details) {
            md += "##### " + MarkdownEscape(item.detail.title) + "\n\n";
            MdGrid(md, item.detail.grid, a, b, true);
        }
    }
}

}  // namespace

ReportSide DescribeSide(const std::string& alias, const std::string& location)
{
    ReportSide s;
    s.alias = alias;
    s.location = location;
    if (engine::IsSnapshotPath(location)) {
        s.snapshot = true;
        auto snap = engine::LoadSnapshot(location);
        s.snapshotTaken = snap->taken;
        s.snapshotSource = snap->sourcePath;
    }
    return s;
}

ReportTable BuildReportTable(const std::string& tableName, const std::string& databaseNameA,
                             const std::string& databaseNameB, const std::string& aliasA, const std::string& aliasB)
{
    engine::Table tbl;
    const TableComparison cmp = CompareTable(tableName, databaseNameA, databaseNameB, aliasA, aliasB, tbl);
    ReportTable t;
    t.name = tableName;
    t.differs = cmp.anyDifference();
    for (Category c : kCategories) {
        ReportCategory& rc = t.categories[static_cast<std::size_t>(c)];
        rc.category = c;
        rc.grid = cmp.grid(c);
        for (std::size_t r = 1; r < rc.grid.rowCount(); ++r) {
            if (!KeysMatch(rc.grid, r) || rc.grid.cell(kColKeyA, r).empty()) continue;
            const std::string key = rc.grid.cell(kColKeyA, r);
            DetailRequest request{tableName, databaseNameA, databaseNameB, key};
            DetailResult d = LoadDetail(c, request, tbl);
            if (DetailDiffers(d.grid)) {
                t.differs = true;
                rc.details.push_back({key, std::move(d)});
            }
        }
    }
    return t;
}

ComparisonReport BuildDatabaseReport(const DatabaseComparison& run, const ReportSide& a, const ReportSide& b,
                                     const std::string& databaseNameA, const std::string& databaseNameB,
                                     const std::function<void(std::size_t, std::size_t)>& tableDone)
{
    ComparisonReport r;
    r.a = a;
    r.b = b;
    r.date = structure::UtcNowText("%Y-%m-%d %H:%M UTC");
    r.program = structure::ProgramVersionText();
    std::vector<std::string> differing;
    for (std::size_t i = 0; i < run.resultCount(); ++i) {
        const std::string& w = run.resultWords[i];
        if (w == kWordSame) ++r.same;
        if (w == kWordDiffer) {
            ++r.differ;
            differing.push_back(run.resultNamesA[i]);
        }
    }
    r.onlyInA = run.onlyInA;
    r.onlyInB = run.onlyInB;
    for (std::size_t i = 0; i < differing.size(); ++i) {
        r.tables.push_back(BuildReportTable(differing[i], databaseNameA, databaseNameB, a.alias, b.alias));
        if (tableDone) tableDone(i + 1, differing.size());
    }
    return r;
}

ComparisonReport BuildTableReport(const std::string& tableName, const ReportSide& a, const ReportSide& b,
                                  const std::string& databaseNameA, const std::string& databaseNameB)
{
    ComparisonReport r;
    r.a = a;
    r.b = b;
    r.date = structure::UtcNowText("%Y-%m-%d %H:%M UTC");
    r.program = structure::ProgramVersionText();
    r.singleTable = true;
    r.tables.push_back(BuildReportTable(tableName, databaseNameA, databaseNameB, a.alias, b.alias));
    (r.tables.front().differs ? r.differ : r.same) = 1;
    return r;
}

namespace {

// A character's form in HTML text where it needs another: the markup characters as character
// references, control characters other than tab and line breaks (they have no place in an HTML
// document) as U+FFFD. Null where the character stands as it is.
const char* HtmlReference(char c)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    case '\t': case '\n': case '\r': return nullptr;
    default: return static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? "&#xFFFD;" : nullptr;
    }
}

}  // namespace

std::string HtmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (const char* reference = HtmlReference(c))
            out += reference;
        else
            out += c;
    }
    return out;
}

std::string MarkdownEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
        case '\n': case '\r': case '\t': out += ' '; break;
        case '"': case '\'': out += c; break;
        case '\\': case '`': case '*': case '_': case '[': case ']': case '|': case '#': case '~':
            out += '\\';
            out += c;
            break;
        default:
            if (const char* reference = HtmlReference(c))
                out += reference;
            else
                out += c;
        }
    }
    return out;
}

std::string HtmlReport(const ComparisonReport& r)
{
    Html h;
    h.raw("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>");
    h.text(Title(r));
    h.raw("</title>\n<style>\n");
    h.raw(kCss);
    h.raw("</style>\n</head>\n<body>\n");
    h.element("h1", Title(r));
    h.raw("<table class=\"sides\">\n<tr><th>Database A</th><td>");
    h.text(SideText(r.a));
    h.raw("</td></tr>\n<tr><th>Database B</th><td>");
    h.text(SideText(r.b));
    h.raw("</td></tr>\n<tr><th>Compared</th><td>");
    h.text(r.date);
    h.raw("</td></tr>\n</table>\n");

    h.element("h2", "Summary");
    h.raw("<table class=\"summary\">\n");
    auto count = [&](const std::string& label, std::size_t n) {
        h.raw("<tr><th>");
        h.text(label);
        h.raw("</th><td class=\"n\">" + std::to_string(n) + "</td></tr>\n");
    };
    count(r.singleTable ? "Table the same" : "Tables the same", r.same);
    count(r.singleTable ? "Table differs" : "Tables that differ", r.differ);
    if (!r.singleTable) {
        count("Tables only in A", r.onlyInA.size());
        count("Tables only in B", r.onlyInB.size());
    }
    h.raw("</table>\n<p class=\"legend\"><span style=\"background:#ffe29a;font-weight:bold\">differs"
          "</span><span style=\"background:#f9d3cf\">on one side only</span></p>\n");

    if (r.singleTable) {
        h.element("h2", "Table");
        for (const auto& t : r.tables) HtmlTable(h, t, r.a, r.b);
    } else {
        h.element("h2", "Tables that differ");
        if (r.tables.empty()) h.element("p", "None.", "none");
        for (const auto& t : r.tables) HtmlTable(h, t, r.a, r.b);
        h.element("h2", "Tables only in A");
        HtmlNameList(h, r.onlyInA);
        h.element("h2", "Tables only in B");
        HtmlNameList(h, r.onlyInB);
    }
    h.raw("<footer>");
    h.text("Made by " + r.program + ".");
    h.raw("</footer>\n</body>\n</html>\n");
    return h.out;
}

std::string MarkdownReport(const ComparisonReport& r)
{
    std::string md = "# " + MarkdownEscape(Title(r)) + "\n\n";
    md += "| | |\n|---|---|\n";
    md += "| Database A | " + MarkdownEscape(SideText(r.a)) + " |\n";
    md += "| Database B | " + MarkdownEscape(SideText(r.b)) + " |\n";
    md += "| Compared | " + MarkdownEscape(r.date) + " |\n\n";
    md += "## Summary\n\n";
    md += std::string("- ") + (r.singleTable ? "Table the same: " : "Tables the same: ") + std::to_string(r.same) + "\n";
    md += std::string("- ") + (r.singleTable ? "Table differs: " : "Tables that differ: ") + std::to_string(r.differ) + "\n";
    if (!r.singleTable) {
        md += "- Tables only in A: " + std::to_string(r.onlyInA.size()) + "\n";
        md += "- Tables only in B: " + std::to_string(r.onlyInB.size()) + "\n";
    }
    md += "\nRows in **bold** differ or are on one side only.\n\n";
    auto table = [&](const ReportTable& t) { MdTable(md, t, r.a, r.b, t.name); };
    if (r.singleTable) {
        md += "## Table\n\n";
        for (const auto& t : r.tables) table(t);
    } else {
        md += "## Tables that differ\n\n";
        if (r.tables.empty()) md += "None.\n\n";
        for (const auto& t : r.tables) table(t);
        md += "## Tables only in A\n\n";
        MdNameList(md, r.onlyInA);
        md += "## Tables only in B\n\n";
        MdNameList(md, r.onlyInB);
    }
    md += "_Made by " + MarkdownEscape(r.program) + "\\._\n";
    return md;
}

const char* ReportCss() { return kCss; }

std::string HtmlTableSection(const ReportTable& table, const ReportSide& a, const ReportSide& b, const std::string& id)
{
    Html h;
    HtmlTable(h, table, a, b, id);
    return h.out;
}

std::string MarkdownTableSection(const ReportTable& table, const ReportSide& a, const ReportSide& b,
                                 const std::string& heading)
{
    std::string md;
    MdTable(md, table, a, b, heading);
    return md;
}

void WriteReportFile(const std::string& text, const std::string& path)
{
    engine::WriteFileAtomically(text, path, "Writing the report");
}

}  // namespace orvanta::compare
