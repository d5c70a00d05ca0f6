#pragma once
// Referential integrity links in a sync (table_sync.h): B's table gets A's links, and the other
// table of each link in B gets the other end in the same change.
//
// A Paradox link lives in both tables' .VAL files: the dependent's holds the link (its fields
// and the master's), the master's lists its dependents. Synchronising table T rewrites T's .VAL
// with A's links of T (field numbers as B's tables have them, fields paired by name) and the
// .VAL of every other table of B whose links to T change (added, removed, changed, or only
// renumbered because T's fields moved). Those tables keep their own checks and other links.
//
// Order: a link is written by the sync of whichever of its tables comes first and finds the
// other one in B able to hold its end. A dependent whose master is missing in B (or lacks the
// link's fields, a key, the field types) is refused: its master goes first, and a run orders
// masters before their dependents (OrderTablesForLinks). A master whose dependent cannot hold the
// link yet (missing, lacking fields or the maintained index over them) is written without it,
// and the plan says the link is left for the dependent's sync, which then writes both ends.
//
// Records: every record of the dependent must match a master record (after T's values are
// converted) or have all its link fields blank; any that does not refuses the sync, listed.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/dbase/dbf_file.h"
#include "engine/paradox/val_writer.h"
#include "engine/model/table_definition.h"
#include "engine/model/table_file.h"

namespace orvanta::engine {

struct TableSyncPlan;

// Another table of B whose .VAL changes with the synchronised table.
struct SyncLinkedTable {
    std::string tableName;  // as B stores it
    std::vector<CheckSpec> checks;  // its own, kept
    std::vector<paradox::build::ValLink> childLinks, masterLinks;  // all of its links after the change
    // Its table file and .VAL as planned (size and modification time, -1 when missing): the write
    // refuses a table that changed since.
    std::int64_t dbSize = -1, dbMtimeNs = -1, valSize = -1, valMtimeNs = -1;
};

// A dBASE 7 table of B at the other end of a link that changes: its header's integrity entries
// are replaced; its records, memos and index stay byte for byte.
struct SyncDbaseHeaderChange {
    std::string tableName;                // as B stores it
    std::vector<IntegrityEntry> entries;  // all of its links after the change, in order
    // Its table file as planned: the write refuses a table that changed since.
    std::int64_t size = -1, mtimeNs = -1;
};

struct SyncLinkPlan {
    bool writeVal = false;  // the table's .VAL is built here (it has links after the change)
    std::vector<paradox::build::ValLink> childLinks, masterLinks;  // the table's own, in its new numbering
    std::vector<SyncLinkedTable> others;
    std::vector<std::string> deferred;  // links left for the other table's sync, one line each
    std::vector<SyncDbaseHeaderChange> dbaseOthers;
};

// The header of the dBASE 7 table `tableName` of `source` with its integrity entries replaced by
// `entries`, as WriteDbaseHeaderChange writes it; `header` receives the old header as read.
// Throws EngineError naming the file for a header it cannot rebuild.
Bytes DbaseHeaderWithEntries(const FileSource& source, const std::string& tableName,
                             const std::vector<IntegrityEntry>& entries, dbase::DbfHeader& header);

// The .DBF of `change.tableName` in `directory`, written into `staging` with the integrity entries
// of its header replaced: the properties block is rebuilt with its validity checks and custom
// properties as they were; the records follow as they are. Throws EngineError for a header it
// cannot rebuild (a properties block whose parts overlap, a header past 64 KiB).
void WriteDbaseHeaderChange(const std::string& directory, const std::string& staging,
                            const SyncDbaseHeaderChange& change);

// Plans the links of `plan` (made by PlanTableSync from A's table `a` and B's `b`, nullptr when
// it is created in `directoryB`): adds the link lines to plan.changes, refuses the table
// (plan.refusedWhy or record refusals) when a link cannot be kept, and fills plan.links. Does
// nothing for tables without links on either side.
void PlanSyncLinks(TableFile& a, TableFile* b, const std::string& directoryB, TableSyncPlan& plan);

// `tables` (names in the database `databaseA`) reordered so that each comes after the masters
// its links in A point at among them; otherwise as given (a cycle keeps the given order).
std::vector<std::string> OrderTablesForLinks(const std::string& databaseA, const std::vector<std::string>& tables);

// Size and modification time (ns) of `path`; false when it does not exist.
bool FileStamp(const std::string& path, std::int64_t& size, std::int64_t& mtimeNs);

}  // namespace orvanta::engine
