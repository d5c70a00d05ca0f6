#pragma once
// Header bytes of a written .DBF that a change keeps from the table it replaces or changes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/dbase/dbf_file.h"
#include "engine/model/table_definition.h"

namespace orvanta::engine::dbase {

// Gives the freshly written table `name` in `folder` the whole header of `original` (its level-7
// field properties and links, language driver and every other byte), with the rebuild's date,
// record count and production index flag; the records stay the rebuild's.
void KeepOriginalHeader(const std::string& original, const std::string& folder, const std::string& name);

// The next autoincrement value of field `field` (0-based) in the level-7 header of the table file
// at `path`; 0 when the file is too short to hold it.
std::uint32_t AutoIncrementNextOf(const std::string& path, std::size_t field);
// Raises that value in the freshly written table `rebuilt` to `value` when it is lower.
void RaiseAutoIncrementNext(const std::string& rebuilt, std::size_t field, std::uint32_t value);

// The header of the level-7 table `tableName` of `source` with its integrity entries replaced by
// `entries`: the properties block is rebuilt with its validity checks and custom properties as
// they were. `header` receives the old header as read. Throws EngineError naming the file for a
// header it cannot rebuild (not level 7, a properties block whose parts overlap, a header past
// 64 KiB).
Bytes HeaderWithIntegrityEntries(const FileSource& source, const std::string& tableName,
                                 const std::vector<IntegrityEntry>& entries, DbfHeader& header);

// The .DBF of `tableName` in `directory`, written into `staging` with the header
// HeaderWithIntegrityEntries makes; the records and what follows them stay byte for byte.
void WriteWithIntegrityEntries(const std::string& directory, const std::string& staging, const std::string& tableName,
                               const std::vector<IntegrityEntry>& entries);

}  // namespace orvanta::engine::dbase
