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

// A descriptor of the block, a standard property (15 bytes) or a custom one (14), with the data
// it points at: each of `values` goes into the block's data area and its offset into the
// descriptor at the matching place of `slots`, beside the length the descriptor holds already.
// An empty value leaves the descriptor as it is.
struct PropertyPart {
    Bytes entry;
    std::vector<std::size_t> slots;
    std::vector<Bytes> values;
};

// An integrity entry with its texts as the header stores them (without their NUL).
struct IntegrityBytes {
    bool master = false;
    Bytes name, otherTable, thisTag, otherTag;
    bool cascadeUpdate = false, cascadeDelete = false;
    std::uint16_t fieldCount = 0;
};

// The block as the writers lay it out, for a new table and for a header whose integrity entries
// change: the 16-byte head, the standard and custom descriptors and the integrity entries (each
// numbered in turn), then the data they point at, in that order. The callers refuse a block
// larger than props::kMaxBlock.
Bytes BuildPropertiesBlock(std::vector<PropertyPart> standard, std::vector<PropertyPart> custom,
                           const std::vector<IntegrityBytes>& entries);

}  // namespace orvanta::engine::dbase
