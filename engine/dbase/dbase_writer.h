#pragma once
#include <string>
#include <vector>

#include "engine/table_definition.h"

namespace orvanta::engine::dbase {

// Writes the dBASE tables of a WriteTables() call (all of them are dBASE formats).
void WriteDbaseTables(const std::string& directory, const std::vector<const TableData*>& tables);

}  // namespace orvanta::engine::dbase
