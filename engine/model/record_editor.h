#pragma once
// Changing a table's records in place, page by page, through a Pager (pager.h): the record's
// block, the index pages on its path, the memo blocks of a changed BLOb, and the header fields the
// format requires. Nothing else in any file is written.
//
// A driver offers an editor through TableFile::editor(). The editor attaches the table's files
// to the pager itself (the table file locked), reads everything it needs through the pager (so
// it sees this change's earlier writes, and those of other editors sharing the pager), and writes
// only through it. The caller commits the pager; several tables' editors may share one pager, so
// that a change spanning several tables is journaled, and undone after a crash, as one.
//
// Values are checked by the caller for the table's rules (required, minimum, maximum); the
// editor checks what only the files can tell: key and unique-index violations (Invalid, worded by
// KeyViolation below) and values a field cannot hold (Invalid naming the field). A refused
// operation writes nothing to the pager.
//
// Rows are numbered as in TableFile::readRow: the table as it stood when the TableFile was
// opened. An update that moves no record (no key change) keeps every row number valid, so
// several such updates may go into one change; after an insert, a delete or a key change the
// numbers no longer hold, and further row operations on the same editor throw Invalid.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/model/table_file.h"

namespace orvanta::engine {

class RecordEditor {
public:
    virtual ~RecordEditor() = default;

    // `values` holds every field. BLOb fields: a Blob value equal to the stored one (as readRow
    // gives it) keeps the stored BLOb untouched; Null empties it; String/Bytes is new content.
    virtual void update(std::uint64_t row, const Record& values) = 0;
    // Autoincrement fields left Null take the table's next number (the counter is never lowered).
    virtual void insert(const Record& values) = 0;
    virtual void erase(std::uint64_t row) = 0;
};

// "Key violation: another record already has CODE = 7 (primary key) in T.DB": `fields` are the
// key's field numbers (0-based), `what` is "primary key" or "index NAME".
EngineError KeyViolation(const TableFile& file, const Record& values, const std::vector<std::size_t>& fields,
                         const std::string& what);

}  // namespace orvanta::engine
