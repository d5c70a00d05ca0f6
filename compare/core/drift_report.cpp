#include "compare/core/drift_report.h"

#include "structure/snapshot_writer.h"

namespace orvanta::compare {

namespace {

const char* const kTitle = "Structure drift";

// The matrix's cells take the colours the comparison report gives its rows.
const char* const kDriftCss = R"(table.matrix td.w{min-width:4.5em}
td.differ{background:#ffe29a;font-weight:bold}
td.missing,td.extra{background:#f9d3cf}
td.error{background:#d9d9d9;font-style:italic}
td.differ a{color:inherit}
p.side{margin:.2em 0 .6em}
)";

std::string Count(std::size_t n) { return std::to_string(n); }

struct CountColumn {
    const char* heading;
    std::size_t DriftCounts::*member;
};
const CountColumn kCountColumns[] = {
    {"Same", &DriftCounts::same},
    {"Differ", &DriftCounts::differ},
    {"Missing", &DriftCounts::missing},
    {"Extra", &DriftCounts::extra},
};

// The counts of each database: a header row, then a row per database. The error column only
// when a database had errors.
std::vector<std::vector<std::string>> SummaryRows(const DriftMatrix& m)
{
    const bool errors = m.anyError();
    std::vector<std::vector<std::string>> rows(1, {"Database"});
    for (const auto& c : kCountColumns) rows[0].push_back(c.heading);
    if (errors) rows[0].push_back("Error");
    for (std::size_t c = 0; c < m.databases.size(); ++c) {
        const DriftCounts counts = m.counts(c);
        rows.push_back({m.databases[c]});
        for (const auto& col : kCountColumns) rows.back().push_back(Count(counts.*col.member));
        if (errors) rows.back().push_back(Count(counts.error));
    }
    return rows;
}

std::vector<std::string> FailureTexts(const DriftMatrix& m)
{
    std::vector<std::string> texts;
    for (std::size_t c = 0; c < m.databases.size(); ++c)
        if (!m.failures[c].empty()) texts.push_back(m.databases[c] + " could not be compared: " + m.failures[c]);
    return texts;
}

}  // namespace

DriftReport::DriftReport(ReportSide reference)
    : reference_(std::move(reference)), date_(structure::UtcNowText("%Y-%m-%d %H:%M UTC")),
      program_(structure::ProgramVersionText())
{
}

std::string DriftReport::SectionId(std::size_t column, std::size_t row)
{
    return "c" + std::to_string(column) + "-r" + std::to_string(row);
}

void DriftReport::addDatabase(std::size_t column, const ReportSide& side, const std::vector<std::size_t>& rows,
                              const std::vector<std::string>& tableNames, const std::string& referenceDatabaseName,
                              const std::string& databaseName)
{
    if (rows.empty()) return;
    Section s;
    s.column = column;
    s.sideText = SideText(side);
    for (std::size_t row : rows) {
        const ReportTable t =
            BuildReportTable(tableNames.at(row), referenceDatabaseName, databaseName, reference_.alias, side.alias);
        s.html += HtmlTableSection(t, reference_, side, SectionId(column, row));
        s.markdown += MarkdownTableSection(t, reference_, side, t.name);
    }
    sections_.push_back(std::move(s));
}

std::string DriftReport::html(const DriftMatrix& m) const
{
    std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    h += kTitle;
    h += "</title>\n<style>\n";
    h += ReportCss();
    h += kDriftCss;
    h += "</style>\n</head>\n<body>\n<h1>";
    h += kTitle;
    h += "</h1>\n<table class=\"sides\">\n<tr><th>Reference</th><td>" + HtmlEscape(SideText(reference_)) +
         "</td></tr>\n<tr><th>Databases</th><td>" + Count(m.databases.size()) +
         "</td></tr>\n<tr><th>Compared</th><td>" + HtmlEscape(date_) + "</td></tr>\n</table>\n";

    h += "<h2>Summary</h2>\n<table class=\"summary\">\n";
    const auto summary = SummaryRows(m);
    for (std::size_t r = 0; r < summary.size(); ++r) {
        h += "<tr>";
        for (std::size_t c = 0; c < summary[r].size(); ++c)
            h += (r == 0 ? "<th>" : c == 0 ? "<td>" : "<td class=\"n\">") + HtmlEscape(summary[r][c]) +
                 (r == 0 ? "</th>" : "</td>");
        h += "</tr>\n";
    }
    h += "</table>\n";
    for (const auto& text : FailureTexts(m)) h += "<p class=\"none\">" + HtmlEscape(text) + "</p>\n";
    h += "<p class=\"legend\"><span style=\"background:#ffe29a;font-weight:bold\">differs</span>"
         "<span style=\"background:#f9d3cf\">missing from the database, or extra in it</span></p>\n";

    h += "<h2>Matrix</h2>\n<table class=\"matrix\">\n<tr><th>Table</th>";
    for (const auto& d : m.databases) h += "<th>" + HtmlEscape(d) + "</th>";
    h += "</tr>\n";
    for (std::size_t r = 0; r < m.tables.size(); ++r) {
        h += "<tr><td>" + HtmlEscape(m.tables[r]) + "</td>";
        for (std::size_t c = 0; c < m.databases.size(); ++c) {
            const DriftCell cell = m.cells[r][c];
            const std::string word = DriftWord(cell);
            h += "<td class=\"w" + (word.empty() ? std::string() : " " + word) + "\">";
            if (cell == DriftCell::Differ)
                h += "<a href=\"#" + SectionId(c, r) + "\">" + word + "</a>";
            else
                h += word;
            h += "</td>";
        }
        h += "</tr>\n";
    }
    h += "</table>\n";

    if (sections_.empty()) h += "<h2>Tables that differ</h2>\n<p class=\"none\">None.</p>\n";
    for (const Section& s : sections_) {
        h += "<h2>" + HtmlEscape("Tables that differ in " + m.databases.at(s.column)) + "</h2>\n<p class=\"side\">" +
             HtmlEscape("Database A is the reference, database B " + s.sideText + ".") + "</p>\n";
        h += s.html;
    }
    h += "<footer>" + HtmlEscape("Made by " + program_ + ".") + "</footer>\n</body>\n</html>\n";
    return h;
}

std::string DriftReport::markdown(const DriftMatrix& m) const
{
    std::string md = std::string("# ") + kTitle + "\n\n| | |\n|---|---|\n";
    md += "| Reference | " + MarkdownEscape(SideText(reference_)) + " |\n";
    md += "| Databases | " + Count(m.databases.size()) + " |\n";
    md += "| Compared | " + MarkdownEscape(date_) + " |\n\n## Summary\n\n";
    const auto summary = SummaryRows(m);
    for (std::size_t r = 0; r < summary.size(); ++r) {
        md += "|";
        for (const auto& cell : summary[r]) md += " " + MarkdownEscape(cell) + " |";
        md += "\n";
        if (r == 0) {
            md += "|---|";
            for (std::size_t c = 1; c < summary[r].size(); ++c) md += "---:|";
            md += "\n";
        }
    }
    md += "\n";
    for (const auto& text : FailureTexts(m)) md += MarkdownEscape(text) + "\n\n";

    md += "## Matrix\n\nCells in **bold** differ, are missing or extra.\n\n| Table |";
    for (const auto& d : m.databases) md += " " + MarkdownEscape(d) + " |";
    md += "\n|---|";
    for (std::size_t c = 0; c < m.databases.size(); ++c) md += "---|";
    md += "\n";
    for (std::size_t r = 0; r < m.tables.size(); ++r) {
        md += "| " + MarkdownEscape(m.tables[r]) + " |";
        for (std::size_t c = 0; c < m.databases.size(); ++c) {
            const DriftCell cell = m.cells[r][c];
            const std::string word = DriftWord(cell);
            const bool strong = cell != DriftCell::Same && cell != DriftCell::Absent;
            md += " " + (strong ? "**" + word + "**" : word) + " |";
        }
        md += "\n";
    }
    md += "\n";
    if (sections_.empty()) md += "## Tables that differ\n\nNone.\n\n";
    for (const Section& s : sections_) {
        md += "## " + MarkdownEscape("Tables that differ in " + m.databases.at(s.column)) + "\n\n" +
              MarkdownEscape("Database A is the reference, database B " + s.sideText + ".") + "\n\n";
        md += s.markdown;
    }
    md += "_Made by " + MarkdownEscape(program_) + "\\._\n";
    return md;
}

}  // namespace orvanta::compare
