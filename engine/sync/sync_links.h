#pragma once
// Referential integrity links in a sync (sync_plan.h): B's table gets A's links, and the other
// table of each link in B gets the other end in the same change.
//
// A Paradox link lives in both tables' .VAL files (paradox_links.h); a dBASE 7 link in both
// tables' headers (dbase_links.h).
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
#include <string>
#include <vector>

#include "engine/model/table_file.h"
#include "engine/sync/sync_plan.h"

namespace orvanta::engine {

// Plans the links of `plan` (made by PlanTableSync from A's table `a` and B's `b`, nullptr when
// it is created in `directoryB`): adds the link lines to plan.changes, refuses the table
// (plan.refusedWhy or record refusals) when a link cannot be kept, and fills plan.links. Does
// nothing for tables without links on either side.
void PlanSyncLinks(TableFile& a, TableFile* b, const std::string& directoryB, TableSyncPlan& plan);

// `tables` (names in the database `databaseA`) reordered so that each comes after the masters
// its links in A point at among them; otherwise as given (a cycle keeps the given order).
std::vector<std::string> OrderTablesForLinks(const std::string& databaseA, const std::vector<std::string>& tables);

}  // namespace orvanta::engine
