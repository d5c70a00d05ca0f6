#pragma once
// What a table driver reports about a table: fields, indexes, validity checks and referential
// integrity, in the engine's logical form.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/field_types.h"
#include "engine/base/value.h"

namespace orvanta::engine {

struct FieldDef {
    std::string name;         // UTF-8, as stored
    FieldType type = FieldType::Unknown;
    std::uint16_t size = 0;   // 0 for types without a size
    bool required = false;    // a validity check requires it and gives no default
    bool keyField = false;    // one of the key fields of the index the table is ordered by
    // Physical description, for drivers, writers and tools.
    char physType = 0;        // 'A', 'N', 'C', '+', ... as the file stores it
    std::uint16_t physSize = 0;   // bytes in the record
    std::uint8_t decimals = 0;    // BCD / dBASE N,F decimals
};

struct IndexDef {
    std::string name;          // empty for a Paradox primary index
    std::string fields;        // names joined by ';', empty for an expression index
    std::uint16_t options = 0; // IndexOption bits
    std::string expression;    // dBASE key expression (also set for field tags)
    std::string forExpression; // dBASE FOR clause, empty when none
    bool maintained = true;    // Paradox: maintained (incremental) vs non-maintained
    std::string fileName;      // the file that holds it (".X02", ".XG0", ".PX", ".MDX")
};

// Value areas of descriptors: 256 bytes holding the value in logical form (little-endian
// integers and doubles; dates as day numbers (i32); times as ms (i32); booleans as i16 0/1;
// DateTime as a double of ms; text NUL-terminated). A Date or Time default of "today"/"now"
// is 00 00 00 80 (i32 minimum); a DateTime "now" is 00 .. 00 80 (-0.0). A blank default is all
// 0xFF (BlankDefaultArea).
using ValueArea = std::array<std::uint8_t, 256>;

struct ValCheckDesc {
    std::uint16_t fieldNumber = 0;  // 1-based
    bool required = false;
    bool hasMin = false, hasMax = false, hasDefault = false;
    ValueArea minValue{}, maxValue{}, defaultValue{};
    // Kept from the file but not part of the descriptor callers read.
    std::string picture;
    std::string lookupTable;
    std::uint8_t lookupFlags = 0;
};

struct RefIntDesc {
    std::uint16_t seqNo = 0;          // 1-based
    std::string name;                 // at most 31 characters (32-byte area with its NUL)
    std::int32_t kind = rintMaster;   // rintMaster / rintDependent
    std::string otherTable;           // path or file name of the table at the other end
    std::int32_t modifyRule = rintRestrict;
    std::int32_t deleteRule = rintRestrict;
    std::uint16_t fieldCount = 0;
    std::array<std::uint16_t, 16> thisFields{};   // 1-based
    std::array<std::uint16_t, 16> otherFields{};  // 1-based
};

struct CursorProps {
    std::uint16_t validityChecks = 0;
    std::uint16_t refIntegrity = 0;
};

struct TableSchema {
    std::string format;        // "Paradox 7", "dBASE IV", "dBASE 7", ...
    std::vector<FieldDef> fields;
    std::vector<IndexDef> indexes;
    std::vector<ValCheckDesc> checks;
    std::vector<RefIntDesc> constraints;
    std::string codePage;      // iconv name of the table's text encoding ("CP850")
    bool encrypted = false;
    // Why the table cannot be written, empty when it can (missing .PX, missing .MDX, ...).
    std::string readOnlyReason;
    // What the user must be told about how the table was read, one sentence each (a companion
    // file that was ignored, ...). The structure above is complete without it.
    std::vector<std::string> notices;
};

// Encoding helpers for value areas.
ValueArea AreaFromValue(const Value& v, FieldType type);
// A blank value (ValueFromArea gives null for it).
Value ValueFromArea(const ValueArea& area, FieldType type);
bool AreaIsTodayNow(const ValueArea& area, FieldType type);
// The area of a default whose stored bytes are blank (the field is left empty): every byte 0xFF.
// No value of any type fills a whole area (text ends at a NUL within it, numbers take at most 8
// bytes), and it is neither the TODAY nor the NOW marker, so a blank default stays told apart
// from a zero one and from TODAY/NOW.
ValueArea BlankDefaultArea();
bool AreaIsBlank(const ValueArea& area);

// The field names of an index's `fields` (names joined by ';'); empty pieces are no names.
std::vector<std::string> SplitIndexFields(const std::string& fields);

}  // namespace orvanta::engine
