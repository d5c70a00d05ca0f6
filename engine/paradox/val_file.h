#pragma once
// The .VAL file: validity checks and both ends of referential integrity links.
#include <string>

#include "engine/storage/file_source.h"
#include "engine/paradox/layouts.h"
#include "engine/model/table_schema.h"

namespace orvanta::engine::paradox {

// Fills schema.checks and schema.constraints from the table's .VAL, if there is one. A .VAL that
// belongs to an older state of the table (its byte 0 differs from the table's change counter) is
// ignored, and schema.notices gets OutOfDateValNotice. Throws Damaged naming the .VAL when its
// offsets, counts or field numbers are wrong.
void ReadValFile(const FileSource& source, const FileHeader& table, TableSchema& schema);

// The same from the bytes of a .VAL (path for messages); exposed for tests and fuzzing. False
// when the file belongs to an older state of the table (nothing is read then).
bool ParseValFile(ByteSpan data, const std::string& path, const FileHeader& table, TableSchema& schema);

// "Validity check file is out of date and was ignored: <path>"
std::string OutOfDateValNotice(const std::string& valPath);

}  // namespace orvanta::engine::paradox
