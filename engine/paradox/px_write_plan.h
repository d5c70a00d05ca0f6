#pragma once
// What the Paradox writer makes of the definitions of one call before it writes a byte: each
// table's field layout, key, secondary indexes and their file names, and both ends of every link.
// Every problem is refused here with a message naming the table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/model/table_definition.h"
#include "engine/paradox/px_build.h"
#include "engine/paradox/val_writer.h"
#include "engine/storage/file_source.h"

namespace orvanta::engine::paradox::build {

struct IndexPlan {
    std::string name;              // "" for .Xnn
    std::vector<std::size_t> fields;
    bool descending = false;
    bool caseInsensitive = false;
    bool unique = false;
    bool maintained = true;
    bool single = false;           // .Xnn / .Ynn
    std::string xName, yName;      // file names
};

struct Prepared {
    const TableData* data = nullptr;
    std::string path;
    std::string base;
    bool lowerCase = false;
    std::uint8_t version = 12;
    std::uint16_t codePage = 0;
    SortOrder sort;
    std::uint32_t blockSize = kBlockSize;
    std::uint32_t encryption = 0;  // password checksum: every file's blocks are written scrambled with it
    std::vector<FileField> fields;
    std::uint16_t recordSize = 0;
    std::size_t keyFields = 0;
    std::size_t keyBytes = 0;
    std::vector<std::uint16_t> offsets;  // of each field in the record
    std::vector<IndexPlan> indexes;
    std::uint64_t recordCount = 0;
    std::uint32_t autoInc = 0;
    bool hasBlobs = false;
    std::vector<ValLink> childLinks;
    std::vector<ValLink> masterLinks;

    const TableDefinition& def() const { return data->definition; }
    std::string companion(const std::string& ext) const
    {
        return base + "." + (lowerCase ? AsciiLower(ext) : ext);
    }
    [[noreturn]] void fail(const std::string& problem) const { throw EngineError::invalid(problem + ": " + path); }
    int fieldIndex(const std::string& name) const
    {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (EqualsIgnoreAsciiCase(fields[i].name, name)) return int(i);
        return -1;
    }
    std::size_t requireField(const std::string& name, const std::string& what) const
    {
        int i = fieldIndex(name);
        if (i < 0) fail(what + " names the field \"" + name + "\", which the table does not have");
        return std::size_t(i);
    }
};

inline std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The fields of `t.data` laid out in the record, its key and the table's files' names and
// header values (`t.data` set, `directory` the folder written into).
void PrepareFields(Prepared& t, const std::string& directory);
// The secondary indexes of the definition (after PrepareFields).
void PrepareIndexes(Prepared& t);
// Both ends of every link: the child's ChildRef, the master's DepEntry, and the child's index
// over the link fields, which Paradox creates with the link when it is missing.
void ResolveLinks(std::vector<Prepared>& tables);
// The file names of the secondary indexes: .Xnn/.Ynn for an unnamed single-field index,
// .XGn/.YGn for the others.
void NameIndexFiles(Prepared& t);

}  // namespace orvanta::engine::paradox::build
