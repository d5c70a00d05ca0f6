#pragma once
// The .VAL file of a Paradox table: validity checks and both ends of referential integrity
// links (formats/paradox.md §4).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/paradox/px_build.h"

namespace orvanta::engine::paradox::build {

// One link as both of its tables store it.
struct ValLink {
    std::string name;
    std::string childTable, masterTable;       // file names
    std::string childFieldName;                // the child field, or the link name when composite
    std::vector<std::uint16_t> childFields;    // 1-based
    std::vector<std::uint16_t> masterFields;   // 1-based
    bool cascade = false;
};

struct ValTable {
    std::string tableName;   // file name, stored in the footer
    std::string path;        // for messages
    std::uint8_t version = 12;
    std::uint8_t changeCount = 1;  // the .DB's byte 0x2E
    std::uint32_t timestamp = 0;
    std::string codePage;
    std::vector<FileField> fields;
    std::vector<std::uint16_t> fieldNumbers;  // the fields' persistent numbers; empty: 1, 2, ...
    std::vector<CheckSpec> checks;
    std::vector<ValLink> childLinks;   // links in which this table is the child
    std::vector<ValLink> masterLinks;  // links pointing at this table
};

// Throws Invalid (naming the table) for a check the field cannot hold.
Bytes BuildVal(const ValTable& t);

// The .VAL of the existing Paradox table `storedName` in `source` as its header describes it now
// (fields with their persistent numbers, change counter, version, code page), holding `checks`
// and the links given. Throws EngineError naming the table when its header cannot be read.
Bytes BuildValForTable(const FileSource& source, const std::string& storedName, const std::vector<CheckSpec>& checks,
                       const std::vector<ValLink>& childLinks, const std::vector<ValLink>& masterLinks,
                       std::uint32_t timestamp);

}  // namespace orvanta::engine::paradox::build
