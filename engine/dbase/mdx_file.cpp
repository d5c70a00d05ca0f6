#include "engine/dbase/mdx_file.h"

#include <algorithm>
#include <cctype>

#include "engine/base/byte_cursor.h"
#include "engine/dbase/layouts.h"
#include "engine/base/text_codec.h"

namespace orvanta::engine::dbase {
namespace {

std::string Utf8(const std::string& raw, const std::string& codePage)
{
    return ToUtf8(ByteSpan(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()), codePage);
}

std::string Trim(std::string s)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\0'; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    return s.substr(i);
}

}  // namespace

std::vector<std::string> KeyExpressionNames(const std::string& expression)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = expression.find('+', start);
        std::string part = Trim(expression.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        if (part.empty()) return {};
        for (char c : part) {
            auto u = static_cast<unsigned char>(c);
            // Level-7 names may hold blanks; anything else outside a name makes it an expression.
            if (!(std::isalnum(u) || c == '_' || c == ' ' || u >= 0x80)) return {};
        }
        names.push_back(part);
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    return names;
}

std::uint32_t MdxBlockSize(const FileSource& source, const std::string& storedName)
{
    const std::string path = source.pathOf(storedName);
    Bytes head = source.read(storedName, 0, mdx::kPage);
    ByteCursor c(head, path, "index file header");
    c.seek(mdx::kPagesPerBlock);
    const std::uint16_t pages = c.u16le();
    if (pages == 0 || pages > mdx::kMaxPagesPerBlock)
        throw EngineError::damagedAt("index file header", std::to_string(pages) + " pages per block",
                                     mdx::kPagesPerBlock, path);
    return std::uint32_t(pages) * mdx::kPage;
}

std::vector<MdxTag> ReadMdxTags(const FileSource& source, const std::string& storedName, const std::string& codePage)
{
    const std::string path = source.pathOf(storedName);
    const std::uint64_t fileSize = source.size(storedName);
    Bytes page0 = source.read(storedName, 0, mdx::kPage);
    ByteCursor c(page0, path, "index file header");
    const std::uint8_t version = c.u8();
    c.seek(mdx::kEntrySize);
    const std::uint8_t storedEntry = c.u8();
    c.seek(mdx::kTagCount);
    const std::uint16_t count = c.u16le();

    std::size_t entrySize = 0, nameLength = 0;
    if (version == 2) {
        entrySize = mdx::kV2EntrySize;
        nameLength = mdx::kV2NameLength;
    } else if (version == 3) {
        // No real level-7 MDX was available: the entry size is taken from the header and the name
        // fills what the six one-byte fields and the page number leave (§4.1 [impl×2]). Without a
        // usable size, the 43-byte entries (33-byte names) that tDBF and a commercial library use.
        entrySize = storedEntry > mdx::kV3NonNameBytes ? storedEntry : mdx::kV3DefaultEntrySize;
        nameLength = entrySize - mdx::kV3NonNameBytes;
    } else {
        throw EngineError::unsupported("index file version (byte 0 is " + std::to_string(version) + ")", path);
    }

    // Slot 0 is a sentinel; tag i sits in slot i + 1.
    const std::uint64_t tableBytes = std::uint64_t(entrySize) * (std::uint64_t(count) + 1);
    if (mdx::kTagTable + tableBytes > fileSize)
        throw EngineError::damagedAt("index file header", std::to_string(count) + " tags run past end of file",
                                     mdx::kTagCount, path);
    Bytes table = source.read(storedName, mdx::kTagTable, static_cast<std::size_t>(tableBytes));
    ByteCursor tc(table, path, "index tag table", mdx::kTagTable);

    std::vector<MdxTag> tags;
    for (std::size_t i = 0; i < count; ++i) {
        tc.seek(entrySize * (i + 1));
        const std::uint32_t page = tc.u32le();
        MdxTag tag;
        tag.name = Trim(Utf8(tc.fixedString(nameLength), codePage));
        const std::uint64_t off = std::uint64_t(page) * mdx::kPage;
        if (page == 0 || off >= fileSize)
            throw EngineError::damagedAt("index tag table", "tag '" + tag.name + "' header page " + std::to_string(page) +
                                                                " past end of file",
                                         mdx::kTagTable + entrySize * (i + 1), path);
        Bytes head = source.read(storedName, off, static_cast<std::size_t>(std::min<std::uint64_t>(mdx::kTagHeaderBlock, fileSize - off)));
        ByteCursor hc(head, path, "index tag header", off);
        hc.seek(mdx::kKeyFormat);
        const std::uint8_t keyFormat = hc.u8();
        hc.seek(mdx::kUniqueFlag);
        const std::uint8_t uniqueFlag = hc.u8();
        tag.expression = Trim(Utf8(hc.fixedString(mdx::kExpressionLength), codePage));
        hc.seek(mdx::kHasFor);
        if (hc.u8() != 0) {
            hc.seek(mdx::kForExpression);
            tag.forExpression = Trim(Utf8(hc.cString(hc.remaining()), codePage));
        }
        tag.unique = (keyFormat & mdx::kUniqueBit) != 0 || uniqueFlag != 0;
        tag.descending = (keyFormat & mdx::kDescendingBit) != 0;
        tags.push_back(std::move(tag));
    }
    return tags;
}

}  // namespace orvanta::engine::dbase
