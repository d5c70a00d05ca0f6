#include "cli/commands.h"
#include "cli/output.h"
#include "cli/table_problems.h"
#include "engine/access/session.h"
#include "engine/check/table_check.h"
#include "engine/snapshot/snapshot.h"
#include "engine/storage/file_source.h"

namespace orvanta::cli {
namespace {

void WriteText(std::ostream& out, const engine::check::TableReport& r)
{
    out << r.table << ": " << engine::check::StatusName(r.status) << '\n';
    for (const auto& p : r.problems) out << "  " << ProblemLine(p) << '\n';
}

void WriteJson(JsonWriter& j, const engine::check::TableReport& r)
{
    j.beginObject();
    j.key("table");
    j.value(r.table);
    j.key("status");
    j.value(engine::check::StatusName(r.status));
    WriteProblems(j, "problems", r.problems);
    j.endObject();
}

int Check(const Invocation& in, std::ostream& out)
{
    engine::Database db("DB1");
    ConnectDatabase(db, in.args[0], in);
    const std::string dir = db.directory();
    if (dir.empty() || engine::IsSnapshotPath(dir))
        throw UsageError("check: DATABASE must be a directory or an alias of one");
    const std::shared_ptr<const engine::FileSource> source = db.source();
    const std::vector<std::string> tables = TablesNamed(in, 1, dir);

    bool problems = false, couldNotRun = false;
    std::vector<engine::check::TableReport> reports;
    const bool json = in.has("json");
    for (const auto& t : tables) {
        engine::check::TableReport r = engine::check::CheckTable(source, t);
        problems = problems || r.status != engine::check::TableStatus::Ok;
        couldNotRun = couldNotRun || r.couldNotRun;
        if (json) reports.push_back(std::move(r));
        else WriteText(out, r);
    }
    if (json) {
        JsonWriter j(out);
        j.beginObject();
        j.key("database");
        j.value(in.args[0]);
        j.key("tables");
        j.beginArray();
        for (const auto& r : reports) WriteJson(j, r);
        j.endArray();
        j.endObject();
        out << '\n';
    }
    return couldNotRun ? kExitFailure : problems ? kExitDifferences : kExitOk;
}

CommandRegistrar registrar({
    .name = "check",
    .summary = "Check tables for damage, reading only: headers, indexes, memos, checks, links, values.",
    .arguments = "DATABASE [TABLE...]",
    .minArgs = 1,
    .maxArgs = 1000,
    .options =
        {
            {"json", 0, nullptr, "Print one JSON document: database, tables (table, status, problems)."},
            CodePageOption(),
        },
    .run = Check,
    .firstTableArg = 1,
});

}  // namespace
}  // namespace orvanta::cli
