#pragma once
// Changing the records of an existing table safely.
//
// A driver with a record editor (record_editor.h; Paradox) changes records in place: the pages a
// change needs are written through a Pager (pager.h) under a rollback journal that the next open
// plays back after a crash, so the table is always either before or after the change, and every
// byte the change does not need stays as it was.
//
// A driver without one rebuilds the table's data files (the records after the change, every
// index rebuilt by the writers) in a staging folder beside the table and swaps them in under a
// journal naming every file to move: a crash before the journal is complete leaves the old files
// (the staging folder is cleared on the next open); a crash after it is rolled forward. Files that
// do not depend on the records (.VAL, level-7 properties inside the header) are kept. Its updates
// of fields no other file or record depends on are written where the record lies instead, under
// an undo journal (`<table>.oju`) that the next open puts back when whole and drops when torn.
#include <string>

#include "engine/table_file.h"

namespace orvanta::engine {

// Completes, undoes or discards an interrupted change of `tableName` in `directory`. Called before a
// table is opened; cheap when there is nothing to do.
void RecoverInterruptedChange(const std::string& directory, const std::string& tableName);
// Whether `source`'s listing shows leftovers of an interrupted change of `tableName` (no I/O).
bool HasInterruptedChange(const FileSource& source, const std::string& tableName);

class Pager;

// Why the table cannot be changed safely; empty when it can. `lockedByCaller`: the caller's own
// change holds the table's lock (it is not another program's); `callerChange`: that change, which
// the check then probes the table's editor through (a second change of this process would find the
// table locked by the first).
std::string EditRefusal(TableFile& file, bool lockedByCaller = false, Pager* callerChange = nullptr);

enum class EditKind { Update, Insert, Delete };

// Applies one change to `file`'s table (row as in TableFile::readRow; ignored for Insert), after
// checking required fields, minimum and maximum, and key uniqueness: a refused change throws
// Invalid naming the field and the rule, and writes nothing. After it returns, `file` is stale:
// reopen the table.
// `pager`: a change the caller opened with the table file attached and locked (to read the
// record under the lock before changing it); the change is made and committed in it. Without
// one, ApplyChange takes the lock itself.
void ApplyChange(TableFile& file, EditKind kind, std::uint64_t row, const Record& values, Pager* pager = nullptr);

// The same change made through the driver's editor in `pager`, which must hold the table file's
// lock, without committing: the caller commits once the changes of every table it spans are in
// (a cascade across linked tables is then one journaled change). `file` must read through the
// pager when earlier changes of it touched this table. Throws ReadOnly when the driver cannot
// change records in place.
void ApplyInPlace(TableFile& file, EditKind kind, std::uint64_t row, const Record& values, Pager& pager);

}  // namespace orvanta::engine
