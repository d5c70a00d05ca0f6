#pragma once
// Planning the sync of one table (sync_plan.h): checked in full before anything is written.
#include <string>

#include "engine/model/table_file.h"
#include "engine/sync/sync_plan.h"

namespace orvanta::engine {

// Plans B's table `b` (nullptr when the table is only in A) after A's table `a`. Reads every
// record of B (and of the other tables of its links). `directoryB`: B's directory, needed for a
// table only in A with links (else taken from `b`). Throws EngineError when a table cannot be read.
TableSyncPlan PlanTableSync(TableFile& a, TableFile* b, const std::string& directoryB = {}, SyncOptions options = {});

// PlanTableSync on the tables named `tableA` in the database registered (or aliased) as
// `databaseA` and `tableB` in `databaseB` (empty: the table is only in A), each opened as a Table
// (so an interrupted change is completed or discarded first) and closed again before it returns.
TableSyncPlan PlanTableSyncOf(const std::string& databaseA, const std::string& tableA, const std::string& databaseB,
                              const std::string& tableB, SyncOptions options = {});

}  // namespace orvanta::engine
