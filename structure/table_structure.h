#pragma once
// One table's structure as plain records, read through the engine, and the fixed text forms every
// display and comparison uses.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/access/table.h"

namespace orvanta::structure {

enum class PrimaryKey { None, Yes, No };

// Type families used by the renderers.
bool IsIntegerFamily(std::uint16_t type);   // Smallint, Integer, Word, AutoInc
bool IsCurrency(std::uint16_t type);        // Currency
bool IsFloatFamily(std::uint16_t type);     // Float, Currency
bool IsDateTimeFamily(std::uint16_t type);  // Date, Time, DateTime

struct FieldInfo {
    std::string name;
    std::uint16_t type = 0;   // 0..21
    std::uint16_t size = 0;
    bool required = false;
    int position = 0;         // 0-based
    bool keyField = false;
    PrimaryKey primaryKey = PrimaryKey::None;
    double minValue = 0;      // int32 for the integer family, double for currency / float
    double maxValue = 0;
    // dBASE N and F fields: the width and decimals the table declares (0 elsewhere), which a
    // Float or Smallint type alone does not show.
    std::uint16_t width = 0;
    std::uint8_t decimals = 0;
};

struct IndexInfo {
    std::string name;
    std::string fields;       // "A;B", empty for an expression index
    std::uint16_t options = 0;
    std::string expression;   // dBASE: the key expression of an expression tag
    std::string forClause;    // dBASE: the tag's FOR clause, empty when it has none
};

struct RefIntInfo {
    std::string name;
    std::int32_t kind = 0;
    std::string otherTablePath;
    std::int32_t modifyRule = 0;
    std::int32_t deleteRule = 0;
    std::uint16_t fieldCount = 0;
    std::array<std::uint16_t, 16> thisFields{};
    std::array<std::uint16_t, 16> otherFields{};
};

struct ValCheckInfo {
    std::uint16_t fieldNumber = 0;  // 1-based
    bool required = false;
    bool hasMinimum = false, hasMaximum = false, hasDefault = false;
    std::array<std::uint8_t, 256> minimum{}, maximum{}, defaultValue{};
};

struct TableStructure {
    std::string databaseName;
    std::string tableName;
    std::vector<FieldInfo> fields;
    std::vector<IndexInfo> indices;
    std::vector<RefIntInfo> constraints;
    std::vector<ValCheckInfo> checks;
    // What the user must be told about how the table was read (an out-of-date validity check
    // file that was ignored, ...), one sentence each.
    std::vector<std::string> notices;
};

// Opens `table` on the named table (close, set names, refresh index definitions, open) and reads
// it. The table stays open. Engine failures propagate; a check or constraint naming a field
// outside the field list is an error.
TableStructure ReadTableStructure(const std::string& databaseName, const std::string& tableName,
                                  engine::Table& table);

std::string FieldTypeName(std::uint16_t type);  // "Unknown" .. "TypedBinary"; outside 0..21: "Type N"
std::string RefIntKindText(std::int32_t kind);
std::string RefIntRuleText(std::int32_t rule);
// Name of the field at (first entry - 1) in the open table.
std::string FirstFieldName(const std::array<std::uint16_t, 16>& fieldNumbers, engine::Table& openTable);
// Names the first field of a constraint's other table: closes `other`, opens it on
// (databaseName, FileNamePart(otherTablePath)), names the field, closes it again.
std::string OtherFirstFieldName(const RefIntInfo& constraint, const std::string& databaseName, engine::Table& other);
std::string ByteDumpText(const std::array<std::uint8_t, 256>& bytes);
std::string MinValueText(const FieldInfo& field);
std::string MaxValueText(const FieldInfo& field);
// What both use, with the decimal separator given (they pass the locale's).
std::string LimitValueText(std::uint16_t type, double value, const std::string& decimalSeparator);
std::string DefaultValueText(engine::Table& openTable, int position, const std::string& dumpText);
// Index option words in the standard order; withExpression adds " Expression".
std::string IndexOptionText(std::uint16_t options, bool withExpression = false);
// The declared width of a dBASE number field, with its decimals when it has any ("9.3", "5");
// empty for other fields.
std::string DeclaredSizeText(const FieldInfo& field);
// What a dBASE tag is built on beyond its fields: the key expression of an expression tag and
// the FOR clause, as dBASE writes them ("UPPER(NAME) FOR .NOT. DELETED()"); empty for others.
std::string IndexExpressionText(const IndexInfo& index);

}  // namespace orvanta::structure
