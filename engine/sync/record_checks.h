#pragma once
// The pass of a sync's plan over B's records: each carried into the target's fields and checked
// as the write would check it.
#include <optional>
#include <vector>

#include "engine/model/table_definition.h"
#include "engine/model/table_file.h"
#include "engine/sync/sync_plan.h"

namespace orvanta::engine {

// Carries every record of `b` into `target` (`pairOf`: B's field of each target field;
// `defaults`: the values of new fields; `types`: the target fields' logical types) and adds to
// `plan` the records counted and affected, the losses, and the records refused: by `writable`
// (what the writer cannot hold), by A's validity checks, and duplicate or blank keys of A's key
// and unique indexes. Refusals are listed in record order.
void CheckRecords(TableFile& b, const TableDefinition& target, const std::vector<std::optional<std::size_t>>& pairOf,
                  const std::vector<std::optional<Value>>& defaults, const std::vector<FieldType>& types,
                  RecordChecker& writable, TableSyncPlan& plan);

}  // namespace orvanta::engine
