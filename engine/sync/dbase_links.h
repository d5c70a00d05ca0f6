#pragma once
// The links of a dBASE 7 table in a sync (sync_links.h).
#include <string>

#include "engine/model/table_file.h"
#include "engine/sync/sync_plan.h"

namespace orvanta::engine {

// dBASE 7 keeps each link as an entry in both tables' headers, naming the other table and a tag
// of each table, whose keys are the linked fields. The table gets A's entries. A link added,
// removed or changed also changes the entry in the header of its other table in B: that table's
// header is rebuilt with its other properties as they were, and its records, memos and index stay
// byte for byte. A table whose links stay as they are keeps its entries, and then its link fields
// must stay as they are too (the other table's records point at their values).
void PlanDbaseLinks(TableFile& a, TableFile* b, const std::string& directoryB, TableSyncPlan& plan);

}  // namespace orvanta::engine
