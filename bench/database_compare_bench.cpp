// The database comparison against the floor, measured in the same run: for 100 to 5,000
// real-shaped tables per side, the run in process, `orvanta-cli compare` as a whole process, and
// the floor (one thread listing both directories, then opening, reading the first 4 KiB of and
// closing every file). Each comparison line carries `floor_ms` and `x_floor`, its time over the
// floor's. Then: the run on a simulated file server (1 ms added to every open and read), the main
// window's run against the terminal's on 3,000 tables per side, and the run's two lookups alone.
//
// Generated databases are kept under $TMPDIR/orvanta-bench-dbc-<count>/ between runs: writing
// thousands of tables takes far longer than comparing them.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "compare/core/database_compare.h"
#include "demo/generator.h"
#include "engine/base/engine_error.h"
#include "engine/access/session.h"
#include "structure/table_list.h"

#ifdef ORVANTA_BENCH_WINDOW
#include <QApplication>
#include <QLineEdit>

#include "app/main.h"
#endif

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

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::vector<std::string> ListDirectory(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

// The floor: one thread lists both directories, then opens, reads the first 4 KiB of and closes
// every file. The best of five runs (the same page cache the comparison reads from).
double FloorSeconds(const GeneratedDatabases& d)
{
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        std::size_t bytes = 0;
        const auto a = ListDirectory(d.dirA);
        const auto b = ListDirectory(d.dirB);
        char buf[4096];
        for (const auto* side : {&a, &b}) {
            const std::string& dir = side == &a ? d.dirA : d.dirB;
            for (const auto& name : *side) {
                const int fd = ::open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0) bytes += static_cast<std::size_t>(n);
                ::close(fd);
            }
        }
        benchmark::DoNotOptimize(bytes);
        best = std::min(best, Seconds(Clock::now() - start));
    }
    return best;
}

// Time per iteration over the floor's, as counters on the benchmark's line.
void FloorCounters(benchmark::State& state, double floorSeconds, double totalSeconds)
{
    const double perIteration = totalSeconds / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["floor_ms"] = floorSeconds * 1e3;
    state.counters["x_floor"] = perIteration / floorSeconds;
}

void BM_Floor(benchmark::State& state)
{
    const auto& d = Databases(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto start = Clock::now();
        const double s = FloorSeconds(d);
        state.SetIterationTime(s);
        benchmark::DoNotOptimize(start);
    }
    state.counters["files"] = static_cast<double>(ListDirectory(d.dirA).size() + ListDirectory(d.dirB).size());
}
BENCHMARK(BM_Floor)->Arg(100)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseManualTime();

// The run as the window and the terminal make it: table lists, both connections, every common
// table read on both sides through the engine, several at once.
void BM_RunDatabaseComparison(benchmark::State& state)
{
    const auto& d = Databases(static_cast<int>(state.range(0)));
    const double floor = FloorSeconds(d);
    engine::Database db1("DB1"), db2("DB2");
    Connect(db1, d.dirA);
    Connect(db2, d.dirB);
    compare::DatabaseComparison result;
    double total = 0;
    std::size_t tables = 0;
    try {
        for (auto _ : state) {
            const auto start = Clock::now();
            const auto a = structure::ListTableFiles(d.dirA);
            const auto b = structure::ListTableFiles(d.dirB);
            compare::RunDatabaseComparison(a, b, "DB1", "DB2", result, {}, compare::BuildSignatureLists,
                                           compare::ConcurrentTableReads("DB1", "DB2"));
            total += Seconds(Clock::now() - start);
            tables = a.size();
            benchmark::DoNotOptimize(result.resultWords.data());
        }
    } catch (const engine::EngineError& e) {
        // Reported, not fatal: the other sizes still run.
        state.SkipWithError(e.what());
        return;
    }
    PerTableCounter(state, tables);
    FloorCounters(state, floor, total);
}
BENCHMARK(BM_RunDatabaseComparison)->Arg(100)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The same run reading one table at a time, for comparison.
void BM_RunDatabaseComparisonOneReader(benchmark::State& state)
{
    const auto& d = Databases(static_cast<int>(state.range(0)));
    engine::Database db1("DB1"), db2("DB2");
    Connect(db1, d.dirA);
    Connect(db2, d.dirB);
    const auto a = structure::ListTableFiles(d.dirA);
    const auto b = structure::ListTableFiles(d.dirB);
    compare::DatabaseComparison result;
    for (auto _ : state) {
        compare::RunDatabaseComparison(a, b, "DB1", "DB2", result);
        benchmark::DoNotOptimize(result.resultWords.data());
    }
    PerTableCounter(state, a.size());
}
BENCHMARK(BM_RunDatabaseComparisonOneReader)->Arg(2000)->Unit(benchmark::kMillisecond);

// A database on a file server: every open of a file and every read from it waits `delay` first.
// Opens are counted per file and per source; the size of an open file comes with it.
class LatencySource final : public engine::FileSource {
public:
    struct Counts {
        std::atomic<long> opens{0}, reads{0};
    };
    LatencySource(std::shared_ptr<const engine::FileSource> inner, std::chrono::microseconds delay,
                  std::shared_ptr<Counts> counts)
        : inner_(std::move(inner)), delay_(delay), counts_(std::move(counts))
    {
    }

    std::vector<std::string> names() const override { return inner_->names(); }
    std::optional<std::string> find(const std::string& name) const override { return inner_->find(name); }
    std::vector<std::string> namesWithBase(const std::string& base) const override { return inner_->namesWithBase(base); }
    std::vector<std::string> namesWithExtension(const std::string& ext) const override
    {
        return inner_->namesWithExtension(ext);
    }
    std::string pathOf(const std::string& name) const override { return inner_->pathOf(name); }
    std::string directory() const override { return inner_->directory(); }
    void refresh() const override { inner_->refresh(); }
    void refreshIfChanged() const override { inner_->refreshIfChanged(); }
    bool remote() const override { return true; }
    std::shared_ptr<const engine::FileSource> withOwnFiles() const override
    {
        auto own = inner_->withOwnFiles();
        return std::make_shared<LatencySource>(own ? own : inner_, delay_, counts_);
    }
    std::uint64_t size(const std::string& name) const override
    {
        open(name);
        return inner_->size(name);
    }
    engine::Bytes read(const std::string& name, std::uint64_t offset, std::size_t length) const override
    {
        open(name);
        ++counts_->reads;
        std::this_thread::sleep_for(delay_);
        return inner_->read(name, offset, length);
    }

private:
    void open(const std::string& name) const
    {
        {
            std::lock_guard lock(mutex_);
            if (!opened_.insert(name).second) return;
        }
        ++counts_->opens;
        std::this_thread::sleep_for(delay_);
    }

    std::shared_ptr<const engine::FileSource> inner_;
    std::chrono::microseconds delay_;
    std::shared_ptr<Counts> counts_;
    mutable std::mutex mutex_;
    mutable std::unordered_set<std::string> opened_;
};

// Two databases on a file server with 1 ms per open and per read. Target: 2 x 2,000 tables in
// under 2 s. `serial_s` is what the same opens and reads would wait one after another.
void BM_RunOnFileServer(benchmark::State& state)
{
    const auto& d = Databases(static_cast<int>(state.range(0)));
    const auto delay = std::chrono::milliseconds(1);
    auto counts = std::make_shared<LatencySource::Counts>();
    engine::Database db1("DB1"), db2("DB2");
    db1.openOn(std::make_shared<LatencySource>(std::make_shared<engine::DirectorySource>(d.dirA), delay, counts));
    db2.openOn(std::make_shared<LatencySource>(std::make_shared<engine::DirectorySource>(d.dirB), delay, counts));
    const auto a = structure::ListTableFiles(d.dirA);
    const auto b = structure::ListTableFiles(d.dirB);
    compare::DatabaseComparison result;
    try {
        for (auto _ : state) {
            compare::RunDatabaseComparison(a, b, "DB1", "DB2", result, {}, compare::BuildSignatureLists,
                                           compare::ConcurrentTableReads("DB1", "DB2"));
            benchmark::DoNotOptimize(result.resultWords.data());
        }
    } catch (const engine::EngineError& e) {
        state.SkipWithError(e.what());
        return;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["opens"] = static_cast<double>(counts->opens) / iterations;
    state.counters["reads"] = static_cast<double>(counts->reads) / iterations;
    state.counters["serial_s"] = static_cast<double>(counts->opens + counts->reads) / iterations * 1e-3;
}
BENCHMARK(BM_RunOnFileServer)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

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
// The whole process: start, configuration, listing, reading both sides, printing. Target: within
// twice the floor.
void BM_CliCompareProcess(benchmark::State& state)
{
    const auto& d = Databases(static_cast<int>(state.range(0)));
    const double floor = FloorSeconds(d);
    const std::string command = std::string("'") + ORVANTA_CLI_PATH + "' compare '" + d.dirA + "' '" + d.dirB +
                                "' > /dev/null 2>&1";
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const int status = std::system(command.c_str());
        total += Seconds(Clock::now() - start);
        if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) {
            state.SkipWithError("orvanta-cli compare failed");
            return;
        }
    }
    FloorCounters(state, floor, total);
}
BENCHMARK(BM_CliCompareProcess)->Arg(100)->Arg(1000)->Arg(2000)->Arg(3000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

#ifdef ORVANTA_BENCH_WINDOW
// The main window's Compare Databases run (progress, lists' selection, message pumping; the
// results window left out) on both sides chosen by typed directory. Compare with
// BM_CliCompareProcess/3000: the window's goal is twice the terminal's time plus 0.3 s.
void BM_WindowRun(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "database_compare_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    const auto& d = Databases(static_cast<int>(state.range(0)));
    app::TfmCompMain w;
    w.Edit1->setText(QString::fromStdString(d.dirA));
    w.Edit1Exit();
    w.Edit2->setText(QString::fromStdString(d.dirB));
    w.Edit2Exit();
    for (auto _ : state) {
        w.RunDatabaseComparison();
        benchmark::DoNotOptimize(w.ResultWords.data());
    }
    if (w.ResultWords.size() < static_cast<std::size_t>(state.range(0))) state.SkipWithError("the run compared too few tables");
}
BENCHMARK(BM_WindowRun)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
