#include <filesystem>

#include "cli/commands.h"
#include "cli/output.h"
#include "engine/access/session.h"
#include "engine/base/case_fold.h"
#include "engine/base/engine_error.h"
#include "engine/check/table_check.h"
#include "engine/snapshot.h"
#include "engine/storage/file_source.h"
#include "structure/table_list.h"

namespace orvanta::cli {
namespace {

void WriteText(std::ostream& out, const engine::check::TableReport& r)
{
    out << r.table << ": " << engine::check::StatusName(r.status) << '\n';
    for (const auto& p : r.problems) {
        out << "  " << p.file;
        if (!p.where.empty()) out << ", " << p.where;
        out << ": " << p.what << '\n';
    }
}

void WriteJson(JsonWriter& j, const engine::check::TableReport& r)
{
    j.beginObject();
    j.key("table");
    j.value(r.table);
    j.key("status");
    j.value(engine::check::StatusName(r.status));
    j.key("problems");
    j.beginArray();
    for (const auto& p : r.problems) {
        j.beginObject();
        j.key("file");
        j.value(p.file);
        j.key("where");
        j.value(p.where);
        j.key("what");
        j.value(p.what);
        j.endObject();
    }
    j.endArray();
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
    const auto listed = structure::ListTableFiles(dir);
    std::vector<std::string> tables;
    if (in.args.size() > 1) {
        for (std::size_t i = 1; i < in.args.size(); ++i) {
            std::string found;
            for (const auto& t : listed)
                if (engine::FoldCase(t) == engine::FoldCase(in.args[i])) found = t;
            if (found.empty()) throw engine::EngineError::tableNotFound(source->pathOf(in.args[i]));
            tables.push_back(found);
        }
    } else {
        tables = listed;
    }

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
