// The structure snapshot reader on arbitrary bytes, and everything that reads a table through a
// snapshot: the input is written as a snapshot file, connected as a database, and every table it
// holds is read as the table viewer reads it (structure, constraint fields of the other table,
// default values). Only EngineError may escape into the catches. A snapshot that was read must
// write back to a text that reads back to the same text, and every table name it yields (tables,
// the other tables of links) is a table name: a name, never a path.
//
// Seeds: snapshots written by orvanta-cli (corpus/snapshot/).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/base/engine_error.h"
#include "engine/access/session.h"
#include "engine/snapshot/snapshot.h"
#include "engine/access/table.h"
#include "engine/base/table_name.h"
#include "structure/viewer_grids.h"

namespace {

const std::string& Directory()
{
    static const std::string dir = [] {
        std::string pattern = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/fuzz-snap-XXXXXX");
        if (!::mkdtemp(pattern.data())) __builtin_trap();
        return pattern;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvanta;
    const std::string path = Directory() + "/s.json", temp = path + ".new";
    // A new file each time (renamed into place), as the program writes snapshots.
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) __builtin_trap();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    if (std::rename(temp.c_str(), path.c_str()) != 0) __builtin_trap();

    try {
        auto snapshot = engine::LoadSnapshot(path);
        for (const auto& t : snapshot->tables) {
            if (!engine::IsTableName(t.fileName)) __builtin_trap();
            for (const auto& c : t.schema.constraints)
                if (!c.otherTable.empty() && !engine::IsTableName(engine::DbaseLinkedTableFile(c.otherTable)))
                    __builtin_trap();
        }
        const std::string text = engine::SnapshotJson(*snapshot);
        if (engine::SnapshotJson(engine::ParseSnapshot(text, path)) != text) __builtin_trap();

        engine::Database db("FUZZSNAP");
        db.setDriverName("STANDARD");
        db.setParams({"PATH=" + path});
        db.open();
        std::size_t n = 0;
        for (const auto& t : snapshot->tables) {
            if (++n > 32) break;
            try {
                engine::Table tbl, other;
                structure::ViewerContent v;
                structure::FillViewerGrids("FUZZSNAP", t.fileName, tbl, other, v);
            } catch (const engine::EngineError&) {
            }
        }
    } catch (const engine::EngineError&) {
    }
    return 0;
}
