// Record changes on a keyed Paradox 7 table of a million records with one secondary index: each
// kind of change through Table (the change, its journal and flushes, and the reopen that follows),
// with the memory it needed beyond the open table ("peak_mb_beyond_open": the peak resident size
// during the change, reset before it, less the resident size before it). The floor is reopening
// the table and reading the changed row, which every change also does.
// The table is generated once into /tmp/orvanta-edit-bench-1m.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/engine_error.h"
#include "engine/access/table.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"

using namespace orvanta::engine;

namespace {

constexpr int kRecords = 1'000'000;
const std::string kDir = "/tmp/orvanta-edit-bench-1m";
const std::string kTable = "EDIT.DB";

void Ensure()
{
    if (std::filesystem::exists(kDir + "/" + kTable)) return;
    pid_t pid = ::fork();
    if (pid == 0) {  // in a child: the records built for writing do not count here
        TableData t;
        t.definition.format = TableFormat::Paradox7;
        t.definition.tableName = kTable;
        t.definition.fields = {{"ID", 'I', 4, 0}, {"NAME", 'A', 20, 0}, {"AMOUNT", '$', 8, 0}, {"DAY", 'D', 4, 0},
                               {"NOTE", 'M', 10, 0}};
        t.definition.keyFields = 1;
        IndexSpec byName;
        byName.fields = {"NAME"};
        t.definition.indexes = {byName};
        t.records.reserve(kRecords);
        for (int i = 0; i < kRecords; ++i)
            t.records.push_back({Value::integer(i * 2 + 2), Value::string("name " + std::to_string(i % 9973)),
                                 Value::dbl((i % 100000) / 100.0), Value::date(730000 + i % 3000),
                                 i % 10 == 0 ? Value::string("a memo of some length that needs a slot") : Value::null()});
        WriteTables(kDir, {t});
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

long StatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

Table& Open()
{
    static Table* t = [] {
        Ensure();
        auto* table = new Table;
        table->setDatabaseName(kDir);
        table->setTableName(kTable);
        table->open();
        return table;
    }();
    return *t;
}

// Runs `change` once per iteration, timing it and the memory it needs beyond the open table.
template <typename F>
void Measure(benchmark::State& state, F change)
{
    Table& t = Open();
    double worstMb = 0;
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const long before = StatusKb("VmRSS:");
        ResetPeak();
        state.ResumeTiming();
        change(t, i++);
        state.PauseTiming();
        worstMb = std::max(worstMb, (StatusKb("VmHWM:") - before) / 1024.0);
        state.ResumeTiming();
    }
    state.counters["peak_mb_beyond_open"] = worstMb;
}

const std::uint64_t kRow = 500'000;

void BM_Floor_ReopenAndRead(benchmark::State& state)
{
    Measure(state, [](Table& t, int) {
        t.close();
        t.open();
        benchmark::DoNotOptimize(t.file().readRow(kRow));
    });
}

// What any journaled change waits for at the least: a journal written and flushed, the directory
// flushed, one page written and flushed, the journal removed and the directory flushed again.
void BM_Floor_JournalFlushes(benchmark::State& state)
{
    const std::string journal = kDir + "/floor.tmp", data = kDir + "/floor.dat";
    std::string page(4096, 'x');
    { std::ofstream(data) << page; }
    for (auto _ : state) {
        int j = ::open(journal.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        (void)!::write(j, page.data(), page.size());
        ::fsync(j);
        int d = ::open(kDir.c_str(), O_RDONLY | O_DIRECTORY);
        ::fsync(d);
        int f = ::open(data.c_str(), O_RDWR);
        (void)!::pwrite(f, page.data(), page.size(), 0);
        ::fdatasync(f);
        ::unlink(journal.c_str());
        ::fsync(d);
        ::close(f);
        ::close(d);
        ::close(j);
    }
    ::unlink(data.c_str());
}

void BM_PlainField(benchmark::State& state)
{
    Measure(state, [](Table& t, int i) {
        Record r = t.file().readRow(kRow);
        r[2] = Value::dbl(i + 0.25);
        t.updateRow(kRow, r);
    });
}

void BM_IndexedField(benchmark::State& state)
{
    Measure(state, [](Table& t, int i) {
        Record r = t.file().readRow(kRow);
        r[1] = Value::string("renamed " + std::to_string(i));
        t.updateRow(kRow, r);
    });
}

void BM_KeyField(benchmark::State& state)
{
    // The record moves from the middle of key order to its front (below every key so far).
    Measure(state, [](Table& t, int) {
        const std::int64_t lowest = std::min<std::int64_t>(t.file().readRow(0)[0].i, 0);
        Record r = t.file().readRow(kRow);
        r[0] = Value::integer(lowest - 1);
        t.updateRow(kRow, r);
    });
}

void BM_Insert(benchmark::State& state)
{
    // Odd keys fall between the existing even ones, all over the table (earlier runs of this
    // benchmark may have taken one: then the next is tried).
    static std::int64_t next = std::time(nullptr) % kRecords;
    Measure(state, [](Table& t, int) {
        for (;;) {
            next = (next + 7919) % kRecords;
            try {
                t.insertRow({Value::integer(2 * next + 1), Value::string("inserted"), Value::dbl(1), Value::date(730000),
                             Value::null()});
                return;
            } catch (const EngineError& e) {
                if (e.kind() != ErrorKind::Invalid) throw;
            }
        }
    });
}

void BM_Delete(benchmark::State& state)
{
    Measure(state, [](Table& t, int i) { t.deleteRow(std::uint64_t(1000 + i * 3001) % (kRecords / 2)); });
}

void BM_BlobGrowsPastItsSlot(benchmark::State& state)
{
    // A memo of a slot grows into a block of its own, then back into a slot.
    Measure(state, [](Table& t, int i) {
        Record r = t.file().readRow(kRow + 10);
        r[4] = Value::string(std::string(i % 2 ? 300 : 6000, char('a' + i % 26)));
        t.updateRow(kRow + 10, r);
    });
}

}  // namespace

BENCHMARK(BM_Floor_ReopenAndRead)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_JournalFlushes)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainField)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexedField)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyField)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delete)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobGrowsPastItsSlot)->Iterations(20)->Unit(benchmark::kMillisecond);
