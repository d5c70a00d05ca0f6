#include <stdexcept>

#include "cli/commands.h"
#include "cli/output.h"
#include "compare/core/database_compare.h"
#include "compare/core/report.h"
#include "engine/access/session.h"
#include "structure/table_list.h"

namespace orvanta::cli {
namespace {

int Compare(const Invocation& in, std::ostream& out)
{
    // Same road as the main window: A and B are the connections DB1 and DB2, their tables are
    // the table files their directories list, and each table is read through the database name.
    engine::Database db1("DB1"), db2("DB2");
    ConnectDatabase(db1, in.args[0], in);
    ConnectDatabase(db2, in.args[1], in);
    const auto tablesA = structure::ListTableFiles(db1.directory());
    const auto tablesB = structure::ListTableFiles(db2.directory());
    // The window's Compare Databases does nothing then; a script must hear why nothing came.
    if (tablesA.empty()) throw std::runtime_error("Database A lists no tables: " + db1.directory());
    if (tablesB.empty()) throw std::runtime_error("Database B lists no tables: " + db2.directory());

    compare::DatabaseComparison result;
    {
        TerminalProgress progress("Comparing table structures");
        compare::RunHooks hooks;
        hooks.started = [&](int maximum) { progress.started(maximum); };
        hooks.tableFinished = [&] { progress.step(); };
        hooks.notice = [&](const std::string& text) {
            progress.clear();
            Warn(in, text);
        };
        compare::RunDatabaseComparison(tablesA, tablesB, db1.databaseName(), db2.databaseName(), result, hooks,
                                       compare::BuildSignatureLists,
                                       compare::ConcurrentTableReads(db1.databaseName(), db2.databaseName()));
    }

    compare::ShowOptions show;
    if (in.has("same") || in.has("different") || in.has("unmatched"))
        show = {in.has("same"), in.has("different"), in.has("unmatched")};
    auto table = compare::ResultsGrid(result, db1.aliasName(), db2.aliasName(), show);
    table.grid.rows.resize(table.writtenRows + 1);  // the window's empty filler rows mean nothing here

    if (in.has("json")) {
        JsonWriter j(out);
        j.beginObject();
        j.key("header");
        j.beginArray();
        for (const auto& cell : table.grid.rows[0]) j.value(cell);
        j.endArray();
        j.key("rows");
        j.beginArray();
        for (std::size_t r = 1; r < table.grid.rowCount(); ++r) {
            j.beginArray();
            for (const auto& cell : table.grid.rows[r]) j.value(cell);
            j.endArray();
        }
        j.endArray();
        j.endObject();
    } else {
        WriteTabRows(out, table.grid);
    }
    if (in.has("html") || in.has("markdown")) {
        const compare::ComparisonReport report = compare::BuildDatabaseReport(
            result, compare::DescribeSide(db1.aliasName(), db1.directory()),
            compare::DescribeSide(db2.aliasName(), db2.directory()), db1.databaseName(), db2.databaseName());
        if (in.has("html")) compare::WriteReportFile(compare::HtmlReport(report), in.value("html"));
        if (in.has("markdown")) compare::WriteReportFile(compare::MarkdownReport(report), in.value("markdown"));
    }
    return result.allSame() ? kExitOk : kExitDifferences;
}

CommandRegistrar registrar({
    .name = "compare",
    .summary = "Compare the structures of two databases table by table, as the main window's "
               "Compare Databases does. Exit 0 when every table is the same, 1 when any differs or "
               "has no match, 2 on error.",
    .arguments = "DATABASE_A DATABASE_B",
    .minArgs = 2,
    .maxArgs = 2,
    .options =
        {
            {"same", 0, nullptr, "Show the tables that are the same."},
            {"different", 0, nullptr, "Show the tables that differ."},
            {"unmatched", 0, nullptr, "Show the tables listed on one side only. Without any of these three, all are shown."},
            {"json", 0, nullptr, "Print one JSON document: {\"header\": [...], \"rows\": [[a, word, b], ...]}."},
            {"html", 0, "FILE",
             "Also write a report to FILE: one self-contained HTML page with both sides, a summary, every "
             "table that differs with its four categories side by side (differing properties highlighted) "
             "and the one-sided tables. The Show options do not filter it."},
            {"markdown", 0, "FILE", "Also write the same report as Markdown to FILE."},
            CodePageOption(),
        },
    .run = Compare,
});

}  // namespace
}  // namespace orvanta::cli
