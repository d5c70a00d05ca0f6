#pragma once
// The links of a Paradox table in a sync (sync_links.h).
//
// A Paradox link lives in both tables' .VAL files: the dependent's holds the link (its fields
// and the master's), the master's lists its dependents. Synchronising table T rewrites T's .VAL
// with A's links of T (field numbers as B's tables have them, fields paired by name) and the
// .VAL of every other table of B whose links to T change (added, removed, changed, or only
// renumbered because T's fields moved). Those tables keep their own checks and other links.
#include <string>

#include "engine/model/table_file.h"
#include "engine/sync/sync_plan.h"

namespace orvanta::engine {

// PlanSyncLinks for a table that A and B hold as Paradox tables.
void PlanParadoxLinks(TableFile& a, TableFile* b, const std::string& directoryB, TableSyncPlan& plan);

}  // namespace orvanta::engine
