#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/table_definition.h"

namespace orvanta::engine::paradox {

// Writes the Paradox tables of a WriteTables() call (all of them are Paradox formats).
// With `write` false, everything is checked and built in memory and nothing is written.
void WriteParadoxTables(const std::string& directory, const std::vector<const TableData*>& tables, bool write = true);

// CheckTableWrite for a Paradox definition.
std::unique_ptr<RecordChecker> MakeRecordChecker(const std::string& directory, const TableDefinition& definition);

}  // namespace orvanta::engine::paradox
