// Fuzz target: the bytes of a .VAL file, read against a fixed four-field keyed table
// (ID +, FK I, A A20, FK2 I) whose change counter matches the input's first byte, so no input is
// dismissed as stale. Only EngineError may escape, and the other table of every link read is a
// table name (a name, never a path). Seeds: .VAL files our own writer made (orvanta-demo).
#include <cstddef>
#include <cstdint>

#include "engine/base/engine_error.h"
#include "engine/paradox/layouts.h"
#include "engine/paradox/val_file.h"
#include "engine/base/table_name.h"

using namespace orvanta::engine;
using namespace orvanta::engine::paradox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FileHeader table;
    table.storedName = "t.db";
    table.path = "mem:t.db";
    table.fileType = kKeyedTable;
    table.keyFields = 1;
    table.version = 11;
    table.codePage = 1252;
    table.hasFieldNumbers = true;
    table.changeCount2 = size > 0 ? data[0] : 0;
    struct F { std::uint8_t code, size; const char* name; } fields[] = {
        {0x16, 4, "ID"}, {0x04, 4, "FK"}, {0x01, 20, "A"}, {0x04, 4, "FK2"}};
    std::uint16_t offset = 0, number = 1;
    for (const auto& f : fields) {
        FieldSpec s;
        s.code = f.code;
        s.sizeByte = f.size;
        s.storage = FieldStorage(f.code, f.size);
        s.offset = offset;
        s.number = number++;
        s.name = f.name;
        offset = static_cast<std::uint16_t>(offset + s.storage);
        table.fields.push_back(s);
    }
    TableSchema schema;
    try {
        ParseValFile(ByteSpan(data, size), "mem:t.val", table, schema);
        for (const auto& c : schema.constraints)
            if (!IsTableName(c.otherTable)) __builtin_trap();
    } catch (const EngineError&) {
    }
    return 0;
}
