#pragma once
// The entries of a Paradox secondary index: their fields, their bytes for a record, and an index
// gathering them in a sort.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/paradox/px_orderings.h"

namespace orvanta::engine::paradox::build {

// The fields of an entry of index `p`: its own, then the primary key and the block number, or
// where an unkeyed table has none, the record's position.
std::vector<FileField> IndexEntryFields(const Prepared& t, const IndexPlan& p);

// The entry of index `p` for `record`: its index fields, then the key and the 1-based data block
// (keyed tables) or the record's number, block and place in the block.
void MakeEntry(const Prepared& t, const IndexPlan& p, const std::uint8_t* record, std::uint64_t recNo,
               std::uint64_t block, std::uint32_t place, std::uint8_t* entry);

// A secondary index while its entries are gathered.
struct IndexBuild {
    const IndexPlan* plan = nullptr;
    std::vector<FileField> fields;
    std::unique_ptr<EntryOrdering> order;
    std::unique_ptr<SpillSorter> entries;
};

// An index of `t` ready to gather its entries in a sort of `memory` bytes spilled into `directory`.
IndexBuild StartIndex(const Prepared& t, const IndexPlan& p, const std::string& directory, std::size_t memory);

}  // namespace orvanta::engine::paradox::build
