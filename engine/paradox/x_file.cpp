// Secondary indexes: every .Xnn (single field, case-sensitive, named after its field) and .XGn
// (composite or otherwise named) file beside the table. Only their headers are read.
#include <algorithm>
#include <cctype>

#include "engine/base/engine_error.h"
#include "engine/paradox/x_file.h"

namespace orvanta::engine::paradox {
namespace {

constexpr std::uint16_t kDescendingBit = 0x8000;
constexpr std::uint8_t kOptCaseInsensitive = 0x01;
constexpr std::uint8_t kOptDescending = 0x10;
constexpr std::uint8_t kOptUnique = 0x20;  // reported by one source only, never seen set

bool IsHex(char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; }

// "x02" -> 1 (single field), "xg0" -> 2 (composite), anything else 0.
int IndexFileKind(const std::string& lowerExt)
{
    if (lowerExt.size() == 3 && lowerExt[0] == 'x') {
        if (lowerExt[1] == 'g' && IsHex(lowerExt[2])) return 2;
        if (IsHex(lowerExt[1]) && IsHex(lowerExt[2])) return 1;
    }
    return 0;
}

}  // namespace

std::vector<IndexDef> ReadSecondaryIndexes(const FileSource& source, const FileHeader& table)
{
    std::vector<std::string> files;
    for (const auto& name : source.namesWithBase(BaseName(table.storedName)))
        if (IndexFileKind(AsciiLower(Extension(name))) != 0) files.push_back(name);
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        const std::string la = AsciiLower(a), lb = AsciiLower(b);
        return la != lb ? la < lb : a < b;
    });

    std::vector<IndexDef> out;
    for (const auto& file : files) {
        const bool composite = IndexFileKind(AsciiLower(Extension(file))) == 2;
        FileHeader x = ReadFileHeader(source, file, HeaderKind::SecondaryIndex);
        // X records hold the indexed fields, then the primary key and "Blk Num" (keyed tables) or
        // "Tup No", "Blk Num", "Tup Offset" (unkeyed ones).
        const std::size_t trailer = table.keyed() ? std::size_t(table.keyFields) + 1 : 3;
        if (x.fields.size() <= trailer)
            throw EngineError::damaged("index header",
                                       std::to_string(x.fields.size()) + " fields leave no indexed field", x.path);
        const std::size_t m = x.fields.size() - trailer;

        IndexDef def;
        def.fileName = file;
        def.maintained = x.fileType == kIndexMaintained || x.fileType == kCompositeMaintained;
        bool descending = false;
        std::vector<std::size_t> dbFields;
        for (std::size_t j = 0; j < m; ++j) {
            std::size_t pos = table.fields.size();
            if (x.hasFieldNumbers) {
                const std::uint16_t raw = x.fields[j].number;
                descending = descending || (raw & kDescendingBit) != 0;
                const std::uint16_t number = raw & ~kDescendingBit;
                if (number >= 1 && number <= table.fields.size()) pos = number - 1;
                if (pos >= table.fields.size())
                    throw EngineError::damaged("index header",
                                               "indexed field number " + std::to_string(number) + " not in the table",
                                               x.path);
            } else {
                for (std::size_t k = 0; k < table.fields.size(); ++k)
                    if (table.fields[k].name == x.fields[j].name) {
                        pos = k;
                        break;
                    }
                if (pos >= table.fields.size())
                    throw EngineError::damaged("index header", "indexed field '" + x.fields[j].name + "' not in the table",
                                               x.path);
            }
            dbFields.push_back(pos);
        }
        for (std::size_t j = 0; j < dbFields.size(); ++j) {
            if (j) def.fields += ";";
            def.fields += table.fields[dbFields[j]].name;
        }
        def.name = composite ? x.indexName : table.fields[dbFields.front()].name;
        if (x.flags55 & kOptUnique) def.options |= ixUnique;
        if ((x.flags55 & kOptDescending) || descending) def.options |= ixDescending;
        if (x.flags55 & kOptCaseInsensitive) def.options |= ixCaseInsensitive;
        out.push_back(std::move(def));
    }
    return out;
}

}  // namespace orvanta::engine::paradox
