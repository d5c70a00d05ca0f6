#pragma once
// Referential integrity as the tables store it (Paradox .VAL links, dBASE level-7 links),
// enforced for one change to one table before it is written:
//   - a dependent's link fields must match a record of its master, or all be blank;
//   - a master record with dependents cannot be deleted, nor its linking fields changed, while
//     the link's rule for that is Restrict.
// Cascading a master's change to its dependents needs every table changed in one journaled
// change; until the drivers change records in place that cannot be done as one, so a Cascade
// rule with dependents present refuses the change too, saying why.
#include <string>

#include "engine/file_source.h"
#include "engine/table_edit.h"
#include "engine/table_file.h"

namespace orvanta::engine {

// Throws Invalid with the refusal. `before` is the record as stored (Update, Delete), `after`
// the new values (Insert, Update). Linked tables are found in `source` by the file-name part of
// the link's table path.
void CheckLinks(const std::shared_ptr<const FileSource>& source, TableFile& file, EditKind kind, const Record* before,
                const Record* after);

}  // namespace orvanta::engine
