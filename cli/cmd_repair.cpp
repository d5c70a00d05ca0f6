#include "cli/commands.h"
#include "cli/output.h"
#include "cli/table_problems.h"
#include "engine/access/session.h"
#include "engine/check/table_repair.h"
#include "engine/snapshot/snapshot.h"
#include "engine/sync/backups.h"

namespace orvanta::cli {
namespace {

using engine::check::Problem;
using engine::check::RepairOutcome;
using engine::check::RepairReport;

void WriteText(std::ostream& out, const RepairReport& r)
{
    out << r.table << ": " << engine::check::OutcomeName(r.outcome);
    if (r.outcome == RepairOutcome::Repaired || r.outcome == RepairOutcome::WouldRepair)
        out << " (" << r.records << " records" << (r.backup.empty() ? "" : "; backup in " + r.backup) << ")";
    if (r.outcome == RepairOutcome::Failed) out << " (" << r.failure << ")";
    out << '\n';
    if (r.outcome == RepairOutcome::Repaired || r.outcome == RepairOutcome::WouldRepair)
        for (const auto& p : r.mended) out << "  rebuilt: " << ProblemLine(p) << '\n';
    for (const auto& l : r.leftOut) out << "  left out: " << l << '\n';
    for (const auto& p : r.refusals) {
        out << "  " << (r.outcome == RepairOutcome::Failed ? "still: " : "cannot be rebuilt from the records: ")
            << ProblemLine(p);
        if (p.mend == engine::check::Mend::Salvage) out << " (--salvage carries the records that can be read)";
        out << '\n';
    }
}

void WriteJson(JsonWriter& j, const RepairReport& r)
{
    j.beginObject();
    j.key("table");
    j.value(r.table);
    j.key("outcome");
    j.value(engine::check::OutcomeName(r.outcome));
    j.key("records");
    j.value(r.records);
    j.key("backup");
    if (r.backup.empty()) j.null();
    else j.value(r.backup);
    WriteProblems(j, "rebuilt", r.mended);
    WriteProblems(j, "refusals", r.refusals);
    j.key("leftOut");
    j.beginArray();
    for (const auto& l : r.leftOut) j.value(l);
    j.endArray();
    j.key("failure");
    j.value(r.failure);
    j.endObject();
}

int Repair(const Invocation& in, std::ostream& out)
{
    engine::Database db("DB1");
    ConnectDatabase(db, in.args[0], in);
    const std::string dir = db.directory();
    if (dir.empty() || engine::IsSnapshotPath(dir))
        throw UsageError("repair: DATABASE must be a directory or an alias of one");
    const std::vector<std::string> tables = TablesNamed(in, 1, dir);
    engine::check::RepairOptions options;
    options.dryRun = in.has("dry-run");
    options.salvage = in.has("salvage");
    // One backup folder for the whole run, made when the first table is backed up.
    options.backupDirectory = in.has("backup") ? in.value("backup") : engine::NewBackupFolder(dir);

    const bool json = in.has("json");
    bool failed = false;
    std::vector<RepairReport> reports;
    for (const auto& t : tables) {
        RepairReport r = engine::check::RepairTable(dir, t, options);
        failed = failed || r.outcome == RepairOutcome::Refused || r.outcome == RepairOutcome::Failed;
        if (json) reports.push_back(std::move(r));
        else WriteText(out, r);
    }
    if (json) {
        JsonWriter j(out);
        j.beginObject();
        j.key("dryRun");
        j.value(options.dryRun);
        j.key("tables");
        j.beginArray();
        for (const auto& r : reports) WriteJson(j, r);
        j.endArray();
        j.endObject();
        out << '\n';
    }
    return failed ? kExitFailure : kExitOk;
}

CommandRegistrar registrar({
    .name = "repair",
    .summary = "Rebuild what a table's records determine: indexes, tags, header counts, free lists.",
    .arguments = "DATABASE TABLE...",
    .minArgs = 2,
    .maxArgs = 1000,
    .options =
        {
            {"dry-run", 'n', nullptr, "Say what would be rebuilt and write nothing."},
            {"salvage", 0, nullptr, "Carry every record that can be read; list what was left out."},
            {"backup", 0, "DIR", "The backup folder (default: orvanta-backup-YYYYMMDD-HHMMSS in the database)."},
            {"json", 0, nullptr, "Print one JSON document: dryRun, tables (table, outcome, records, ...)."},
            CodePageOption(),
        },
    .run = Repair,
    .firstTableArg = 1,
});

}  // namespace
}  // namespace orvanta::cli
