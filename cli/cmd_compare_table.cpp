#include "cli/commands.h"
#include "cli/output.h"
#include "compare/core/detail_rows.h"
#include "compare/core/report.h"
#include "compare/core/table_compare.h"
#include "engine/access/session.h"

namespace orvanta::cli {
namespace {

struct DetailEntry {
    compare::Category category;
    std::string key;
    compare::DetailResult result;
};

bool DetailDiffers(const structure::Grid& grid)
{
    for (std::size_t r = 1; r < grid.rowCount(); ++r) {
        const std::string& word = grid.cell(compare::kDetailColWord, r);
        if (word == compare::kDetailDifferWord || word == compare::kIndexDifferWord) return true;
    }
    return false;
}

int CompareTableCommand(const Invocation& in, std::ostream& out)
{
    // The window's road: A and B are DB1 and DB2, the table is opened by the same file name on
    // both sides, and the grids and details come from the functions the window uses.
    engine::Database db1("DB1"), db2("DB2");
    ConnectDatabase(db1, in.args[0], in);
    ConnectDatabase(db2, in.args[1], in);
    const std::string& tableName = in.args[2];

    engine::Table tbl;
    const compare::TableComparison result = compare::CompareTable(
        tableName, db1.databaseName(), db2.databaseName(), db1.aliasName(), db2.aliasName(), tbl);
    bool differs = result.anyDifference();

    WarnAll(in, result.notices);

    std::vector<DetailEntry> details;
    bool detailFailed = false;
    if (in.has("details")) {
        for (compare::Category c : compare::kCategories) {
            const auto& grid = result.grid(c);
            // Every row the window opens a dialog for, also one with empty keys (the empty row
            // under a fixed header, or a header line that is selectable and has equal cells).
            for (std::size_t r : result.detailRows(c)) {
                const std::string key = grid.cell(compare::kColKeyA, r);
                compare::DetailRequest request{tableName, db1.databaseName(), db2.databaseName(), key};
                try {
                    details.push_back({c, key, compare::LoadDetail(c, request, tbl)});
                } catch (const std::exception& e) {
                    // The window shows the error for this dialog and goes on; so do we.
                    Warn(in, std::string(compare::PageName(c)) + " detail \"" + key + "\": " + e.what());
                    detailFailed = true;
                    continue;
                }
                differs = differs || DetailDiffers(details.back().result.grid);
            }
        }
    }

    if (in.has("json")) {
        JsonWriter j(out);
        j.beginObject();
        j.key("table");
        j.value(tableName);
        j.key("grids");
        j.beginObject();
        for (compare::Category c : compare::kCategories) {
            j.key(compare::PageName(c));
            j.grid(result.grid(c));
        }
        j.endObject();
        j.key("details");  // always present, empty without --details, so readers need no special case
        j.beginArray();
        for (const auto& d : details) {
            j.beginObject();
            j.key("category");
            j.value(compare::PageName(d.category));
            j.key("key");
            j.value(d.key);
            j.key("title");
            j.value(d.result.title);
            j.key("rows");
            j.grid(d.result.grid);
            j.endObject();
        }
        j.endArray();
        j.endObject();
    } else {
        // One block per grid: its page name on a line of its own, then its rows tab-separated;
        // a blank line between blocks.
        bool first = true;
        auto block = [&](const std::string& heading, const structure::Grid& grid) {
            if (!first) out << '\n';
            first = false;
            out << heading << '\n';
            WriteTabRows(out, grid);
        };
        for (compare::Category c : compare::kCategories) block(compare::PageName(c), result.grid(c));
        for (const auto& d : details)
            block(std::string(compare::PageName(d.category)) + '\t' + d.result.title, d.result.grid);
    }
    if (in.has("html") || in.has("markdown")) {
        const compare::ComparisonReport report = compare::BuildTableReport(
            tableName, compare::DescribeSide(db1.aliasName(), db1.directory()),
            compare::DescribeSide(db2.aliasName(), db2.directory()), db1.databaseName(), db2.databaseName());
        if (in.has("html")) compare::WriteReportFile(compare::HtmlReport(report), in.value("html"));
        if (in.has("markdown")) compare::WriteReportFile(compare::MarkdownReport(report), in.value("markdown"));
    }
    if (detailFailed) return kExitFailure;
    return differs ? kExitDifferences : kExitOk;
}

CommandRegistrar registrar({
    .name = "compare-table",
    .summary = "Compare one table between two databases in fields, indices, referential integrity "
               "and validity checks, as the Compare Table window does. Exit 0 when everything is the "
               "same, 1 when anything differs or has no match, 2 on error.",
    .arguments = "DATABASE_A DATABASE_B TABLE",
    .minArgs = 3,
    .maxArgs = 3,
    .options =
        {
            {"details", 0, nullptr,
             "Also show the detail grid of every row the window opens a detail dialog for: each row whose keys "
             "match on both sides, empty keys included (their differences count too). A detail that fails is "
             "reported on standard error; the rest is still printed and the exit code is 2."},
            {"json", 0, nullptr,
             "Print one JSON document: {\"table\": ..., \"grids\": {page: rows}, \"details\": [{\"category\", "
             "\"key\", \"title\", \"rows\"}]}, rows as arrays of cells, header row first."},
            {"html", 0, "FILE",
             "Also write a report to FILE: one self-contained HTML page with both sides, the four categories "
             "side by side and every matched item whose properties differ, highlighted."},
            {"markdown", 0, "FILE", "Also write the same report as Markdown to FILE."},
            CodePageOption(),
        },
    .run = CompareTableCommand,
    .firstTableArg = 2,
});

}  // namespace
}  // namespace orvanta::cli
