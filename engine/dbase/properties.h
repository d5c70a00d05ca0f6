#pragma once
// The level-7 field-properties block that follows the field descriptors: standard properties
// (required, minimum, maximum, default) and referential-integrity rules. Custom properties
// (dBASE's designer hints) are not the engine's concern and are skipped.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/dbase/dbf_file.h"
#include "engine/model/table_schema.h"

namespace orvanta::engine::dbase {

struct RiProperty {
    std::uint8_t kind = 0;        // 0x07 master, 0x08 dependent
    std::uint16_t sequence = 0;
    std::string name;
    std::string otherTable;
    std::uint8_t behaviour = 0;   // 0x10 update cascade, 0x01 delete cascade
    std::uint16_t fieldCount = 0;
    std::string localTag;
    std::string foreignTag;
};

struct FieldProperties {
    std::vector<ValCheckDesc> checks;  // in field order, one per field with any standard property
    std::vector<RiProperty> rules;     // in sequence order, dropped rules (sequence 0) left out
};

// `block` is the properties block; `base` its file offset (for messages).
FieldProperties ParseFieldProperties(ByteSpan block, std::uint64_t base, const DbfHeader& header, const std::string& path);

}  // namespace orvanta::engine::dbase
