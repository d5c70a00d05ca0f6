#pragma once
// The tag list of a production .MDX: what each tag indexes, not its key pages.
#include <string>
#include <vector>

#include "engine/storage/file_source.h"

namespace orvanta::engine::dbase {

struct MdxTag {
    std::string name;
    std::string expression;     // key expression as stored
    std::string forExpression;  // empty when the tag has no FOR clause
    bool unique = false;
    bool descending = false;
};

// Tags in tag-table order. Texts are converted from `codePage`.
std::vector<MdxTag> ReadMdxTags(const FileSource& source, const std::string& storedName, const std::string& codePage);

// Bytes per block of the index (pages per block times 512). Throws Damaged for a count of pages
// the engine does not read (0 or more than 64).
std::uint32_t MdxBlockSize(const FileSource& source, const std::string& storedName);

// The field names a key expression consists of: "ID" -> {"ID"}, "FK1+FK2" -> {"FK1", "FK2"};
// empty when any part is not a plain name (UPPER(NAME), STR(PRICE,7,2)+TITLE).
std::vector<std::string> KeyExpressionNames(const std::string& expression);

}  // namespace orvanta::engine::dbase
