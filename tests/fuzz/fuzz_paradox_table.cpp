// Fuzz target: one Paradox table with its companions. The input is a sequence of files, each a
// u32 little-endian length followed by that many bytes, taken in the order .DB, .PX, .X02, .VAL,
// .MB (missing trailing files are simply absent). The target opens the table, reads the schema,
// every row and every BLOb. Only EngineError may escape the engine. The table is then checked
// for damage (engine/check): a table the reader refused is never called sound.
// Seeds are made by tests/paradox/pack_fuzz_seed.py from tables our own writer made (orvanta-demo).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/base/engine_error.h"
#include "engine/check/table_check.h"
#include "engine/storage/file_source.h"
#include "engine/paradox/paradox_table.h"

using namespace orvanta::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const kNames[] = {"t.db", "t.px", "t.x02", "t.val", "t.mb"};
    auto source = std::make_shared<MemorySource>();
    std::size_t pos = 0;
    for (const char* name : kNames) {
        if (size - pos < 4) break;
        const std::uint32_t len = GetU32le(data + pos);
        pos += 4;
        const std::size_t take = len < size - pos ? len : size - pos;
        source->put(name, Bytes(data + pos, data + pos + take));
        pos += take;
    }
    bool refused = false;
    try {
        auto table = paradox::OpenParadoxTable(source, "t.db");
        const TableSchema& schema = table->schema();
        (void)schema;
        const std::uint64_t rows = table->rowCount();
        for (std::uint64_t r = 0; r < rows; ++r) {
            Record rec = table->readRow(r);
            for (std::size_t f = 0; f < rec.size(); ++f) {
                if (rec[f].kind != Value::Kind::Blob) continue;
                try {
                    table->blobData(f, rec[f]);
                } catch (const EngineError& e) {
                    refused = refused || e.kind() == ErrorKind::Damaged;
                }
            }
        }
    } catch (const EngineError& e) {
        refused = e.kind() == ErrorKind::Damaged;
    }
    const check::TableReport report = check::CheckTable(source, "t.db");
    if (refused && report.status == check::TableStatus::Ok) __builtin_trap();
    return 0;
}
