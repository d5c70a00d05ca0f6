// Data comparison of one table at scale: two copies of 1,000,000 records, B with 1% of the records
// changed, removed or added (a third each). Three shapes:
//   keyed Paradox         both copies read in stored (key) order
//   dBASE, unique tag     both copies kept in the tag's order, read as stored and checked
//   unkeyed Paradox, --key ID, physical order scrambled: both copies sorted in bounded memory
// For each: the comparison in this process (each side read on a thread of its own, as shipped, and
// all on one thread), `orvanta-cli compare-data` as a whole process (wall time, CPU time and peak
// resident memory of the child), and the floor: reading every record of both copies through the
// engine on one thread without comparing anything. On a shared machine compare CPU times: wall
// times there measure the other load as much as this code.
// The tables are written once into $TMPDIR/orvanta-bench-data-1m (reused by later runs).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fcntl.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "compare/data/data_compare.h"
#include "engine/storage/file_source.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"

using namespace orvanta;
using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 1'000'000;

enum class Shape { KeyedParadox, DbaseTag, UnkeyedParadox };

const char* ShapeName(Shape s)
{
    switch (s) {
    case Shape::KeyedParadox: return "px";
    case Shape::DbaseTag: return "dbf";
    case Shape::UnkeyedParadox: return "pxu";
    }
    return "";
}

std::string TableName(Shape s) { return s == Shape::DbaseTag ? "ITEMS.DBF" : "ITEMS.DB"; }

TableDefinition Definition(Shape s)
{
    TableDefinition d;
    d.tableName = TableName(s);
    if (s == Shape::DbaseTag) {
        d.format = TableFormat::DBase4;
        d.fields = {{"ID", 'N', 9}, {"NAME", 'C', 20}, {"AMOUNT", 'N', 12, 2}, {"DAY", 'D', 8}, {"QTY", 'N', 4}};
        IndexSpec tag;
        tag.name = "ID";
        tag.fields = {"ID"};
        tag.unique = true;
        d.indexes = {tag};
    } else {
        d.format = TableFormat::Paradox7;
        d.fields = {{"ID", 'I'}, {"Name", 'A', 20}, {"Amount", 'N'}, {"Day", 'D'}, {"Qty", 'S'}};
        d.keyFields = s == Shape::KeyedParadox ? 1 : 0;
    }
    return d;
}

Record MakeRecord(Shape s, std::int64_t id, int variant)
{
    const bool dbf = s == Shape::DbaseTag;
    Record r;
    r.push_back(dbf ? Value::decimal(std::to_string(id)) : Value::integer(id));
    r.push_back(Value::string("Item " + std::to_string(id * 7919 % 100000)));
    const std::int64_t cents = (id * 104729) % 10000000 + variant;
    if (dbf)
        r.push_back(Value::decimal(std::to_string(cents / 100) + "." + std::to_string(100 + cents % 100).substr(1)));
    else
        r.push_back(Value::dbl(static_cast<double>(cents) / 100));
    r.push_back(Value::date(DayNumber(2000, 1, 1) + id % 9000));
    r.push_back(dbf ? Value::integer(id % 100) : Value::integer(id % 100));
    return r;
}

// Record i of A has ID 2i; B changes every 300th record, drops every 300th (offset 100) and adds
// an odd ID every 300th (offset 200): 1% of the records differ, a third of them each way.
void WriteSide(Shape s, const std::string& dir, bool sideB)
{
    TableData t;
    t.definition = Definition(s);
    t.records.reserve(kRecords + kRecords / 300 + 1);
    for (int i = 0; i < kRecords; ++i) {
        const std::int64_t id = 2 * std::int64_t(i);
        if (sideB && i % 300 == 100) continue;
        t.records.push_back(MakeRecord(s, id, sideB && i % 300 == 0 ? 1 : 0));
        if (sideB && i % 300 == 200) t.records.push_back(MakeRecord(s, id + 1, 0));
    }
    if (s == Shape::UnkeyedParadox) {
        // Scatter the physical order so that nothing comes for free.
        const std::size_t n = t.records.size();
        for (std::size_t i = 0; i < n; ++i) std::swap(t.records[i], t.records[(i * 2654435761u) % n]);
    }
    WriteTables(dir, {t});
}

struct Pair {
    std::string a, b;
};

const Pair& Tables(Shape s)
{
    static std::map<Shape, Pair> made;
    auto it = made.find(s);
    if (it != made.end()) return it->second;
    const fs::path root = fs::temp_directory_path() / "orvanta-bench-data-1m" / ShapeName(s);
    Pair p{(root / "a").string(), (root / "b").string()};
    if (!fs::exists(root / "complete")) {
        // Written by a child process: the writer holds every record in memory, and the memory
        // measured below must be the comparison's alone.
        fs::remove_all(root);
        const pid_t pid = ::fork();
        if (pid == 0) {
            WriteSide(s, p.a, false);
            WriteSide(s, p.b, true);
            std::ofstream(root / "complete") << "1\n";
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!fs::exists(root / "complete")) throw std::runtime_error("writing the bench tables failed");
    }
    return made.emplace(s, p).first->second;
}

compare::data::CompareOptions Options(Shape s)
{
    compare::data::CompareOptions o;
    if (s == Shape::UnkeyedParadox) o.keyFields = {"ID"};
    return o;
}

void CompareInProcess(benchmark::State& state, Shape s, bool readAhead)
{
    const Pair& p = Tables(s);
    compare::data::CompareOptions options = Options(s);
    options.readAhead = readAhead;
    compare::data::CompareResult r;
    for (auto _ : state) {
        auto a = OpenTableFile(std::make_shared<DirectorySource>(p.a), TableName(s));
        auto b = OpenTableFile(std::make_shared<DirectorySource>(p.b), TableName(s));
        compare::data::CollectingSink sink(100);
        r = compare::data::CompareTableData(*a, *b, options, sink);
    }
    state.counters["only_a"] = double(r.counts.onlyInA);
    state.counters["only_b"] = double(r.counts.onlyInB);
    state.counters["changed"] = double(r.counts.changed);
    state.counters["same"] = double(r.counts.same);
    state.counters["sorted"] = double(r.sortedA + r.sortedB);
}

// Every record of both copies read through the engine, nothing compared.
void ReadFloor(benchmark::State& state, Shape s)
{
    const Pair& p = Tables(s);
    std::uint64_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        for (const auto& dir : {p.a, p.b}) {
            auto f = OpenTableFile(std::make_shared<DirectorySource>(dir), TableName(s));
            const std::uint64_t n = f->rowCount();
            for (std::uint64_t r = 0; r < n; ++r) benchmark::DoNotOptimize(f->readRow(r));
            rows += n;
        }
    }
    state.counters["rows"] = double(rows);
}

#ifdef ORVANTA_CLI_PATH
// orvanta-cli compare-data as a child process: wall time per iteration, peak resident set.
void CliProcess(benchmark::State& state, Shape s)
{
    const Pair& p = Tables(s);
    long peakKiB = 0;
    int exitCode = -1;
    double cpu = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            std::vector<std::string> args = {ORVANTA_CLI_PATH, "compare-data", p.a, p.b, TableName(s)};
            if (s == Shape::UnkeyedParadox) args.push_back("--key=ID");
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        peakKiB = std::max(peakKiB, usage.ru_maxrss);
        cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    state.counters["peak_MiB"] = double(peakKiB) / 1024;
    state.counters["exit"] = exitCode;
    state.counters["child_cpu_s"] = cpu;  // user + system time of the last run
}
#endif

void Register()
{
    for (Shape s : {Shape::KeyedParadox, Shape::DbaseTag, Shape::UnkeyedParadox}) {
        const std::string n = ShapeName(s);
        benchmark::RegisterBenchmark(("floor_read_both/" + n).c_str(), ReadFloor, s)
            ->Unit(benchmark::kMillisecond)->Iterations(2);
        benchmark::RegisterBenchmark(("compare_in_process/" + n).c_str(), CompareInProcess, s, true)
            ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
        benchmark::RegisterBenchmark(("compare_one_thread/" + n).c_str(), CompareInProcess, s, false)
            ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
#ifdef ORVANTA_CLI_PATH
        benchmark::RegisterBenchmark(("cli_compare_data/" + n).c_str(), CliProcess, s)
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
#endif
    }
}

const int registered = (Register(), 0);

}  // namespace
