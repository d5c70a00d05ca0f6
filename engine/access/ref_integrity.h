#pragma once
// Referential integrity as the tables store it (Paradox .VAL links, dBASE level-7 links),
// enforced for one change to one table before it is written:
//   - a dependent's link fields must match a record of its master, or all be blank;
//   - a master record with dependents cannot be deleted, nor its linking fields changed, while
//     the link's rule for that is Restrict.
// A master record whose link rule is Cascade carries its change to its dependents: deleted with
// it, or their linking fields changed with its own; every table reached is changed in one
// journaled change (ApplyLinkedChange), all or nothing.
#include <string>

#include "engine/storage/pager.h"

#include "engine/storage/file_source.h"
#include "engine/access/table_edit.h"
#include "engine/model/table_file.h"

namespace orvanta::engine {

// Makes one change to `file`'s table with every cascade its links call for, as one change: in
// `pager` when given (holding `file`'s lock; committed here), else in its own. A change that would
// break a link throws Invalid with the refusal and writes nothing. `before`: the record as stored
// (Update, Delete); `after`: the new values (Insert, Update). Linked tables are found in `source`
// by the file-name part of the link's table path.
void ApplyLinkedChange(const std::shared_ptr<const FileSource>& source, TableFile& file, EditKind kind,
                       std::uint64_t row, const Record* before, const Record* after, Pager* pager = nullptr);

}  // namespace orvanta::engine
