#include <ctime>
#include <set>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "cli/commands.h"
#include "cli/output.h"
#include "compare/core/database_compare.h"
#include "engine/base/case_fold.h"
#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"
#include "engine/access/session.h"
#include "engine/access/table.h"
#include "engine/snapshot/snapshot.h"
#include "engine/sync/plan_text.h"
#include "engine/sync/sync_run.h"
#include "structure/table_list.h"

namespace orvanta::cli {
namespace {

namespace fs = std::filesystem;

struct TableOutcome {
    std::string name;
    std::string status;  // same, synchronised, created, would change, would create, refused, failed, only in B
    std::string reason;  // why refused or failed
    engine::TableSyncPlan plan;
    bool planned = false;
};

void WriteText(std::ostream& out, const TableOutcome& t, bool dryRun)
{
    const auto& p = t.plan;
    if (t.planned && (p.hasWork() || p.refused())) {
        out << t.name << ":\n";
        for (const auto& line : engine::SyncPlanLines(p)) out << line << '\n';
    }
    out << t.name << ": " << t.status;
    if (!t.reason.empty()) out << " (" << t.reason << ")";
    if (dryRun && t.status.rfind("would ", 0) == 0) out << " [dry run: nothing written]";
    out << '\n';
}

void WriteJson(JsonWriter& j, const TableOutcome& t)
{
    const auto& p = t.plan;
    j.beginObject();
    j.key("table");
    j.value(t.name);
    j.key("status");
    j.value(t.status);
    j.key("reason");
    j.value(t.reason);
    j.key("create");
    j.value(p.create);
    j.key("changes");
    j.beginArray();
    for (const auto& c : p.changes) j.value(c);
    j.endArray();
    j.key("losses");
    j.beginArray();
    for (const auto& l : p.losses) j.value(l);
    j.endArray();
    j.key("records");
    j.value(static_cast<std::uint64_t>(p.records));
    j.key("recordsAffected");
    j.value(static_cast<std::uint64_t>(p.recordsAffected));
    j.key("refusalCount");
    j.value(static_cast<std::uint64_t>(p.refusalCount));
    j.key("refusals");
    j.beginArray();
    for (const auto& r : p.refusals) {
        j.beginObject();
        j.key("table");
        j.value(r.table);
        j.key("record");
        j.value(r.record);
        j.key("field");
        j.value(r.field);
        j.key("rule");
        j.value(r.rule);
        j.key("value");
        j.value(r.value);
        j.endObject();
    }
    j.endArray();
    j.endObject();
}

int Sync(const Invocation& in, std::ostream& out)
{
    engine::Database db1("DB1"), db2("DB2");
    ConnectDatabase(db1, in.args[0], in);
    ConnectDatabase(db2, in.args[1], in);
    const std::string dirA = db1.directory(), dirB = db2.directory();
    if (dirA.empty()) throw UsageError("sync: DATABASE_A must be a directory or an alias of one");
    if (dirB.empty() || engine::IsSnapshotPath(dirB))
        throw UsageError("sync: DATABASE_B must be a directory or an alias of one");
    const bool dryRun = in.has("dry-run"), allowLoss = in.has("allow-data-loss");
    engine::SyncOptions options;
    options.renameCase = in.has("rename-case");
    const auto tablesA = structure::ListTableFiles(dirA);
    const auto tablesB = structure::ListTableFiles(dirB);
    auto findIn = [](const std::vector<std::string>& list, const std::string& name) -> std::optional<std::string> {
        for (const auto& t : list)
            if (engine::FoldCase(t) == engine::FoldCase(name)) return t;
        return std::nullopt;
    };

    std::vector<TableOutcome> outcomes;
    std::vector<std::string> selected;
    // Tables the comparison finds the same are still planned (it does not look at everything a
    // sync changes, such as the order of the fields), and left out when their plan has no work.
    std::set<std::string> sameByComparison;
    if (in.args.size() > 2) {
        for (std::size_t i = 2; i < in.args.size(); ++i) {
            const std::string& name = in.args[i];
            if (auto a = findIn(tablesA, name)) {
                selected.push_back(*a);
            } else if (auto b = findIn(tablesB, name)) {
                outcomes.push_back({*b, "only in B, left alone", {}, {}, false});
            } else {
                outcomes.push_back({name, "failed", "no such table in A or B", {}, false});
            }
        }
    } else {
        compare::DatabaseComparison result;
        compare::RunDatabaseComparison(tablesA, tablesB, db1.databaseName(), db2.databaseName(), result, {},
                                       compare::BuildSignatureLists, compare::kConcurrentTableReads);
        for (std::size_t r = 0; r < result.resultCount(); ++r) {
            if (result.resultWords[r] == compare::kWordNoMatch) continue;  // one-sided: the lists below
            selected.push_back(result.resultNamesA[r]);
            if (result.resultWords[r] == compare::kWordSame) sameByComparison.insert(result.resultNamesA[r]);
        }
        for (const auto& t : result.onlyInA) selected.push_back(t);
        for (const auto& t : result.onlyInB) outcomes.push_back({t, "only in B, left alone", {}, {}, false});
    }

    // The one sync run the window makes too: every table planned after what an interrupted
    // change left is completed, written in link order, and compared again afterwards.
    engine::SyncRequest request;
    request.databaseA = db1.databaseName();
    request.databaseB = db2.databaseName();
    request.tables = selected;
    request.tablesB = tablesB;
    request.leftOutWithoutWork = sameByComparison;
    request.dryRun = dryRun;
    request.allowDataLoss = allowLoss;
    request.options = options;
    request.backup = in.value("backup");
    engine::SyncCallbacks callbacks;
    callbacks.sameStructure = [&](const std::string& table) {
        return compare::SameStructure(request.databaseA, request.databaseB, table);
    };
    engine::SyncRun run(request, callbacks);
    run.plan();
    run.apply();
    for (const auto& o : run.outcomes()) outcomes.push_back({o.name, o.status, o.reason, o.plan, o.planned});
    const bool backupMade = run.backupMade();
    const std::string& backup = run.backup();

    bool failed = false, changesFound = false;
    for (const auto& t : outcomes) {
        if (t.status == "refused" || t.status == "failed" || t.status == "partly synchronised" ||
            t.status == "would be partly synchronised")
            failed = true;
        if (t.status == "would change" || t.status == "would create") changesFound = true;
    }
    if (in.has("json")) {
        JsonWriter j(out);
        j.beginObject();
        j.key("dryRun");
        j.value(dryRun);
        j.key("backup");
        if (backupMade) j.value(backup);
        else j.null();
        j.key("tables");
        j.beginArray();
        for (const auto& t : outcomes) WriteJson(j, t);
        j.endArray();
        j.endObject();
    } else {
        if (backupMade) out << "Backup of the files replaced: " << backup << '\n';
        for (const auto& t : outcomes) WriteText(out, t, dryRun);
        if (outcomes.empty()) out << "Nothing to do: every table of A is the same in B.\n";
    }
    if (failed) return kExitFailure;
    return changesFound ? kExitDifferences : kExitOk;
}

CommandRegistrar registrar({
    .name = "sync",
    .summary = "Make B like A: give each named table of B (default: every table that differs, and every table "
               "only in A) A's structure - fields in A's order with A's types and sizes, key, indexes or tags, "
               "validity checks - keeping B's records (fields paired by name, letter case ignored; each value "
               "converted and kept when it converts exactly). B's code page, sort order, block sizes, format level "
               "(raised only when A's fields or B's blocks need it) and autoincrement counter stay. A table only in A is created empty; tables only "
               "in B are left alone. Refuses a table whose records would break A's key, a unique index or a "
               "validity check (listed: table, record, field, rule, value; the first 20 and a count), and any "
               "data loss (a dropped field, a cut value) without --allow-data-loss, and what B's files cannot hold "
               "(a value B's format or code page cannot store, a key whose place in B's sort order is not known "
               "with certainty); a refused table is not touched. Referential integrity links are made like A's at both ends: the other table of a link "
               "in B gets its end in the same change (masters are synchronised before their dependents; a "
               "dependent whose records have no master record is refused, listed). Each table's files (with "
               "its links' other tables) are replaced as one change that survives a kill, with the tables "
               "locked, after a backup of their files. "
               "Exit 0 when B now matches (or nothing was to do), 1 when --dry-run found changes to make, 2 when "
               "anything was refused or failed.",
    .arguments = "DATABASE_A DATABASE_B [TABLE...]",
    .minArgs = 2,
    .maxArgs = 1000,
    .options =
        {
            {"dry-run", 'n', nullptr,
             "Print the plan (per table: fields added, dropped, changed; key, index, check and link changes; records "
             "affected; data loss; refused records) and write nothing."},
            {"allow-data-loss", 0, nullptr, "Accept dropped fields and values that are cut or cannot be converted."},
            {"rename-case", 0, nullptr,
             "Also rename B's fields whose names differ from A's only in letter case (which the comparison, "
             "and without this option the plan, do not count as a difference)."},
            {"backup", 0, "DIR",
             "Back up every file a sync replaces into DIR (default: a new folder "
             "orvanta-backup-YYYYMMDD-HHMMSS in B's directory). The output names it."},
            {"json", 0, nullptr,
             "Print one JSON document: {\"dryRun\", \"backup\", \"tables\": [{\"table\", \"status\", \"reason\", "
             "\"create\", \"changes\", \"losses\", \"records\", \"recordsAffected\", \"refusalCount\", "
             "\"refusals\": [{\"table\", \"record\", \"field\", \"rule\", \"value\"}]}]}."},
        },
    .run = Sync,
    .firstTableArg = 2,
});

}  // namespace
}  // namespace orvanta::cli
