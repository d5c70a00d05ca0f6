#pragma once
// The one door to the drivers: a table is opened by the driver of its format (Paradox, dBASE, or
// the structure snapshot it was listed from), and tables are written by their format's writer.
// Everything above the drivers opens and writes tables through here.
#include <memory>
#include <string>
#include <vector>

#include "engine/model/table_definition.h"
#include "engine/model/table_file.h"
#include "engine/storage/file_source.h"

namespace orvanta::engine {

// Opens `tableName` (a file name with extension, any letter case) from `source`: ".db" with the
// Paradox driver, ".dbf" with the dBASE driver. Throws NotFound "Table does not exist: <path>".
std::unique_ptr<TableFile> OpenTableFile(std::shared_ptr<const FileSource> source, const std::string& tableName);

// A checker for a table of `definition` written into `directory` (which only names the table in
// messages; nothing is created there). Throws Invalid, as WriteTables would, for a definition the
// format cannot hold. Referential integrity links are left to the caller: each needs the table
// at its other end.
std::unique_ptr<RecordChecker> CheckTableWrite(const std::string& directory, const TableDefinition& definition);

// Writes every table of `tables` into `directory` (created when missing), with all companion
// files. Referential integrity links are resolved within the set: both ends' .VAL files (or
// level-7 properties) are written from them. Existing files of those tables are replaced.
// Throws Invalid for a definition the format cannot hold or a record it refuses (naming the table
// and the problem); the directory is then as it was: every file is written under a temporary name
// and renamed only once every table of the format is complete (a call mixing Paradox and dBASE
// tables completes the Paradox ones first). Records are taken one at a time and sorted in runs
// spilled into the directory, so memory does not grow with the table.
void WriteTables(const std::string& directory, const std::vector<TableData>& tables);

}  // namespace orvanta::engine
