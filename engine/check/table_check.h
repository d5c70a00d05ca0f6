#pragma once
// Checking a table for damage without writing anything: its header against its file, the primary
// index and every secondary index or tag against the records, memo pointers against the memo
// file, the validity check file against the table, referential integrity links against the
// master's records, and every record's values against their types.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/check/problem_list.h"
#include "engine/storage/file_source.h"

namespace orvanta::engine::check {

enum class TableStatus { Ok, Problems, Unreadable };

struct TableReport {
    std::string table;  // stored name
    TableStatus status = TableStatus::Ok;
    std::vector<Problem> problems;
    // Unreadable only: the check could not look at the table at all for a reason that is not damage
    // (a file the system refuses to read), rather than a header that contradicts its format.
    bool couldNotRun = false;
};

// "ok", "problems", "unreadable"
const char* StatusName(TableStatus status);

// Checks one table (a .DB or .DBF stored in `source`). Reads every byte of the table's files once
// or about once; memory stays bounded by spilling sorts into `spillDirectory` (empty: the
// system's temporary directory). Never throws for damage: it becomes a problem.
TableReport CheckTable(const std::shared_ptr<const FileSource>& source, const std::string& storedName,
                       const std::string& spillDirectory = {});

// Whether a reason a table is read-only for (TableSchema::readOnlyReason, an editor's refusal) is
// damage a check lists and a repair may mend, rather than the table's kind or its use by others.
bool IsDamageReason(const std::string& reason);

}  // namespace orvanta::engine::check
