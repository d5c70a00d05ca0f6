// The data grid on a table of a million records: opening it in the model, reading its first and
// last screens, and posting one change. Peak memory is reported as the "peak_rss_mb" counter.
// The tables are generated once into /tmp/orvanta-bench-1m (a few hundred MB of CPU time).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "engine/access/table.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "viewer/table_data_model.h"

using namespace orvanta::engine;

namespace {

constexpr int kRecords = 1'000'000;
const std::string kDir = "/tmp/orvanta-bench-1m";

TableData Big(TableFormat format, const std::string& name)
{
    TableData t;
    t.definition.format = format;
    t.definition.tableName = name;
    bool px = format == TableFormat::Paradox7;
    t.definition.fields = {{"ID", px ? 'I' : 'N', px ? std::uint16_t(4) : std::uint16_t(9), 0},
                           {"NAME", px ? 'A' : 'C', 20, 0},
                           {"AMOUNT", px ? '$' : 'N', px ? std::uint16_t(8) : std::uint16_t(12), 2},
                           {"DAY", 'D', px ? std::uint16_t(4) : std::uint16_t(8), 0}};
    if (px) t.definition.keyFields = 1;
    t.records.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i)
        t.records.push_back({px ? Value::integer(i + 1) : Value::decimal(std::to_string(i + 1)),
                             Value::string("name " + std::to_string(i % 9973)),
                             px ? Value::dbl((i % 100000) / 100.0) : Value::decimal(std::to_string((i % 100000) / 100.0)),
                             Value::date(730000 + i % 3000)});
    return t;
}

// Generated in a child process so the records built for writing do not count in this process's
// peak memory.
void Ensure(TableFormat format, const std::string& name)
{
    if (std::filesystem::exists(kDir + "/" + name)) return;
    pid_t pid = ::fork();
    if (pid == 0) {
        WriteTables(kDir, {Big(format, name)});
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

double PeakRssMb()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void OpenAndScroll(benchmark::State& state, TableFormat format, const std::string& name)
{
    Ensure(format, name);
    for (auto _ : state) {
        Table t;
        t.setDatabaseName(kDir);
        t.setTableName(name);
        t.open();
        orvanta::viewer::TableDataModel model(t);
        int rows = model.rowCount();
        for (int r = 0; r < 40; ++r)
            for (int c = 0; c < model.columnCount(); ++c) benchmark::DoNotOptimize(model.data(model.index(r, c), Qt::DisplayRole));
        for (int r = rows - 40; r < rows; ++r)
            for (int c = 0; c < model.columnCount(); ++c) benchmark::DoNotOptimize(model.data(model.index(r, c), Qt::DisplayRole));
        if (rows != kRecords) state.SkipWithError("wrong row count");
    }
    state.counters["peak_rss_mb"] = PeakRssMb();
}

void PostEdit(benchmark::State& state, TableFormat format, const std::string& name)
{
    Ensure(format, name);
    Table t;
    t.setDatabaseName(kDir);
    t.setTableName(name);
    t.open();
    int n = 0;
    for (auto _ : state) {
        Record r = t.file().readRow(500'000);
        r[1] = Value::string("edited " + std::to_string(++n));
        t.updateRow(500'000, r);
    }
    state.counters["peak_rss_mb"] = PeakRssMb();
}

}  // namespace

BENCHMARK_CAPTURE(OpenAndScroll, paradox, TableFormat::Paradox7, std::string("BIG.DB"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenAndScroll, dbase, TableFormat::DBase4, std::string("BIG.DBF"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PostEdit, paradox, TableFormat::Paradox7, std::string("BIG.DB"))->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(PostEdit, dbase, TableFormat::DBase4, std::string("BIG.DBF"))->Unit(benchmark::kMillisecond)->Iterations(2);
