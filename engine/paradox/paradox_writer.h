#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/table_definition.h"

namespace orvanta::engine::paradox {

// Writes the Paradox tables of a WriteTables() call (all of them are Paradox formats).
// With `write` false, everything is checked and encoded and nothing is written into `directory`
// (sorts spill to the system's temporary directory).
void WriteParadoxTables(const std::string& directory, const std::vector<const TableData*>& tables, bool write = true);

// Bytes each sort of the writer and the checker may hold before it spills to a temporary file
// (16 MiB); returns the previous value. Tests make it small to spill small tables.
std::size_t SetSortMemory(std::size_t bytes);

// CheckTableWrite for a Paradox definition.
std::unique_ptr<RecordChecker> MakeRecordChecker(const std::string& directory, const TableDefinition& definition);

}  // namespace orvanta::engine::paradox
