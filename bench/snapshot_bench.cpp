// Structure snapshots of large databases: writing and reading back a 5,000-table snapshot (goal:
// well under a second each), against their floors measured in the same run: the same bytes
// written and flushed without building them; for reading, the file's bytes read alone and the
// same text run through the JSON library's parser with a handler that keeps nothing, with the
// library's own document as a peer.
// Taking a snapshot of a live 1,000-table database is measured against reading every table's
// structure as a comparison does.
//
// The generated database is kept under $TMPDIR/orvanta-bench-snap-1000/ between runs. The
// 5,000-table snapshot repeats its 1,000 tables under prefixed names.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "demo/generator.h"
#include "engine/snapshot/snapshot.h"
#include "engine/access/table.h"
#include "structure/snapshot_writer.h"
#include "structure/table_list.h"
#include "structure/table_structure.h"

using namespace orvanta;

namespace {

const std::filesystem::path kRoot = std::filesystem::temp_directory_path() / "orvanta-bench-snap-1000";

const std::string& LiveDatabase()
{
    static const std::string dir = [] {
        if (!std::filesystem::exists(kRoot / "complete")) {
            std::filesystem::remove_all(kRoot);
            demo::GenerateDatabasePair((kRoot / "a").string(), (kRoot / "b").string(), 1000, 0.1, 7);
            std::ofstream(kRoot / "complete") << "1000\n";
        }
        return (kRoot / "a").string();
    }();
    return dir;
}

const engine::Snapshot& Snapshot(std::size_t tables)
{
    static std::map<std::size_t, engine::Snapshot> made;
    if (auto it = made.find(tables); it != made.end()) return it->second;
    static const engine::Snapshot base = structure::TakeSnapshot(LiveDatabase(), "", LiveDatabase());
    engine::Snapshot s = base;
    s.tables.clear();
    for (std::size_t k = 0; s.tables.size() < tables; ++k)
        for (const auto& t : base.tables) {
            if (s.tables.size() == tables) break;
            s.tables.push_back(t);
            if (k > 0) s.tables.back().fileName = "C" + std::to_string(k) + t.fileName;
        }
    return made.emplace(tables, std::move(s)).first->second;
}

std::string SnapshotFile() { return (kRoot / "bench.json").string(); }

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Sizes(benchmark::State& state, const std::string& text)
{
    state.counters["bytes"] = static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_SnapshotWrite(benchmark::State& state)
{
    const auto& s = Snapshot(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) engine::WriteSnapshotFile(s, SnapshotFile());
    Sizes(state, engine::SnapshotJson(s));
}
BENCHMARK(BM_SnapshotWrite)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// Floor of writing: the finished text written and flushed the same way.
void BM_FloorWriteBytes(benchmark::State& state)
{
    const std::string text = engine::SnapshotJson(Snapshot(static_cast<std::size_t>(state.range(0))));
    const std::string path = (kRoot / "floor.json").string();
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fflush(f);
        ::fsync(fileno(f));
        std::fclose(f);
    }
    Sizes(state, text);
}
BENCHMARK(BM_FloorWriteBytes)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_SnapshotRead(benchmark::State& state)
{
    engine::WriteSnapshotFile(Snapshot(static_cast<std::size_t>(state.range(0))), SnapshotFile());
    for (auto _ : state) {
        // Read from the file each time (LoadSnapshot would serve the unchanged file from memory).
        engine::Snapshot s = engine::ParseSnapshot(Slurp(SnapshotFile()), SnapshotFile());
        benchmark::DoNotOptimize(s.tables.data());
    }
    Sizes(state, Slurp(SnapshotFile()));
}
BENCHMARK(BM_SnapshotRead)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// Floors of reading: the file's bytes alone, and those bytes through the JSON library's parser
// with a handler that keeps nothing (the parse events any reader built on the library receives).
void BM_FloorReadBytes(benchmark::State& state)
{
    engine::WriteSnapshotFile(Snapshot(static_cast<std::size_t>(state.range(0))), SnapshotFile());
    for (auto _ : state) {
        std::string text = Slurp(SnapshotFile());
        benchmark::DoNotOptimize(text.data());
    }
    Sizes(state, Slurp(SnapshotFile()));
}
BENCHMARK(BM_FloorReadBytes)->Arg(5000)->Unit(benchmark::kMillisecond);

struct Events {
    std::size_t n = 0;
    bool null() { return ++n; }
    bool boolean(bool) { return ++n; }
    bool number_integer(nlohmann::json::number_integer_t) { return ++n; }
    bool number_unsigned(nlohmann::json::number_unsigned_t) { return ++n; }
    bool number_float(nlohmann::json::number_float_t, const std::string&) { return ++n; }
    bool string(std::string&) { return ++n; }
    bool binary(nlohmann::json::binary_t&) { return ++n; }
    bool start_object(std::size_t) { return ++n; }
    bool end_object() { return ++n; }
    bool start_array(std::size_t) { return ++n; }
    bool end_array() { return ++n; }
    bool key(std::string&) { return ++n; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

void BM_FloorParseEvents(benchmark::State& state)
{
    engine::WriteSnapshotFile(Snapshot(static_cast<std::size_t>(state.range(0))), SnapshotFile());
    for (auto _ : state) {
        const std::string text = Slurp(SnapshotFile());
        Events events;
        if (!nlohmann::json::sax_parse(text.begin(), text.end(), &events)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(events.n);
    }
    Sizes(state, Slurp(SnapshotFile()));
}
BENCHMARK(BM_FloorParseEvents)->Arg(5000)->Unit(benchmark::kMillisecond);

// Peer: the same file parsed into the JSON library's own document, no checks.
void BM_PeerParseJsonDocument(benchmark::State& state)
{
    engine::WriteSnapshotFile(Snapshot(static_cast<std::size_t>(state.range(0))), SnapshotFile());
    for (auto _ : state) {
        auto doc = nlohmann::json::parse(Slurp(SnapshotFile()));
        benchmark::DoNotOptimize(doc.size());
    }
    Sizes(state, Slurp(SnapshotFile()));
}
BENCHMARK(BM_PeerParseJsonDocument)->Arg(5000)->Unit(benchmark::kMillisecond);

// Taking a snapshot of the live database ...
void BM_TakeSnapshotLive(benchmark::State& state)
{
    for (auto _ : state) {
        engine::Snapshot s = structure::TakeSnapshot(LiveDatabase(), "", LiveDatabase());
        benchmark::DoNotOptimize(s.tables.data());
    }
}
BENCHMARK(BM_TakeSnapshotLive)->Unit(benchmark::kMillisecond);

// ... against its peer: reading every table's structure as a comparison run does.
void BM_PeerReadStructures(benchmark::State& state)
{
    for (auto _ : state) {
        engine::Table t;
        for (const auto& name : structure::ListTableFiles(LiveDatabase())) {
            auto s = structure::ReadTableStructure(LiveDatabase(), name, t);
            benchmark::DoNotOptimize(s.fields.data());
        }
    }
}
BENCHMARK(BM_PeerReadStructures)->Unit(benchmark::kMillisecond);

}  // namespace
