#pragma once
// Index files of a Paradox table: the primary .PX and the secondary .Xnn/.XGn headers.
#include <string>
#include <vector>

#include "engine/storage/file_source.h"
#include "engine/paradox/layouts.h"
#include "engine/model/table_schema.h"

namespace orvanta::engine::paradox {

// "<base>.<ext>" with the extension in the letter case of the table's own extension
// (orders.db -> orders.px, C.DB -> C.PX); used to name a companion that does not exist.
std::string CompanionName(const std::string& tableName, const std::string& upperExt);

struct PrimaryIndexState {
    std::string fileName;        // stored name, or the expected name when missing
    std::string readOnlyReason;  // empty when the .PX is there and matches the table
};
// Looks at the .PX of a keyed table: present, and its key fields equal the table's first fields.
PrimaryIndexState CheckPrimaryIndex(const FileSource& source, const FileHeader& table);

// The secondary indexes of the table from the headers of its .Xnn and .XGn files, sorted by file
// name without regard to case. A header that cannot be read is an error naming that file.
std::vector<IndexDef> ReadSecondaryIndexes(const FileSource& source, const FileHeader& table);

}  // namespace orvanta::engine::paradox
