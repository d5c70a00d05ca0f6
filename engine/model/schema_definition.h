#pragma once
// The one place where the schema a driver reads (TableSchema) becomes the definition the writers
// take (TableDefinition): a table rebuilt by an edit, and the structure a sync gives B's table.
#include <optional>
#include <vector>

#include "engine/model/table_definition.h"
#include "engine/model/table_file.h"

namespace orvanta::engine {

// The writers' format for a table as its driver describes it; nullopt when they cannot make it.
std::optional<TableFormat> WritableFormatOf(const TableSchema& schema);
// What the writers need to rebuild `file`'s record-dependent files: its fields, key and indexes
// (checks and links are not included).
TableDefinition StructureDefinitionOf(TableFile& file, TableFormat format);
// The validity checks of `schema` as the writers take them (a check of a field the table does
// not have is left out).
std::vector<CheckSpec> CheckSpecsOf(const TableSchema& schema);

}  // namespace orvanta::engine
