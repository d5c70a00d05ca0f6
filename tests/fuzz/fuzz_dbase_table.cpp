// Fuzz target for the dBASE reader. The input is up to five files, each as a u32 little-endian
// length followed by that many bytes, in this order: T.dbf, T.dbt, T.mdx, O.dbf, O.mdx (O is the
// other table an integrity rule may name). A part the input does not reach is a missing file.
// To seed: pack real tables the same way (a Python one-liner with struct.pack("<I", len(b))).
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/engine_error.h"
#include "engine/file_source.h"
#include "engine/table_file.h"

using namespace orvanta::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const kNames[] = {"T.dbf", "T.dbt", "T.mdx", "O.dbf", "O.mdx"};
    auto source = std::make_shared<MemorySource>();
    std::size_t pos = 0;
    for (const char* name : kNames) {
        if (size - pos < 4) break;
        std::uint32_t len = GetU32le(data + pos);
        pos += 4;
        len = static_cast<std::uint32_t>(std::min<std::size_t>(len, size - pos));
        source->put(name, Bytes(data + pos, data + pos + len));
        pos += len;
    }
    if (!source->find("T.dbf")) return 0;
    try {
        auto table = OpenTableFile(source, "T.dbf");
        const TableSchema& schema = table->schema();
        try {
            (void)table->storageProperties();
        } catch (const EngineError&) {
        }
        (void)table->recordCount();
        const std::uint64_t rows = table->rowCount();
        for (std::uint64_t r = 0; r < rows; ++r) {
            try {
                Record rec = table->readRow(r);
                for (std::size_t f = 0; f < rec.size(); ++f) {
                    if (rec[f].kind != Value::Kind::Blob) continue;
                    try {
                        (void)table->blobData(f, rec[f]);
                        if (schema.fields[f].type == FieldType::Memo) (void)table->memoText(f, rec[f]);
                    } catch (const EngineError&) {
                    }
                }
            } catch (const EngineError&) {
            }
        }
    } catch (const EngineError&) {
    }
    return 0;
}
