// Reading table structures from the sample tables, next to the floor of plain header reads of the
// same files. The floor opens each table file and its companions and preads their header bytes,
// nothing more; the difference is what parsing, code page conversion and the Table object cost.
//
//   build/bench/structure_bench [--benchmark_filter=Paradox]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"
#include "engine/access/table.h"
#include "structure/table_structure.h"
#include "tests/support/samples_dir.h"

namespace {

namespace fs = std::filesystem;
using orvanta::engine::AsciiLower;

struct SampleTable {
    std::string directory;
    std::string name;
    std::vector<std::string> files;  // the table file and its companions (same base name)
};

std::vector<SampleTable> FindTables(const std::string& root, const std::string& extension)
{
    std::vector<SampleTable> tables;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        const fs::path& p = it->path();
        if (AsciiLower(p.extension().string()) != extension) continue;
        SampleTable t{p.parent_path().string(), p.filename().string(), {}};
        const std::string base = AsciiLower(p.stem().string());
        for (const auto& sibling : fs::directory_iterator(p.parent_path()))
            if (sibling.is_regular_file() && AsciiLower(sibling.path().stem().string()) == base)
                t.files.push_back(sibling.path().string());
        // Keep only tables the engine reads, so both figures cover the same files.
        try {
            orvanta::engine::Table tbl;
            orvanta::structure::ReadTableStructure(t.directory, t.name, tbl);
            tables.push_back(std::move(t));
        } catch (const orvanta::engine::EngineError&) {
        }
    }
    std::sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return tables;
}

const std::vector<SampleTable>& ParadoxTables()
{
    static const auto tables = FindTables(std::string(orvanta::test::SamplesDir()) + "/paradox", ".db");
    return tables;
}

const std::vector<SampleTable>& DbaseTables()
{
    static const auto tables = FindTables(std::string(orvanta::test::SamplesDir()) + "/dbase", ".dbf");
    return tables;
}

void ReadStructures(benchmark::State& state, const std::vector<SampleTable>& tables)
{
    for (auto _ : state) {
        for (const auto& t : tables) {
            orvanta::engine::Table tbl;
            auto s = orvanta::structure::ReadTableStructure(t.directory, t.name, tbl);
            benchmark::DoNotOptimize(s);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tables.size()));
    state.counters["tables"] = static_cast<double>(tables.size());
}

// How many bytes a file's header takes: Paradox .DB/.PX/.Xnn/.Ynn store their header size as a
// u16 at offset 2, dBASE .dbf at offset 8; .VAL files are read whole (they are all header);
// .MDX headers plus tag tables fit in 2 KiB, memo file headers in 512 bytes.
std::size_t HeaderSize(int fd, const std::string& path)
{
    std::string ext = AsciiLower(fs::path(path).extension().string());
    unsigned char b[2] = {0, 0};
    if (ext == ".dbf") {
        if (::pread(fd, b, 2, 8) != 2) return 0;
        return b[0] | (b[1] << 8);
    }
    if (ext == ".val") return static_cast<std::size_t>(fs::file_size(path));
    if (ext == ".mdx") return 2048;
    if (ext == ".mb" || ext == ".dbt") return 512;
    if (::pread(fd, b, 2, 2) != 2) return 0;
    return b[0] | (b[1] << 8);
}

void ReadHeadersOnly(benchmark::State& state, const std::vector<SampleTable>& tables)
{
    std::vector<unsigned char> buffer(1 << 16);
    for (auto _ : state) {
        for (const auto& t : tables)
            for (const auto& f : t.files) {
                int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                std::size_t n = std::min(HeaderSize(fd, f), buffer.size());
                benchmark::DoNotOptimize(::pread(fd, buffer.data(), n, 0));
                ::close(fd);
            }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tables.size()));
    state.counters["tables"] = static_cast<double>(tables.size());
}

void BM_ReadTableStructure_Paradox(benchmark::State& state) { ReadStructures(state, ParadoxTables()); }
void BM_RawHeaders_Paradox(benchmark::State& state) { ReadHeadersOnly(state, ParadoxTables()); }
void BM_ReadTableStructure_Dbase(benchmark::State& state) { ReadStructures(state, DbaseTables()); }
void BM_RawHeaders_Dbase(benchmark::State& state) { ReadHeadersOnly(state, DbaseTables()); }

BENCHMARK(BM_ReadTableStructure_Paradox)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawHeaders_Paradox)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadTableStructure_Dbase)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawHeaders_Dbase)->Unit(benchmark::kMicrosecond);

}  // namespace
