#pragma once
#include <string>
#include <vector>

#include "engine/table_definition.h"

namespace orvanta::engine::paradox {

// Writes the Paradox tables of a WriteTables() call (all of them are Paradox formats).
void WriteParadoxTables(const std::string& directory, const std::vector<const TableData*>& tables);

}  // namespace orvanta::engine::paradox
