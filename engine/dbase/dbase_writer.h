#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/dbase/field_layout.h"
#include "engine/dbase/tag_key.h"
#include "engine/storage/output_file.h"
#include "engine/model/table_definition.h"

namespace orvanta::engine::dbase {

// Writes the dBASE tables of a WriteTables() call (all of them are dBASE formats): the .DBF, a
// .DBT when the table has memo-like fields, and a production .MDX when it has tags. Files are
// written as the records come, under temporary names in `directory`, and renamed into place only
// when every table of the call is complete: a definition or a record the writer refuses leaves
// the directory as it was. Memory does not grow with the table (index keys spill into files in
// `directory` that are unlinked at once). With `write` false, everything is checked and nothing
// is written.
void WriteDbaseTables(const std::string& directory, const std::vector<const TableData*>& tables, bool write = true);

// CheckTableWrite for a dBASE definition.
std::unique_ptr<RecordChecker> MakeRecordChecker(const std::string& directory, const TableDefinition& definition);

// ---- Shared between the writer's source files (dbase_writer.cpp, mdx_writer.cpp). ----

// One tag to build: the caller has resolved names; the MDX writer evaluates keys itself.
struct TagRequest {
    std::string name;        // 1-10 characters
    std::string expression;  // a field name for a field tag
    bool unique = false;
    bool descending = false;
    std::string forExpression;  // empty: every record
};

struct MdxInput {
    std::string baseName;          // data file name without extension
    std::uint8_t languageDriver = 0;
    std::string codePage;          // of the expressions' texts and the records
    int year = 0, month = 1, day = 1;
    std::vector<FieldLayout> fields;
    std::vector<TagRequest> tags;
    std::string context;           // "<table path>" for messages
    std::size_t pagesPerBlock = 2; // 512-byte pages per index block (1-64)
};

// Builds a production index (version 2, the dBASE IV layout every dBASE reader accepts) from the
// table's records as they are written: each tag's keys go through a SpillSorter in `spillDirectory`
// (empty: the system's temporary directory) with `memoryBytes` shared by all tags.
class MdxWriter {
public:
    // Throws Invalid for an expression it cannot evaluate or a field type that cannot be a key.
    MdxWriter(MdxInput input, const std::string& spillDirectory, std::size_t memoryBytes);
    ~MdxWriter();
    MdxWriter(const MdxWriter&) = delete;
    MdxWriter& operator=(const MdxWriter&) = delete;

    // The next record (raw, flag byte included); record numbers count from 1.
    void add(ByteSpan record);
    // Writes the whole index into `out`, which must be empty.
    void finish(OutputFile& out);

private:
    struct Tag;
    MdxInput in_;
    std::vector<std::unique_ptr<Tag>> tags_;
    std::uint32_t records_ = 0;
};

// The memory the writer gives one table's index keys before they spill to disk (8 MiB unless
// set); tests set a small budget to make the keys of a small table spill in several runs.
std::size_t IndexSortMemory();
void SetIndexSortMemory(std::size_t bytes);

// Puts `value` into `out` (exactly field.width bytes) as a record of the table at `path` (for
// messages) stores it: the encoding the writer uses, for changing one record in place. Memo-type
// fields and a blank autoincrement value are refused (Invalid), as they need the whole table.
void EncodeFieldValue(const FieldLayout& field, const Value& value, const std::string& codePage, const std::string& path,
                      std::uint8_t* out);

}  // namespace orvanta::engine::dbase
