// Changing one record of a 1,000,000-record dBASE IV table with two MDX tags (CODE, NAME) and a
// memo field, each change in a fresh process as a user's session makes it: open the table, make
// the change, open it again. Reported per change: the time and the peak memory beyond the open
// table (the process's high-water mark less its size once the table was open). The floor is the
// same process reading one record instead of changing it.
//
//   build/bench/edit_bench --benchmark_filter=Dbase
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/dbase/dbase_writer.h"
#include "engine/access/table.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta::engine;

constexpr std::uint32_t kRecords = 1000000;
constexpr std::uint32_t kMemoEvery = 1000;  // every 1000th record has a memo of one block

std::string Code(std::uint32_t i)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "K%08u", i * 7919u % 100000000u);
    return buf;
}

std::string Name(std::uint32_t i)
{
    static const char* first[] = {"Anna", "Boris", "Clara", "David", "Eva", "Frank", "Greta", "Hugo"};
    return std::string(first[i % 8]) + " " + std::to_string(i * 2654435761u % 1000003u);
}

TableDefinition Definition()
{
    TableDefinition d;
    d.format = TableFormat::DBase4;
    d.tableName = "BIG.DBF";
    d.fields = {{"CODE", 'C', 10, 0}, {"NAME", 'C', 30, 0}, {"QTY", 'N', 10, 2}, {"NOTE", 'M', 10, 0}};
    IndexSpec code, name;
    code.name = "CODE";
    code.fields = {"CODE"};
    name.name = "NAME";
    name.fields = {"NAME"};
    d.indexes = {code, name};
    return d;
}

// Writes the table with its memos and index, streaming the records; runs in a child process so
// the bench process's peak memory is not the generator's.
void Generate(const fs::path& dir)
{
    fs::remove_all(dir);
    // One record through the engine's writer gives the header, memo and index layout.
    WriteTables(dir.string(), {TableData{Definition(), {}}});
    std::fstream dbf(dir / "BIG.DBF", std::ios::in | std::ios::out | std::ios::binary);
    char head[32];
    dbf.read(head, 32);
    const std::uint16_t headerLength = GetU16le(reinterpret_cast<std::uint8_t*>(head) + 8);
    const std::uint16_t recordLength = GetU16le(reinterpret_cast<std::uint8_t*>(head) + 10);
    std::vector<dbase::FieldLayout> fields = {
        {"CODE", 'C', 10, 0, 1}, {"NAME", 'C', 30, 0, 11}, {"QTY", 'N', 10, 2, 41}, {"NOTE", 'M', 10, 0, 51}};
    std::fstream dbt(dir / "BIG.DBT", std::ios::in | std::ios::out | std::ios::binary);
    dbase::MdxInput in;
    in.baseName = "BIG";
    in.languageDriver = 0x57;
    in.year = 2026;
    in.fields = fields;
    in.tags = {{"CODE", "CODE", false, false}, {"NAME", "NAME", false, false}};
    in.context = (dir / "BIG.DBF").string();
    dbase::MdxWriter mdx(in, dir.string(), dbase::IndexSortMemory());
    dbf.seekp(headerLength);
    dbt.seekp(512);
    std::uint32_t block = 1;
    for (std::uint32_t i = 0; i < kRecords; ++i) {
        Bytes r(recordLength, ' ');
        std::string c = Code(i), n = Name(i), q = std::to_string(i % 100000) + ".25";
        std::memcpy(r.data() + 1, c.data(), c.size());
        std::memcpy(r.data() + 11, n.data(), n.size());
        std::memcpy(r.data() + 41 + 10 - q.size(), q.data(), q.size());
        if (i % kMemoEvery == 0) {
            std::string b = std::to_string(block);
            std::memcpy(r.data() + 51 + 10 - b.size(), b.data(), b.size());
            Bytes memo(512, 0x20);
            std::uint8_t h[8] = {0xFF, 0xFF, 0x08, 0x00};
            std::string text = "memo of record " + std::to_string(i + 1) + std::string(300, '.');
            PutU32le(h + 4, static_cast<std::uint32_t>(text.size() + 8));
            std::memcpy(memo.data(), h, 8);
            std::memcpy(memo.data() + 8, text.data(), text.size());
            dbt.write(reinterpret_cast<const char*>(memo.data()), 512);
            ++block;
        }
        dbf.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size()));
        mdx.add(r);
    }
    const char eof = 0x1A;
    dbf.write(&eof, 1);
    std::uint8_t count[4];
    PutU32le(count, kRecords);
    dbf.seekp(4);
    dbf.write(reinterpret_cast<const char*>(count), 4);
    std::uint8_t next[4];
    PutU32le(next, block);
    dbt.seekp(0);
    dbt.write(reinterpret_cast<const char*>(next), 4);

    OutputFile out(dir.string(), "BIG.MDX");
    mdx.finish(out);
    out.rename();
}

fs::path TableDir()
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("orvanta-edit-bench-dbase-" + std::to_string(::getpid()));
        pid_t pid = ::fork();
        if (pid == 0) {
            try {
                Generate(d);
                ::_exit(0);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "generating the table: %s\n", e.what());
                ::_exit(1);
            }
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fs::path();
        static struct Cleanup {
            fs::path dir;
            ~Cleanup()
            {
                std::error_code ec;
                fs::remove_all(dir, ec);
            }
        } cleanup{d};
        return d;
    }();
    return dir;
}

std::size_t ResidentKb()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

struct Figures {
    double seconds = 0;
    double peakMb = 0;  // high-water mark beyond the open table
    char error[200] = {};
};

// Runs open, `change`, reopen in a child process and returns its figures.
Figures InChild(const std::function<void(Table&)>& change)
{
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Figures f;
        try {
            Table t;
            t.setDatabaseName(TableDir().string());
            t.setTableName("BIG.DBF");
            t.open();
            t.file().rowCount();
            const std::size_t openKb = ResidentKb();
            auto start = std::chrono::steady_clock::now();
            change(t);
            t.close();
            t.open();
            f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            struct rusage ru{};
            ::getrusage(RUSAGE_SELF, &ru);
            f.peakMb = (static_cast<double>(ru.ru_maxrss) - static_cast<double>(openKb)) / 1024.0;
        } catch (const std::exception& e) {
            std::snprintf(f.error, sizeof f.error, "%s", e.what());
        }
        (void)!::write(fds[1], &f, sizeof f);
        ::_exit(0);
    }
    ::close(fds[1]);
    Figures f;
    if (::read(fds[0], &f, sizeof f) != sizeof f) std::snprintf(f.error, sizeof f.error, "child died");
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return f;
}

void Run(benchmark::State& state, const std::function<void(Table&, std::uint64_t)>& change)
{
    if (TableDir().empty()) {
        state.SkipWithError("the table could not be generated");
        return;
    }
    double peak = 0;
    std::uint64_t n = 0;
    for (auto _ : state) {
        Figures f = InChild([&](Table& t) { change(t, n); });
        ++n;
        if (f.error[0]) {
            state.SkipWithError(f.error);
            return;
        }
        state.SetIterationTime(f.seconds);
        peak = std::max(peak, f.peakMb);
    }
    state.counters["peak_MB_beyond_open"] = peak;
}

// Rows far apart so that every iteration touches other pages.
std::uint64_t RowOf(std::uint64_t n) { return (n * 104729 + 12345) % (kRecords / 2); }

void BM_DbaseFloorReadOneRecord(benchmark::State& state)
{
    Run(state, [](Table& t, std::uint64_t n) { benchmark::DoNotOptimize(t.file().readRow(RowOf(n))); });
}

void BM_DbasePlainField(benchmark::State& state)
{
    Run(state, [](Table& t, std::uint64_t n) {
        Record r = t.file().readRow(RowOf(n));
        r[2] = Value::decimal(std::to_string(n) + ".50");
        t.updateRow(RowOf(n), r);
    });
}

void BM_DbaseIndexedField(benchmark::State& state)
{
    Run(state, [](Table& t, std::uint64_t n) {
        Record r = t.file().readRow(RowOf(n));
        r[1] = Value::string("Zed " + std::to_string(n));
        t.updateRow(RowOf(n), r);
    });
}

void BM_DbaseInsert(benchmark::State& state)
{
    Run(state, [](Table& t, std::uint64_t n) {
        t.insertRow({Value::string("N" + std::to_string(n)), Value::string("New " + std::to_string(n)),
                     Value::decimal("1.00"), Value::null()});
    });
}

void BM_DbaseDelete(benchmark::State& state)
{
    Run(state, [](Table& t, std::uint64_t n) { t.deleteRow(kRecords / 2 + RowOf(n) % 1000 * 400); });
}

void BM_DbaseMemoGrowsPastItsBlocks(benchmark::State& state)
{
    Run(state, [](Table& t, std::uint64_t n) {
        const std::uint64_t row = (n % 900) * kMemoEvery + 7 * kMemoEvery;
        Record r = t.file().readRow(row);
        r[3] = Value::string(std::string(1500 + n, 'm'));
        t.updateRow(row, r);
    });
}

}  // namespace

BENCHMARK(BM_DbaseFloorReadOneRecord)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DbasePlainField)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DbaseIndexedField)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DbaseInsert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DbaseDelete)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DbaseMemoGrowsPastItsBlocks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
