// Make B like A on a table of a million records, Paradox 7 (keyed, a secondary index, memos) and
// dBASE IV (a tag, memos): A widens a field and adds one. Each run plans and writes the sync in a
// child process, on a fresh copy of B, and reports the child's peak resident size ("peak_mb");
// the floor is a child that only copies B's files (what the sync's backup does anyway). The
// tables are generated once into /tmp/orvanta-sync-bench-1m.
// Neither the plan nor the write keeps the table in memory: records are read, checked and written
// one at a time, and keys and index entries are sorted in runs of bounded size spilled to disk.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/child_peak.h"
#include "engine/access/session.h"
#include "engine/model/table_definition.h"
#include "engine/sync/table_apply.h"
#include "engine/sync/table_plan.h"
#include "engine/opener/table_opener.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 1'000'000;
const fs::path kRoot = "/tmp/orvanta-sync-bench-1m";

std::string TableOf(bool paradox) { return paradox ? "ITEMS.DB" : "ITEMS.DBF"; }
fs::path CaseDir(bool paradox) { return kRoot / (paradox ? "paradox" : "dbase"); }

using orvanta::bench::InChild;

void Ensure(bool paradox)
{
    const fs::path dir = CaseDir(paradox);
    if (fs::exists(dir / "B" / TableOf(paradox))) return;
    InChild([&] {  // the records built for writing do not count in the parent
        TableData b;
        b.definition.format = paradox ? TableFormat::Paradox7 : TableFormat::DBase4;
        b.definition.tableName = TableOf(paradox);
        b.definition.fields = {{"CODE", paradox ? 'A' : 'C', 10, 0},
                               {"NAME", paradox ? 'A' : 'C', 20, 0},
                               {"AMOUNT", 'N', static_cast<std::uint16_t>(paradox ? 0 : 12), static_cast<std::uint8_t>(paradox ? 0 : 2)},
                               {"NOTE", 'M', 10, 0}};
        b.definition.keyFields = paradox ? 1 : 0;
        IndexSpec byName;
        byName.name = paradox ? "BYNAME" : "NAME";
        byName.fields = {"NAME"};
        b.definition.indexes = {byName};
        b.records.reserve(kRecords);
        for (int i = 0; i < kRecords; ++i) {
            char code[16];
            std::snprintf(code, sizeof code, "K%09d", i);
            b.records.push_back({Value::string(code), Value::string("name " + std::to_string(i % 9973)),
                                 paradox ? Value::dbl((i % 100000) / 100.0)
                                         : Value::decimal(std::to_string(i % 1000) + "." + std::to_string(10 + i % 90)),
                                 i % 10 == 0 ? Value::string("a memo of some length that needs a block") : Value::null()});
        }
        WriteTables((dir / "B").string(), {b});
        TableData a;
        a.definition = b.definition;
        a.definition.fields[1].size = 30;
        a.definition.fields.push_back({"ADDED", 'D', static_cast<std::uint16_t>(paradox ? 0 : 8), 0});
        WriteTables((dir / "A").string(), {a});
    });
}

void FreshCopyOfB(bool paradox)
{
    const fs::path dir = CaseDir(paradox);
    fs::remove_all(dir / "work");
    fs::create_directories(dir / "work");
    for (const auto& e : fs::directory_iterator(dir / "B")) fs::copy_file(e.path(), dir / "work" / e.path().filename());
}

void Report(benchmark::State& state, const std::pair<double, double>& run)
{
    if (run.first < 0) state.SkipWithError("the child failed");
    state.SetIterationTime(run.second);
    state.counters["peak_mb"] = run.first;
    state.counters["records"] = kRecords;
}

void BM_Sync(benchmark::State& state)
{
    const bool paradox = state.range(0) != 0;
    Ensure(paradox);
    const fs::path dir = CaseDir(paradox);
    for (auto _ : state) {
        state.PauseTiming();
        FreshCopyOfB(paradox);
        state.ResumeTiming();
        Report(state, InChild([&] {
                   Database a("SYNCBENCHA"), b("SYNCBENCHB");
                   a.setDriverName("STANDARD");
                   a.setParams({"PATH=" + (dir / "A").string()});
                   b.setDriverName("STANDARD");
                   b.setParams({"PATH=" + (dir / "work").string()});
                   TableSyncPlan plan = PlanTableSyncOf("SYNCBENCHA", TableOf(paradox), "SYNCBENCHB", TableOf(paradox));
                   if (plan.refused()) throw std::runtime_error("the sync was refused");
                   ApplyTableSync((dir / "work").string(), plan);
               }));
    }
}

// The floor: a child copying B's files once.
void BM_CopyB(benchmark::State& state)
{
    const bool paradox = state.range(0) != 0;
    Ensure(paradox);
    const fs::path dir = CaseDir(paradox);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir / "copy");
        fs::create_directories(dir / "copy");
        state.ResumeTiming();
        Report(state, InChild([&] {
                   for (const auto& e : fs::directory_iterator(dir / "B"))
                       fs::copy_file(e.path(), dir / "copy" / e.path().filename());
               }));
    }
}

}  // namespace

BENCHMARK(BM_Sync)->ArgName("paradox")->Arg(1)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CopyB)->ArgName("paradox")->Arg(1)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
