#pragma once
// Changing a Paradox table's records in place through a Pager: the .DB data blocks and their
// chain, the .PX B-tree, every maintained secondary index (.Xnn/.Ynn, .XGn/.YGn) and the .MB.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/file_source.h"
#include "engine/paradox/collation.h"
#include "engine/paradox/layouts.h"
#include "engine/model/record_editor.h"

namespace orvanta::engine::paradox {

struct EditIndex {
    std::string xName, yName;            // stored names
    FileHeader x;                        // the X file's header as read at open
    std::vector<std::size_t> dbFields;   // the indexed .DB fields, 0-based
    std::vector<bool> descending;        // per indexed field
    bool caseInsensitive = false;
    bool unique = false;
    std::string name;                    // for messages
};

struct EditContext {
    const TableFile* table = nullptr;
    const FileHeader* header = nullptr;  // the .DB header as read at open
    std::string codePage;                // iconv name for encoding text
    std::string pxName;                  // keyed tables
    std::string mbName;                  // empty when there is no .MB
    std::vector<EditIndex> indexes;      // maintained ones only; the others are left as they are
    // Row (as in readRow) -> (data block, record index in it).
    std::function<std::pair<std::uint16_t, std::uint32_t>(std::uint64_t)> locate;
};

// The order the editor keeps a keyed table's records in (its primary key), and an index's
// entries in: the indexed fields, then (`withPrimaryKey`) the record's primary key for ties.
KeyComparer PrimaryKeyOrder(const FileHeader& table);
KeyComparer IndexOrder(const FileHeader& table, const EditIndex& index, bool withPrimaryKey);

std::unique_ptr<RecordEditor> MakeParadoxEditor(Pager& pager, EditContext context);

// Why the table's files cannot be changed in place (empty when they can): read from the headers
// at open, so the table opens read-only with this reason.
std::string ParadoxEditRefusal(const FileSource& source, const FileHeader& table, std::vector<EditIndex>* maintained,
                               std::string* mbName);

// What a maintained secondary index (the X file `xName`, whose header `x` was read) indexes, in
// `ix`; a reason when its files do not match the table `table` or its Y file is missing.
std::string DescribeMaintainedIndex(const FileSource& source, const FileHeader& table, const std::string& xName,
                                    FileHeader x, EditIndex& ix);

}  // namespace orvanta::engine::paradox
