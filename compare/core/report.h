#pragma once
// Shareable comparison reports: one self-contained HTML file (inline CSS, no scripts, readable
// printed) or the same content as Markdown, for a whole database comparison or for one table.
// A report names the two sides, the date, a summary, then every table that differs with its four
// categories side by side (A's item, the comparison word, B's item) and, for each matched item
// that differs, its properties with the differing ones highlighted; then the one-sided tables.
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "compare/core/database_compare.h"
#include "compare/core/detail_rows.h"
#include "compare/core/table_compare.h"

namespace orvanta::compare {

// One side as a report names it.
struct ReportSide {
    std::string alias;     // empty for a side chosen by directory or snapshot file
    std::string location;  // the directory, or the snapshot file
    bool snapshot = false;
    std::string snapshotTaken;   // when the snapshot was taken (UTC, ISO 8601)
    std::string snapshotSource;  // the directory the snapshot was taken of
};
// Describes the side connected to `location` (a snapshot file is read for its header).
ReportSide DescribeSide(const std::string& alias, const std::string& location);

struct ReportItem {
    std::string key;
    DetailResult detail;
};

struct ReportCategory {
    Category category = Category::Fields;
    structure::Grid grid;             // as the comparison window shows it
    std::vector<ReportItem> details;  // matched items whose properties differ
};

struct ReportTable {
    std::string name;
    bool differs = false;
    std::array<ReportCategory, 4> categories;
};

struct ComparisonReport {
    ReportSide a, b;
    std::string date;     // when the report was made (UTC, ISO 8601)
    std::string program;  // "Orvanta 1.0"
    bool singleTable = false;
    std::size_t same = 0, differ = 0;
    std::vector<std::string> onlyInA, onlyInB;
    std::vector<ReportTable> tables;  // the tables that differ; for a one-table report that table
};

// Compares one table (as the comparison window does) and loads the detail grid of every matched
// item, keeping those in which a property differs. Engine errors propagate.
ReportTable BuildReportTable(const std::string& tableName, const std::string& databaseNameA,
                             const std::string& databaseNameB, const std::string& aliasA, const std::string& aliasB);

// The report of a finished database run: every table it found different is compared again in
// full. `tableDone` (optional) is called after each such table with (done, total).
ComparisonReport BuildDatabaseReport(const DatabaseComparison& run, const ReportSide& a, const ReportSide& b,
                                     const std::string& databaseNameA, const std::string& databaseNameB,
                                     const std::function<void(std::size_t, std::size_t)>& tableDone = {});
ComparisonReport BuildTableReport(const std::string& tableName, const ReportSide& a, const ReportSide& b,
                                  const std::string& databaseNameA, const std::string& databaseNameB);

std::string HtmlReport(const ComparisonReport& report);
std::string MarkdownReport(const ComparisonReport& report);

// The one escaping helper of the HTML reports (structure and data): & < > " ' as character
// references, control characters other than tab and line breaks as U+FFFD.
std::string HtmlEscape(const std::string& text);
// Text for a Markdown heading or table cell (the reports put names nowhere else): & < > as
// character references, the inline punctuation \ ` * _ [ ] | # ~ backslash-escaped, line breaks
// as blanks.
std::string MarkdownEscape(const std::string& text);

// For other pages in the reports' style (the drift report): the style sheet, a side in words
// ("alias DEV: /data/dev", "snapshot /x/s.json of /data/dev, taken ..."), and one table's
// section with its four categories side by side (HTML: a <section>, given `id` when not empty;
// Markdown: under a level-3 heading).
const char* ReportCss();
std::string SideText(const ReportSide& side);
std::string HtmlTableSection(const ReportTable& table, const ReportSide& a, const ReportSide& b,
                             const std::string& id = {});
std::string MarkdownTableSection(const ReportTable& table, const ReportSide& a, const ReportSide& b,
                                 const std::string& heading);

// Writes `text` to `path` atomically (a temporary file beside it, renamed over it). Throws
// EngineError (Io) naming the file.
void WriteReportFile(const std::string& text, const std::string& path);

}  // namespace orvanta::compare
