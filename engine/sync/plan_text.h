#pragma once
// A sync plan in words: the lines it shows people, and the texts of fields, indexes and checks
// those lines are made of.
#include <string>
#include <vector>

#include "engine/base/field_types.h"
#include "engine/model/table_definition.h"
#include "engine/sync/sync_plan.h"

namespace orvanta::engine {

// "Paradox 7", "dBASE IV", ...
std::string TableFormatName(TableFormat format);

// The plan as lines for people: the changes, the records, the data loss and the refusals
// (each refused record tab-separated: table, record, field, rule, value), indented by two.
std::vector<std::string> SyncPlanLines(const TableSyncPlan& plan);

// A field's type and size as the format writes them ("A40", "N8.2").
std::string FieldText(const FieldSpec& field, bool paradox);
// An index's fields or expression and its options ("CustNo; Ref, case-insensitive").
std::string IndexText(const IndexSpec& index);
// An index's name; an unnamed one by its first field (or its expression).
std::string IndexName(const IndexSpec& index);
// A check's rules with its values as `type` shows them; "none" for a check without any.
std::string CheckText(const CheckSpec& check, FieldType type);

}  // namespace orvanta::engine
