#pragma once
// Changing the records of an existing table safely.
//
// A change is made by building the table's data files anew (the records after the change, every
// index rebuilt by the writers) in a staging folder beside the table, then swapping them in under a
// journal: the journal names every file to move and is written and flushed before the first move,
// and removed after the last. A crash before the journal is complete leaves the old files untouched
// (the staging folder is cleared on the next open); a crash after it is rolled forward on the next
// open. The table is therefore always either before or after the change, never between.
// Files that do not depend on the records (.VAL, level-7 properties inside the header) are kept.
#include <string>

#include "engine/table_file.h"

namespace orvanta::engine {

// Completes or discards an interrupted change of `tableName` in `directory`. Called before a
// table is opened; cheap when there is nothing to do.
void RecoverInterruptedChange(const std::string& directory, const std::string& tableName);

// Why the table cannot be changed safely; empty when it can.
std::string EditRefusal(TableFile& file);

enum class EditKind { Update, Insert, Delete };

// Applies one change to `file`'s table (row as in TableFile::readRow; ignored for Insert), after
// checking required fields, minimum and maximum, and key uniqueness: a refused change throws
// Invalid naming the field and the rule, and writes nothing. After it returns, `file` is stale:
// reopen the table.
void ApplyChange(TableFile& file, EditKind kind, std::uint64_t row, const Record& values);

}  // namespace orvanta::engine
