// The database comparison: the whole run on generated database pairs (time per table must stay
// flat from 100 to 5,000 tables), its two lookups on their own (name matching, line sets), and
// `orvanta-cli compare` as a whole process on two 2,000-table databases.
//
// Generated databases are kept under $TMPDIR/orvanta-bench-dbc-<count>/ between runs: writing
// thousands of tables takes far longer than comparing them.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "compare/core/database_compare.h"
#include "demo/generator.h"
#include "engine/engine_error.h"
#include "engine/session.h"
#include "structure/table_list.h"

using namespace orvanta;

namespace {

struct GeneratedDatabases {
    std::string dirA, dirB;
};

// Copies every file of `from` into `to`, each name prefixed by `prefix`.
void CopyPrefixed(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& prefix)
{
    std::filesystem::create_directories(to);
    for (const auto& entry : std::filesystem::directory_iterator(from))
        std::filesystem::copy_file(entry.path(), to / (prefix + entry.path().filename().string()),
                                   std::filesystem::copy_options::overwrite_existing);
}

// 10% of the tables differ, as in a database that drifted for a while. Pairs above 1,000 tables
// are copies of the 1,000-table pair under prefixed names (the generator is slow at that size,
// and the tables keep their realistic mix); the copies' links still point at T0000.DB.
const GeneratedDatabases& Databases(int tableCount)
{
    static std::map<int, GeneratedDatabases> made;
    auto it = made.find(tableCount);
    if (it != made.end()) return it->second;
    const auto root = std::filesystem::temp_directory_path() / ("orvanta-bench-dbc-" + std::to_string(tableCount));
    GeneratedDatabases d{(root / "a").string(), (root / "b").string()};
    if (!std::filesystem::exists(root / "complete")) {
        std::filesystem::remove_all(root);
        if (tableCount <= 1000 || tableCount % 1000 != 0) {
            demo::GenerateDatabasePair(d.dirA, d.dirB, tableCount, 0.1, 7);
        } else {
            const auto& base = Databases(1000);
            for (int k = 0; k < tableCount / 1000; ++k) {
                const std::string prefix = k == 0 ? "" : "C" + std::to_string(k);
                CopyPrefixed(base.dirA, d.dirA, prefix);
                CopyPrefixed(base.dirB, d.dirB, prefix);
            }
        }
        std::ofstream(root / "complete") << tableCount << '\n';
    }
    return made.emplace(tableCount, d).first->second;
}

void Connect(engine::Database& db, const std::string& dir)
{
    db.close();
    db.setDriverName("STANDARD");
    db.setParams({"PATH=" + dir});
    db.open();
}

void PerTableCounter(benchmark::State& state, std::size_t tables)
{
    state.counters["per_table"] = benchmark::Counter(static_cast<double>(tables),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// The run as the main window makes it: table lists, both connections, every table read on both
// sides through the engine.
void BM_RunDatabaseComparison(benchmark::State& state)
{
    const auto& d = Databases(static_cast<int>(state.range(0)));
    engine::Database db1("DB1"), db2("DB2");
    Connect(db1, d.dirA);
    Connect(db2, d.dirB);
    const auto a = structure::ListTableFiles(d.dirA);
    const auto b = structure::ListTableFiles(d.dirB);
    compare::DatabaseComparison result;
    try {
        for (auto _ : state) {
            compare::RunDatabaseComparison(a, b, "DB1", "DB2", result);
            benchmark::DoNotOptimize(result.resultWords.data());
        }
    } catch (const engine::EngineError& e) {
        // Reported, not fatal: the other sizes still run.
        state.SkipWithError(e.what());
        return;
    }
    PerTableCounter(state, a.size());
}
BENCHMARK(BM_RunDatabaseComparison)->Arg(100)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

// Name matching, sorting and result rows alone (tables read as empty): the part that would turn
// quadratic with list lookups. Half of each side's names are common, in other letter case on B.
void BM_MatchTableNames(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> a, b;
    for (int i = 0; i < n; ++i) {
        a.push_back("Table" + std::to_string(i * 7919 % n) + ".db");
        b.push_back((i % 2 ? "TABLE" : "other") + std::to_string(i * 104729 % n) + ".DB");
    }
    const compare::SignatureReader empty = [](const std::string&, const std::string&, compare::SignatureLists& l) {
        l.clear();
    };
    compare::DatabaseComparison result;
    for (auto _ : state) {
        compare::RunDatabaseComparison(a, b, "DB1", "DB2", result, {}, empty);
        benchmark::DoNotOptimize(result.resultWords.data());
    }
    PerTableCounter(state, a.size());
}
BENCHMARK(BM_MatchTableNames)->Arg(100)->Arg(1000)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_LineSetsEqual(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> a, b;
    for (int i = 0; i < n; ++i) {
        a.push_back("FIELD" + std::to_string(i) + std::string(40, ' ') + "String30");
        b.push_back("Field" + std::to_string(n - 1 - i) + std::string(40, ' ') + "String30");
    }
    for (auto _ : state) benchmark::DoNotOptimize(compare::LineSetsEqual(a, b));
    PerTableCounter(state, a.size());
}
BENCHMARK(BM_LineSetsEqual)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

#ifdef ORVANTA_CLI_PATH
// The whole process: start, configuration, listing, reading 2 x 2,000 tables, printing. Target:
// under 0.2 s.
void BM_CliCompareProcess(benchmark::State& state)
{
    const auto& d = Databases(static_cast<int>(state.range(0)));
    const std::string command = std::string("'") + ORVANTA_CLI_PATH + "' compare '" + d.dirA + "' '" + d.dirB +
                                "' > /dev/null 2>&1";
    for (auto _ : state) {
        const int status = std::system(command.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) {
            state.SkipWithError("orvanta-cli compare failed");
            break;
        }
    }
}
BENCHMARK(BM_CliCompareProcess)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
