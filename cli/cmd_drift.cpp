#include <algorithm>
#include <deque>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "cli/commands.h"
#include "cli/output.h"
#include "compare/core/drift.h"
#include "compare/core/drift_report.h"
#include "engine/access/session.h"
#include "engine/snapshot/snapshot.h"
#include "structure/table_list.h"

namespace orvanta::cli {
namespace {

// Reads the snapshot a database will be connected to while the ones before it are compared: with
// many snapshots, parsing each one is much of the run, and it then overlaps the comparing.
// Directories gain nothing from it (their tables are read on many threads anyway).
std::future<void> ReadAhead(const std::string& databaseArg)
{
    std::string path;
    try {
        path = structure::ResolveDatabase(databaseArg).directory;
    } catch (const std::exception&) {
        return {};  // the connection reports it
    }
    if (!engine::IsSnapshotPath(path)) return {};
    return std::async(std::launch::async, [path] {
        try {
            engine::LoadSnapshot(path);  // kept in the snapshot cache for the connection
        } catch (const std::exception&) {
            // Read again, and reported, when it is connected.
        }
    });
}

void WriteText(std::ostream& out, const compare::DriftMatrix& m)
{
    structure::Grid grid;
    grid.resize(m.tables.size() + 1, m.databases.size() + 1);
    grid.rows[0][0] = "Table";
    for (std::size_t c = 0; c < m.databases.size(); ++c) grid.rows[0][c + 1] = m.databases[c];
    for (std::size_t r = 0; r < m.tables.size(); ++r) {
        grid.rows[r + 1][0] = m.tables[r];
        for (std::size_t c = 0; c < m.databases.size(); ++c) {
            const std::string word = compare::DriftWord(m.cells[r][c]);
            grid.rows[r + 1][c + 1] = word.empty() ? "-" : word;
        }
    }
    WriteTabRows(out, grid);
    out << '\n';
    for (std::size_t c = 0; c < m.databases.size(); ++c) {
        const compare::DriftCounts n = m.counts(c);
        out << m.databases[c] << "\tsame " << n.same << "\tdiffer " << n.differ << "\tmissing " << n.missing
            << "\textra " << n.extra;
        if (n.error) out << "\terror " << n.error;
        out << '\n';
    }
}

void WriteJson(std::ostream& out, const compare::DriftMatrix& m, const std::string& reference)
{
    JsonWriter j(out);
    j.beginObject();
    j.key("reference");
    j.value(reference);
    j.key("databases");
    j.beginArray();
    for (const auto& d : m.databases) j.value(d);
    j.endArray();
    j.key("tables");
    j.beginArray();
    for (std::size_t r = 0; r < m.tables.size(); ++r) {
        j.beginObject();
        j.key("table");
        j.value(m.tables[r]);
        j.key("cells");
        j.beginArray();
        for (const compare::DriftCell cell : m.cells[r]) {
            if (cell == compare::DriftCell::Absent)
                j.null();
            else
                j.value(compare::DriftWord(cell));
        }
        j.endArray();
        j.endObject();
    }
    j.endArray();
    j.key("summary");
    j.beginArray();
    for (std::size_t c = 0; c < m.databases.size(); ++c) {
        const compare::DriftCounts n = m.counts(c);
        j.beginObject();
        j.key("database");
        j.value(m.databases[c]);
        for (const auto& [name, count] : {std::pair{"same", n.same}, std::pair{"differ", n.differ},
                                          std::pair{"missing", n.missing}, std::pair{"extra", n.extra}}) {
            j.key(name);
            j.value(static_cast<std::uint64_t>(count));
        }
        if (n.error) {
            j.key("error");
            j.value(static_cast<std::uint64_t>(n.error));
        }
        if (!m.failures[c].empty()) {
            j.key("failure");
            j.value(m.failures[c]);
        }
        j.endObject();
    }
    j.endArray();
    j.endObject();
}

int Drift(const Invocation& in, std::ostream& out)
{
#ifdef __GLIBC__
    // One malloc arena for all threads. With one per thread, each database's structures are
    // freed into arenas that the next database's reads, on other threads, do not reuse: the
    // process grew with the number of databases (260 MB for 200 snapshots of 2,000 tables,
    // against 85 MB with one arena, in the same time).
    ::mallopt(M_ARENA_MAX, 1);
#endif
    const bool keepGoing = in.has("keep-going");
    const bool report = in.has("html") || in.has("markdown");
    const std::string& referenceArg = in.args[0];
    const std::vector<std::string> databases(in.args.begin() + 1, in.args.end());

    // The reference stays connected as DB1 for the whole run; each database in turn is DB2.
    engine::Database reference("DB1"), database("DB2");
    ConnectDatabase(reference, referenceArg, in);
    const auto referenceTables = structure::ListTableFiles(reference.directory());
    if (referenceTables.empty()) throw std::runtime_error("The reference lists no tables: " + reference.directory());

    std::vector<std::string> notices;
    compare::DriftRun run(reference.databaseName(), referenceTables, compare::BuildSignatureLists,
                          compare::ConcurrentTableReads(reference.databaseName(), reference.databaseName()), &notices);
    run.setKeepGoing(keepGoing);
    WarnAll(in, notices);

    std::optional<compare::DriftReport> drift;
    if (report) drift.emplace(compare::DescribeSide(reference.aliasName(), reference.directory()));

    bool failed = false;
    TerminalProgress progress("Comparing databases with the reference");
    progress.started(static_cast<int>(databases.size()) - 1);
    // The next databases' snapshots are read while one is compared, so that the reading (one
    // thread per snapshot) and the comparing (many threads) together keep the cores busy. One
    // core fewer than there are: each snapshot read ahead is one more database in memory.
    const std::size_t readAhead = std::max(2u, std::thread::hardware_concurrency()) - 1;
    std::deque<std::future<void>> ahead;
    std::size_t aheadNext = 0;
    for (std::size_t i = 0; i < databases.size(); ++i) {
        while (aheadNext < databases.size() && aheadNext <= i + readAhead) ahead.push_back(ReadAhead(databases[aheadNext++]));
        if (ahead.front().valid()) ahead.front().wait();
        ahead.pop_front();
        try {
            ConnectDatabase(database, databases[i], in);
            const auto tables = structure::ListTableFiles(database.directory());
            if (tables.empty()) throw std::runtime_error("Database lists no tables: " + database.directory());
            compare::RunHooks hooks;
            hooks.notice = [&](const std::string& text) {
                progress.clear();
                Warn(in, text);
            };
            std::vector<compare::DriftTableError> errors;
            const auto differing = run.add(databases[i], database.databaseName(), tables, hooks, &errors);
            for (const auto& e : errors) {
                progress.clear();
                Warn(in, e.message);
                failed = true;
            }
            if (drift)
                drift->addDatabase(i, compare::DescribeSide(database.aliasName(), database.directory()), differing,
                                   run.referenceRows(), reference.databaseName(), database.databaseName());
        } catch (const UsageError&) {
            throw;
        } catch (const std::exception& e) {
            if (!keepGoing) throw;
            progress.clear();
            Warn(in, e.what());
            run.addFailed(databases[i], e.what());
            failed = true;
        }
        progress.step();
    }
    database.close();

    const compare::DriftMatrix matrix = run.matrix();
    if (in.has("json"))
        WriteJson(out, matrix, referenceArg);
    else
        WriteText(out, matrix);
    if (in.has("html")) compare::WriteReportFile(drift->html(matrix), in.value("html"));
    if (in.has("markdown")) compare::WriteReportFile(drift->markdown(matrix), in.value("markdown"));
    if (failed) return kExitFailure;
    return matrix.anyDrift() ? kExitDifferences : kExitOk;
}

CommandRegistrar registrar({
    .name = "drift",
    .summary = "Compare every DATABASE with REFERENCE, as compare does, and print one matrix: a row per "
               "table, a column per database, each cell same, differ, missing (in the reference only) or "
               "extra (in the database only); then each database's counts. Exit 0 when every table is the "
               "same everywhere, 1 when any differs, 2 on error.",
    .arguments = "REFERENCE DATABASE...",
    .minArgs = 2,
    .maxArgs = static_cast<std::size_t>(-1),
    .options =
        {
            {"json", 0, nullptr,
             "Print one JSON document: {\"reference\": R, \"databases\": [...], \"tables\": [{\"table\": NAME, "
             "\"cells\": [...]}], \"summary\": [{\"database\": D, \"same\": N, \"differ\": N, \"missing\": N, "
             "\"extra\": N}]}."},
            {"html", 0, "FILE",
             "Also write a report to FILE: one self-contained HTML page with the matrix, whose differing cells "
             "link to that table's four categories for that database, and the counts."},
            {"markdown", 0, "FILE", "Also write the same report as Markdown to FILE."},
            {"keep-going", 0, nullptr,
             "A database or table that cannot be read becomes \"error\" cells (the message goes to standard "
             "error) and the others are still compared; the exit code is then 2."},
            CodePageOption(),
        },
    .run = Drift,
});

}  // namespace
}  // namespace orvanta::cli
