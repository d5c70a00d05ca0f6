#pragma once
// Changing the records of a dBASE table in place, as dBASE changes them (formats/dbase.md §6):
//  - insert appends the record (then the 0x1A end mark) and inserts its key into every tag of
//    the production .MDX;
//  - update rewrites the record where it lies and moves the keys of every tag whose key changed;
//  - delete sets the deletion flag (the record stays recallable, with its keys in every tag whose
//    FOR clause still admits it); recall clears it;
//  - a tag holds the records its FOR clause admits; a unique tag the first of each key;
//  - a changed memo is written over its old blocks when it fits in them, else at the .DBT's next
//    free block (whose header is moved on); other memos are not touched;
//  - the header gets the record count, the last-update date and (level 7) the next
//    autoincrement values; nothing else in any file changes.
// Every read and write goes through a PageStore (the change's Pager), so nothing reaches the
// files before the change commits. Memory is bounded by the pages touched.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/dbase/page_store.h"
#include "engine/model/table_file.h"

namespace orvanta::engine {
class Pager;
class RecordEditor;
}  // namespace orvanta::engine

namespace orvanta::engine::dbase {

struct DbaseFiles {
    std::string dbf;                  // stored names
    std::optional<std::string> dbt;   // the memo file, when the table has memo fields
    std::optional<std::string> mdx;   // the production index, when the header flags one
};

// The companions `files` of table `dbfName` in `source` (stored names). Throws NotFound for a
// production index or memo file the header needs but the directory lacks.
DbaseFiles FindDbaseFiles(const FileSource& source, const std::string& dbfName);

class DbaseChange {
public:
    // Reads the table header and the index and memo headers. Throws Unsupported or ReadOnly,
    // naming the file and the reason, for a table this engine cannot change safely (encrypted, a
    // pending transaction, a tag whose key or FOR clause it cannot evaluate).
    DbaseChange(PageStore& store, DbaseFiles files);
    ~DbaseChange();

    // `recno` is the 0-based physical record number; `values` as TableFile::readRow gives them.
    // A refused change (a value its field cannot hold) throws Invalid; the caller then drops the
    // whole change.
    void update(std::uint64_t recno, const Record& values);
    std::uint64_t insert(const Record& values);  // returns the new record's number
    void remove(std::uint64_t recno);
    void recall(std::uint64_t recno);

    // Writes the header fields, index nodes and memo header the change needs.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The editor of one change of `pager` (record_editor.h) for the table whose files are `files` in
// `source`: it attaches them to the pager (the table file locked) and changes them through it.
// `recordOf` gives the physical record number (0-based) of a row as TableFile::readRow numbers
// them, nullopt for a row that does not exist.
std::unique_ptr<RecordEditor> MakeDbaseEditor(Pager& pager, const FileSource& source, const DbaseFiles& files,
                                              std::function<std::optional<std::uint64_t>(std::uint64_t)> recordOf);

}  // namespace orvanta::engine::dbase
