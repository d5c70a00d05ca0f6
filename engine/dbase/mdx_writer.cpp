// Builds a production .MDX (version 2, the dBASE IV layout that every dBASE reader accepts) by
// bulk-loading each tag's sorted keys into fresh B-tree nodes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/dbase/dbase_writer.h"
#include "engine/dbase/layouts.h"
#include "engine/base/engine_error.h"
#include "engine/base/text_codec.h"
#include "engine/storage/file_source.h"
#include "engine/storage/spill_sort.h"
#include "engine/base/value.h"

namespace orvanta::engine::dbase {
namespace {

constexpr std::size_t kPage = 512;
constexpr std::size_t kPagesPerBlock = 2;
constexpr std::size_t kTagSlots = 48;  // slot 0 is the tree's sentinel
constexpr std::size_t kSlotSize = 32;
constexpr std::size_t kHeaderPages = 4;  // file header + tag table (512 + 48 * 32 bytes)

void PutDate(std::uint8_t* p, const MdxInput& in)
{
    p[0] = static_cast<std::uint8_t>(std::clamp(in.year - 1900, 0, 255));
    p[1] = static_cast<std::uint8_t>(in.month);
    p[2] = static_cast<std::uint8_t>(in.day);
}

// Splits `count` items into the fewest groups of at most `cap`, as evenly as possible.
std::vector<std::size_t> GroupSizes(std::size_t count, std::size_t cap)
{
    std::size_t groups = std::max<std::size_t>(1, (count + cap - 1) / cap);
    std::vector<std::size_t> sizes(groups, count / groups);
    for (std::size_t i = 0; i < count % groups; ++i) ++sizes[i];
    return sizes;
}

}  // namespace

// ---- The index ----

namespace {
std::size_t gIndexSortMemory = 8u << 20;
}

std::size_t IndexSortMemory() { return gIndexSortMemory; }
void SetIndexSortMemory(std::size_t bytes) { gIndexSortMemory = bytes; }

// One tag: its keys, each followed by its record number (4 bytes, little-endian), in index order:
// ascending, or key groups reversed for a descending tag; equal keys in record order.
struct MdxWriter::Tag {
    TagRequest request;
    TagKeyMaker maker;
    std::size_t keyLength;
    Bytes expression, forExpression;  // as the header holds them: in the table's code page
    std::unique_ptr<SpillSorter> keys;
    Bytes item;

    Tag(const TagRequest& t, const MdxInput& in)
        : request(t), maker(t.name, t.expression, t.forExpression, in.fields, in.codePage, in.context),
          keyLength(maker.keyLength()), expression(HeaderText(t, t.expression, mdx::kExpressionLength - 1, in)),
          forExpression(HeaderText(t, t.forExpression, mdx::kTagHeaderBlock - mdx::kForExpression - 1, in)),
          item(keyLength + 4, 0)
    {
    }

    // `text` in the table's code page; refused when the header cannot hold it with its NUL.
    static Bytes HeaderText(const TagRequest& t, const std::string& text, std::size_t room, const MdxInput& in)
    {
        Bytes b = FromUtf8(text, in.codePage);
        if (b.size() > room)
            throw EngineError::invalid("Tag '" + t.name + "': " + (&text == &t.expression ? "key expression" : "FOR clause") +
                                       " of " + std::to_string(b.size()) + " bytes is longer than " +
                                       std::to_string(room) + ": " + in.context);
        return b;
    }
};

MdxWriter::MdxWriter(MdxInput input, const std::string& spillDirectory, std::size_t memoryBytes) : in_(std::move(input))
{
    for (const auto& t : in_.tags) tags_.push_back(std::make_unique<Tag>(t, in_));
    const std::size_t perTag = std::max<std::size_t>(memoryBytes / std::max<std::size_t>(tags_.size(), 1), 4096);
    for (auto& tag : tags_) {
        const char type = tag->maker.keyType();
        const std::size_t length = tag->keyLength;
        SpillSorter::Less less;
        if (tag->request.descending)
            less = [type, length](const std::uint8_t* a, const std::uint8_t* b) {
                return CompareKeys(type, ByteSpan(b, length), ByteSpan(a, length)) < 0;
            };
        else
            less = [type, length](const std::uint8_t* a, const std::uint8_t* b) {
                return CompareKeys(type, ByteSpan(a, length), ByteSpan(b, length)) < 0;
            };
        tag->keys = std::make_unique<SpillSorter>(spillDirectory, length + 4, std::move(less), perTag);
    }
}

MdxWriter::~MdxWriter() = default;

void MdxWriter::add(ByteSpan record)
{
    ++records_;
    for (auto& tag : tags_) {
        if (!tag->maker.admits(record, records_)) continue;
        Bytes key = tag->maker.key(record, records_);
        std::uint8_t* item = tag->item.data();
        std::memset(item, 0, tag->keyLength);
        std::memcpy(item, key.data(), std::min(key.size(), tag->keyLength));
        PutU32le(item + tag->keyLength, records_);
        tag->keys->add(item);
    }
}

void MdxWriter::finish(OutputFile& out)
{
    const MdxInput& in = in_;
    const std::size_t pagesPerBlock = in.pagesPerBlock ? in.pagesPerBlock : kPagesPerBlock;
    const std::size_t blockBytes = kPage * pagesPerBlock;
    // Block k sits at page kHeaderPages + pagesPerBlock * k; the file header and tag table are
    // written last, when every tag's place is known.
    std::size_t blocks = 0;
    auto pageOf = [&](std::size_t block) { return static_cast<std::uint32_t>(kHeaderPages + pagesPerBlock * block); };
    out.append(Bytes(kHeaderPages * kPage, 0));
    Bytes node(blockBytes, 0);
    auto putBlock = [&]() {
        out.append(node);
        std::fill(node.begin(), node.end(), std::uint8_t(0));
        return blocks++;
    };

    std::vector<std::uint32_t> headerPages;
    for (const auto& tagPtr : tags_) {
        Tag& tag = *tagPtr;
        const char keyType = tag.maker.keyType();
        const std::size_t keyLength = tag.keyLength;
        const std::size_t itemLength = (keyLength + 4 + 3) / 4 * 4;
        const std::size_t maxKeys = (blockBytes - 12) / itemLength;
        // The tag header, filled in once the tree is written. A FOR clause sits at byte 762 of
        // it: with blocks of one page the header takes two.
        const std::size_t headerBlock = putBlock();
        std::size_t headerBlocks = 1;
        if (tag.maker.hasFor() && blockBytes < mdx::kTagHeaderBlock) headerBlocks += putBlock() - headerBlock;
        headerPages.push_back(pageOf(headerBlock));

        // dBASE indexes only the first record of each key value of a unique tag.
        Bytes previous(keyLength);
        bool havePrevious = false;
        auto nextKey = [&]() -> const std::uint8_t* {
            for (;;) {
                const std::uint8_t* k = tag.keys->next();
                if (!k || !tag.request.unique) return k;
                if (havePrevious && CompareKeys(keyType, ByteSpan(previous.data(), keyLength), ByteSpan(k, keyLength)) == 0)
                    continue;
                std::memcpy(previous.data(), k, keyLength);
                havePrevious = true;
                return k;
            }
        };
        std::uint64_t count = tag.keys->size();
        if (tag.request.unique) {
            tag.keys->rewind();
            count = 0;
            while (nextKey()) ++count;
            havePrevious = false;
        }
        tag.keys->rewind();

        // Leaves, then interior levels until one node remains. Every interior key is the last
        // key of the child to its left; the trailing pointer leads to the last child. A level
        // keeps each node's page and last key.
        std::vector<std::uint32_t> pages;
        Bytes lastKeys;
        std::uint32_t firstLeaf = 0, lastLeaf = 0;
        for (std::size_t n : GroupSizes(static_cast<std::size_t>(count), maxKeys)) {
            PutU32le(node.data(), static_cast<std::uint32_t>(n));
            const std::uint8_t* k = nullptr;
            for (std::size_t i = 0; i < n; ++i) {
                k = nextKey();
                if (!k) throw EngineError::io("Reading back the index keys", EIO, in.context);
                std::uint8_t* item = node.data() + 8 + i * itemLength;
                std::memcpy(item, k + keyLength, 4);
                std::memcpy(item + 4, k, keyLength);
            }
            if (k) lastKeys.insert(lastKeys.end(), k, k + keyLength);
            const std::uint32_t page = pageOf(putBlock());
            pages.push_back(page);
            if (!firstLeaf) firstLeaf = page;
            lastLeaf = page;
        }
        while (pages.size() > 1) {
            std::vector<std::uint32_t> upPages;
            Bytes upKeys;
            std::size_t c = 0;
            for (std::size_t n : GroupSizes(pages.size(), maxKeys + 1)) {
                PutU32le(node.data(), static_cast<std::uint32_t>(n - 1));
                for (std::size_t i = 0; i + 1 < n; ++i) {
                    std::uint8_t* item = node.data() + 8 + i * itemLength;
                    PutU32le(item, pages[c + i]);
                    std::memcpy(item + 4, lastKeys.data() + (c + i) * keyLength, keyLength);
                }
                PutU32le(node.data() + 8 + (n - 1) * itemLength, pages[c + n - 1]);
                const std::uint8_t* last = lastKeys.data() + (c + n - 1) * keyLength;
                upKeys.insert(upKeys.end(), last, last + keyLength);
                upPages.push_back(pageOf(putBlock()));
                c += n;
            }
            pages = std::move(upPages);
            lastKeys = std::move(upKeys);
        }
        tag.keys.reset();  // its spill file goes now

        Bytes h(headerBlocks * blockBytes, 0);
        const std::uint8_t format = static_cast<std::uint8_t>(0x10 | (tag.request.descending ? 0x08 : 0) |
                                                              (tag.request.unique ? 0x40 : 0));
        PutU32le(h.data(), pages[0]);
        PutU32le(h.data() + 4, static_cast<std::uint32_t>((blocks - headerBlock - headerBlocks) * pagesPerBlock));
        h[8] = format;
        h[9] = static_cast<std::uint8_t>(keyType);
        h[11] = in.languageDriver;
        PutU16le(h.data() + 12, static_cast<std::uint16_t>(keyLength));
        PutU16le(h.data() + 14, static_cast<std::uint16_t>(maxKeys));
        PutU16le(h.data() + 16, keyType == 'D' ? 1 : 0);
        PutU16le(h.data() + 18, static_cast<std::uint16_t>(itemLength));
        h[20] = 3;
        h[23] = tag.request.unique ? 1 : 0;
        std::memcpy(h.data() + mdx::kExpression, tag.expression.data(), tag.expression.size());
        if (tag.maker.hasFor()) {
            h[mdx::kHasFor] = 1;
            std::memcpy(h.data() + mdx::kForExpression, tag.forExpression.data(), tag.forExpression.size());
        }
        h[246] = count == 0 ? 0 : 1;
        PutU32le(h.data() + 248, firstLeaf);
        PutU32le(h.data() + 252, lastLeaf);
        PutDate(h.data() + 257, in);
        h[480] = tag.maker.fieldTag() ? 1 : 0;
        out.patch(std::uint64_t(pageOf(headerBlock)) * kPage, h);
    }

    const std::size_t totalPages = kHeaderPages + pagesPerBlock * blocks;
    Bytes head(kHeaderPages * kPage, 0);
    head[0] = 2;
    PutDate(head.data() + 1, in);
    std::string base = in.baseName.substr(0, 15);
    std::memcpy(head.data() + 4, base.data(), base.size());
    PutU16le(head.data() + 20, static_cast<std::uint16_t>(pagesPerBlock));
    PutU16le(head.data() + 22, static_cast<std::uint16_t>(blockBytes));
    head[24] = 1;
    head[25] = kTagSlots;
    head[26] = kSlotSize;
    PutU16le(head.data() + 28, static_cast<std::uint16_t>(tags_.size()));
    head[30] = static_cast<std::uint8_t>(tags_.size() + 1);
    head[31] = in.languageDriver;
    PutU32le(head.data() + 32, static_cast<std::uint32_t>(totalPages));
    PutDate(head.data() + 44, in);

    // Tag table: slots 1..N in tag order, threaded into a binary search tree on the names; the
    // sentinel's ">" link (slot 0, byte 17) leads to the root.
    head[512 + 17] = tags_.empty() ? 0 : 1;
    for (std::size_t i = 0; i < tags_.size(); ++i) {
        const Tag& tag = *tags_[i];
        std::uint8_t* slot = head.data() + 512 + kSlotSize * (i + 1);
        PutU32le(slot, headerPages[i]);
        std::memcpy(slot + 4, tag.request.name.data(), tag.request.name.size());
        slot[15] = tag.maker.fieldTag() ? 0x10 : 0x00;
        slot[19] = 0x02;
        slot[20] = static_cast<std::uint8_t>(tag.maker.keyType());
        if (i == 0) continue;
        std::size_t cur = 1;
        for (;;) {
            std::uint8_t* slotNode = head.data() + 512 + kSlotSize * cur;
            bool left = tag.request.name < tags_[cur - 1]->request.name;
            std::uint8_t& link = slotNode[left ? 16 : 17];
            if (link == 0) {
                link = static_cast<std::uint8_t>(i + 1);
                slot[18] = static_cast<std::uint8_t>(cur);
                break;
            }
            cur = link;
        }
    }
    out.patch(0, head);
}

}  // namespace orvanta::engine::dbase
