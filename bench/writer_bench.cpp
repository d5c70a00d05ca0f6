// The table writers on tables of 250,000 and 1,000,000 records taken one at a time from a source:
// Paradox 7 (keyed, a secondary index, memos, blank autoincrement values) and dBASE 7 (memos,
// blank autoincrement values, four tags, one descending, one unique, one an expression). Each run
// writes the table in a child process and reports the child's peak resident size ("peak_mb"),
// which must not grow with the record count. The floor is a child that takes the same records
// from the source and writes nothing. The table goes to /tmp/orvanta-writer-bench, removed after
// each run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench/child_peak.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

const fs::path kDir = "/tmp/orvanta-writer-bench";

using orvanta::bench::InChild;

// The table, its records made one at a time as the writer asks for them (keys out of order).
TableData Table(int records, bool paradox)
{
    TableData t;
    if (paradox) {
        t.definition.format = TableFormat::Paradox7;
        t.definition.tableName = "ITEMS.DB";
        t.definition.fields = {{"CODE", 'A', 10, 0}, {"NAME", 'A', 20, 0}, {"AMOUNT", 'N', 0, 0},
                               {"NOTE", 'M', 10, 0}, {"SEQ", '+', 0, 0}};
        t.definition.keyFields = 1;
        IndexSpec byName;
        byName.name = "BYNAME";
        byName.fields = {"NAME"};
        t.definition.indexes = {byName};
    } else {
        t.definition.format = TableFormat::DBase7;
        t.definition.tableName = "ITEMS.DBF";
        t.definition.fields = {{"CODE", 'C', 10, 0}, {"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 12, 2},
                               {"NOTE", 'M', 10, 0}, {"SEQ", '+', 4, 0}};
        IndexSpec code{"CODE", {"CODE"}, ""}, byName{"NAME", {"NAME"}, ""}, amount{"AMOUNT", {"AMOUNT"}, ""},
            upper{"UNAME", {}, "UPPER(NAME)+CODE"};
        byName.descending = true;
        amount.unique = true;
        t.definition.indexes = {code, byName, amount, upper};
    }
    int i = 0;
    t.source = [i, records, paradox](Record& r) mutable {
        if (i >= records) return false;
        char code[16];
        std::snprintf(code, sizeof code, "K%09lld", (i * 7919LL) % records);
        r = {Value::string(code), Value::string("name " + std::to_string(i % 9973)),
             paradox ? Value::dbl((i % 100000) / 100.0)
                     : Value::decimal(std::to_string(i % 1000) + "." + std::to_string(10 + i % 90)),
             i % 10 == 0 ? Value::string("a memo of some length that needs a block") : Value::null(),
             i % 3 ? Value::null() : Value::integer(i + 1)};
        ++i;
        return true;
    };
    return t;
}

void Report(benchmark::State& state, const std::pair<double, double>& run)
{
    if (run.first < 0) state.SkipWithError("the child failed");
    state.SetIterationTime(run.second);
    state.counters["peak_mb"] = run.first;
    state.counters["records"] = double(state.range(1));
}

void BM_Write(benchmark::State& state)
{
    const bool paradox = state.range(0) != 0;
    const int records = int(state.range(1));
    for (auto _ : state) {
        fs::remove_all(kDir);
        Report(state, InChild([&] { WriteTables(kDir.string(), {Table(records, paradox)}); }));
        fs::remove_all(kDir);
    }
}

// The floor: the same records taken from the source, nothing written.
void BM_SourceOnly(benchmark::State& state)
{
    const bool paradox = state.range(0) != 0;
    const int records = int(state.range(1));
    for (auto _ : state) {
        Report(state, InChild([&] {
                   TableData t = Table(records, paradox);
                   std::size_t values = 0;
                   t.forEachRecord([&](const Record& r) { values += r.size(); });
                   if (values != std::size_t(records) * 5) throw std::runtime_error("records went missing");
               }));
    }
}

}  // namespace

BENCHMARK(BM_Write)->ArgNames({"paradox", "records"})->ArgsProduct({{1, 0}, {250'000, 1'000'000}})->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SourceOnly)->ArgNames({"paradox", "records"})->ArgsProduct({{1, 0}, {250'000, 1'000'000}})->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
