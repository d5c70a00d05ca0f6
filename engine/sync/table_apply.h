#pragma once
// Writing the sync of one table as one change that a kill leaves before or after.
#include <string>

#include "engine/sync/sync_plan.h"

namespace orvanta::engine {

// Writes `plan` (not refused; any loss accepted by the caller) into `directoryB`, with B's table
// file, and the other tables of its links, locked against other writers: one journaled change
// over all of their files. Throws EngineError (Locked when another program holds a table, Invalid
// when a table changed since it was planned); nothing is changed then.
void ApplyTableSync(const std::string& directoryB, const TableSyncPlan& plan);

}  // namespace orvanta::engine
