#pragma once
// B's values in the fields a sync gives its table: each converted to its new field's type and
// size, kept when it converts exactly, else cut (or rounded) or lost.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/field_types.h"
#include "engine/base/value.h"
#include "engine/model/table_definition.h"
#include "engine/model/table_file.h"

namespace orvanta::engine {

// What became of one value.
struct Converted {
    Value value;
    enum { Kept, Cut, NotConverted } outcome = Kept;
};

// B's record `row` in the target's fields (see TableSyncPlan::sourceFields); the outcome of
// each field's conversion into `outcomes` when given. `nextAuto` numbers new autoincrement fields.
Record CarryRecord(TableFile& b, const Record& row, const TableDefinition& target,
                   const std::vector<std::optional<std::size_t>>& sourceFields,
                   const std::vector<std::optional<Value>>& newFieldValues, std::int64_t& nextAuto,
                   std::vector<int>* outcomes = nullptr);

// The logical type a field of the target would have (for value texts and rules).
FieldType LogicalType(const FieldSpec& f, bool paradox);

// A value as a plan shows it: "(blank)", "(N bytes)", else its text.
std::string ShownValue(const Value& v, FieldType type);

}  // namespace orvanta::engine
