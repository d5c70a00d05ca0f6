// Checking a table of a million records, Paradox 7 (keyed, a maintained secondary index, memos)
// and dBASE IV (a tag, memos): each run checks in a child process and reports the child's peak
// resident size ("peak_mb"). The floor is a child that reads every byte of the same files once,
// in 1 MiB pieces (what any check must at least do). The tables are generated once into
// /tmp/orvanta-check-bench-1m.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/child_peak.h"
#include "engine/check/table_check.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "engine/storage/file_source.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 1'000'000;
const fs::path kRoot = "/tmp/orvanta-check-bench-1m";

std::string TableOf(bool paradox) { return paradox ? "ITEMS.DB" : "ITEMS.DBF"; }
fs::path CaseDir(bool paradox) { return kRoot / (paradox ? "paradox" : "dbase"); }

using orvanta::bench::InChild;

void Ensure(bool paradox)
{
    const fs::path dir = CaseDir(paradox);
    if (fs::exists(dir / TableOf(paradox))) return;
    InChild([&] {
        TableData t;
        t.definition.format = paradox ? TableFormat::Paradox7 : TableFormat::DBase4;
        t.definition.tableName = TableOf(paradox);
        t.definition.fields = {{"CODE", paradox ? 'A' : 'C', 10, 0},
                               {"NAME", paradox ? 'A' : 'C', 20, 0},
                               {"NOTE", 'M', 10, 0}};
        t.definition.keyFields = paradox ? 1 : 0;
        IndexSpec byName;
        byName.name = paradox ? "" : "NAME";
        byName.fields = {"NAME"};
        t.definition.indexes = {byName};
        int i = 0;
        t.source = [&i](Record& r) {
            if (i == kRecords) return false;
            char code[16];
            std::snprintf(code, sizeof code, "K%09d", i);
            r = {Value::string(code), Value::string("name " + std::to_string(i % 9973)),
                 i % 10 == 0 ? Value::string("a memo of some length that needs a block of its own") : Value::null()};
            ++i;
            return true;
        };
        WriteTables(dir.string(), {t});
    });
}

void Report(benchmark::State& state, const std::pair<double, double>& run)
{
    if (run.first < 0) state.SkipWithError("the child failed");
    state.SetIterationTime(run.second);
    state.counters["peak_mb"] = run.first;
    state.counters["records"] = kRecords;
}

void BM_Check(benchmark::State& state)
{
    const bool paradox = state.range(0) != 0;
    Ensure(paradox);
    const fs::path dir = CaseDir(paradox);
    for (auto _ : state)
        Report(state, InChild([&] {
                   auto source = std::make_shared<DirectorySource>(dir.string());
                   const check::TableReport r = check::CheckTable(source, TableOf(paradox));
                   if (r.status != check::TableStatus::Ok) throw std::runtime_error("the table is not sound");
               }));
}

// The floor: every byte of the table's files read once.
void BM_ReadBytes(benchmark::State& state)
{
    const bool paradox = state.range(0) != 0;
    Ensure(paradox);
    const fs::path dir = CaseDir(paradox);
    for (auto _ : state)
        Report(state, InChild([&] {
                   std::vector<char> buffer(1 << 20);
                   std::size_t sum = 0;
                   for (const auto& e : fs::directory_iterator(dir)) {
                       std::ifstream in(e.path(), std::ios::binary);
                       while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
                           sum += std::size_t(in.gcount()) + std::size_t(buffer[0]);
                   }
                   benchmark::DoNotOptimize(sum);
               }));
}

}  // namespace

BENCHMARK(BM_Check)->ArgName("paradox")->Arg(1)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ReadBytes)->ArgName("paradox")->Arg(1)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
