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
//
// The common edit takes a shorter way: an update that changes only fields no other file or
// record depends on (no key, index, link, BLOb or autoincrement field; an index with a key or
// filter expression counts as depending on every field) rewrites just that record's bytes where
// they lie. An undo journal (`<table>.oju`: file name, offset, old and new bytes, checksum) is
// flushed before the write and removed after it; on the next open a whole journal puts the old
// bytes back and a torn one is dropped, as the table was not yet touched. The header is left
// alone (the dBASE last-update date keeps the date of the last rebuild). Drivers that cannot
// locate or encode a record (TableFile::rowLocation / encodeRecord) always take the rebuild.
#include <string>

#include "engine/table_file.h"

namespace orvanta::engine {

// Completes, undoes or discards an interrupted change of `tableName` in `directory`. Called before a
// table is opened; cheap when there is nothing to do.
void RecoverInterruptedChange(const std::string& directory, const std::string& tableName);
// Whether `source`'s listing shows leftovers of an interrupted change of `tableName` (no I/O).
bool HasInterruptedChange(const FileSource& source, const std::string& tableName);

// Why the table cannot be changed safely; empty when it can.
std::string EditRefusal(TableFile& file);

enum class EditKind { Update, Insert, Delete };

// Applies one change to `file`'s table (row as in TableFile::readRow; ignored for Insert), after
// checking required fields, minimum and maximum, and key uniqueness: a refused change throws
// Invalid naming the field and the rule, and writes nothing. After it returns, `file` is stale:
// reopen the table.
void ApplyChange(TableFile& file, EditKind kind, std::uint64_t row, const Record& values);

}  // namespace orvanta::engine
