#include "engine/dbase/mdx_tree.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/dbase/layouts.h"
#include "engine/dbase/mdx_file.h"
#include "engine/base/engine_error.h"

namespace orvanta::engine::dbase {
namespace {

constexpr std::size_t kPage = mdx::kPage;
// File header (page 0).
constexpr std::size_t kPagesPerBlock = 20;
constexpr std::size_t kPageCount = 32;
constexpr std::size_t kFirstFree = 36;
constexpr std::size_t kFreeBlocks = 40;
constexpr std::size_t kUpdated = 44;
// Tag header.
constexpr std::size_t kRoot = 0;
constexpr std::size_t kTagPages = 4;
constexpr std::size_t kKeyType = 9;
constexpr std::size_t kKeyLength = 12;
constexpr std::size_t kMaxKeys = 14;
constexpr std::size_t kItemLength = 18;
constexpr std::size_t kCounter = 20;
constexpr std::size_t kHasKeys = 246;
constexpr std::size_t kFirstLeaf = 248;
constexpr std::size_t kLastLeaf = 252;
constexpr std::size_t kTagUpdated = 257;
// Node.
constexpr std::size_t kNodeItems = 8;
constexpr std::size_t kLink = 4;
constexpr int kMaxDepth = 32;

}  // namespace

MdxIndex::MdxIndex(PageStore& store, std::string name, const std::vector<FieldLayout>& fields,
                   const std::string& codePage)
    : store_(store), name_(std::move(name)), path_(store.pathOf(name_))
{
    PageStoreSource source(store_, {name_});
    std::vector<MdxTag> listed = ReadMdxTags(source, name_, codePage);
    Bytes& head = headerPage(0);
    const std::uint8_t version = head[mdx::kVersion];
    pagesPerBlock_ = GetU16le(head.data() + kPagesPerBlock);
    if (pagesPerBlock_ == 0 || pagesPerBlock_ > 64)
        damaged("index file header: " + std::to_string(pagesPerBlock_) + " pages per block", kPagesPerBlock);
    blockBytes_ = std::size_t(pagesPerBlock_) * kPage;
    const std::size_t entrySize = version == 2 ? mdx::kV2EntrySize
                                  : head[mdx::kEntrySize] > mdx::kV3NonNameBytes ? head[mdx::kEntrySize]
                                                                                : mdx::kV3DefaultEntrySize;
    Bytes table = store_.read(name_, mdx::kTagTable, entrySize * (listed.size() + 1));
    std::vector<FieldLayout> layouts = fields;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const MdxTag& m = listed[i];
        auto refuse = [&](const std::string& why) {
            throw EngineError::unsupported("index tag '" + m.name + "' (" + why + ")", path_);
        };
        std::optional<TagKeyMaker> maker;
        try {
            maker.emplace(m.name, m.expression, m.forExpression, layouts, codePage, path_);
        } catch (const EngineError& e) {
            refuse(std::string("its keys cannot be computed: ") + e.what());
        }
        const std::uint32_t page = GetU32le(table.data() + entrySize * (i + 1));
        Bytes& th = headerPage(page);
        const char keyType = static_cast<char>(th[kKeyType]);
        const std::uint16_t keyLength = GetU16le(th.data() + kKeyLength);
        const std::uint16_t itemLength = GetU16le(th.data() + kItemLength);
        const std::uint16_t maxKeys = GetU16le(th.data() + kMaxKeys);
        if (keyType != maker->keyType())
            refuse(std::string("key type '") + keyType + "' where its expression gives '" + maker->keyType() + "'");
        if (!maker->takeKeyLength(keyLength))
            refuse("key length " + std::to_string(keyLength) + " where its expression gives " +
                   std::to_string(maker->keyLength()));
        if (itemLength < keyLength + 4 || maxKeys == 0 || kNodeItems + std::size_t(maxKeys) * itemLength + 4 > blockBytes_)
            damaged("tag '" + m.name + "' header: key items of " + std::to_string(itemLength) + " bytes, " +
                        std::to_string(maxKeys) + " per node",
                    std::uint64_t(page) * kPage + kItemLength);
        Tag t{m.name, m.expression, page, m.descending, m.unique, keyLength, itemLength, maxKeys, std::move(*maker)};
        tags_.push_back(std::move(t));
    }
}

void MdxIndex::damaged(const std::string& what, std::uint64_t offset) const
{
    throw EngineError::damagedAt("index file", what, offset, path_);
}

Bytes& MdxIndex::headerPage(std::uint32_t page)
{
    auto it = headers_.find(page);
    if (it != headers_.end()) return it->second;
    Bytes b = store_.read(name_, std::uint64_t(page) * kPage, kPage);
    if (b.size() != kPage) damaged("page " + std::to_string(page) + " past end of file", std::uint64_t(page) * kPage);
    return headers_.emplace(page, std::move(b)).first->second;
}

Bytes& MdxIndex::block(std::uint32_t page)
{
    auto it = blocks_.find(page);
    if (it != blocks_.end()) return it->second;
    if (page < 1) damaged("node page 0", 0);
    Bytes b = store_.read(name_, std::uint64_t(page) * kPage, blockBytes_);
    if (b.size() != blockBytes_)
        damaged("node page " + std::to_string(page) + " past end of file", std::uint64_t(page) * kPage);
    return blocks_.emplace(page, std::move(b)).first->second;
}

MdxIndex::Node MdxIndex::load(const Tag& t, std::uint32_t page)
{
    const Bytes& b = block(page);
    const std::uint32_t n = GetU32le(b.data());
    if (n > t.maxKeys)
        damaged("node at page " + std::to_string(page) + " of tag '" + t.name + "' holds " + std::to_string(n) +
                    " keys, more than " + std::to_string(t.maxKeys),
                std::uint64_t(page) * kPage);
    Node node;
    node.items.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* item = b.data() + kNodeItems + std::size_t(i) * t.itemLength;
        node.items[i].ptr = GetU32le(item);
        node.items[i].key.assign(item + 4, item + 4 + t.keyLength);
    }
    node.trailing = GetU32le(b.data() + kNodeItems + std::size_t(n) * t.itemLength);
    return node;
}

void MdxIndex::store(const Tag& t, std::uint32_t page, const Node& n)
{
    Bytes& b = block(page);
    PutU32le(b.data(), static_cast<std::uint32_t>(n.items.size()));
    std::size_t at = kNodeItems;
    for (const Entry& e : n.items) {
        std::memset(b.data() + at, 0, t.itemLength);
        PutU32le(b.data() + at, e.ptr);
        std::memcpy(b.data() + at + 4, e.key.data(), std::min<std::size_t>(e.key.size(), t.keyLength));
        at += t.itemLength;
    }
    // A leaf is told from an interior node by a zero after its last key; nothing stale follows.
    std::memset(b.data() + at, 0, b.size() - at);
    PutU32le(b.data() + at, n.trailing);
    dirty_[page] = true;
}

int MdxIndex::order(const Tag& t, ByteSpan a, ByteSpan b) const
{
    int c = CompareKeys(t.maker.keyType(), a, b);
    return t.descending ? -c : c;
}

int MdxIndex::order(const Tag& t, ByteSpan ka, std::uint32_t ra, ByteSpan kb, std::uint32_t rb) const
{
    if (int c = order(t, ka, kb)) return c;
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

bool MdxIndex::sameKey(std::size_t tag, ByteSpan a, ByteSpan b) const
{
    return CompareKeys(tags_[tag].maker.keyType(), a, b) == 0;
}

std::uint32_t MdxIndex::root(const Tag& t)
{
    std::uint32_t r = GetU32le(headerPage(t.headerPage).data() + kRoot);
    if (r == 0) damaged("tag '" + t.name + "' has no root node", std::uint64_t(t.headerPage) * kPage);
    return r;
}

std::optional<MdxIndex::Entry> MdxIndex::lastEntry(const Tag& t, std::uint32_t page, int depth)
{
    for (; depth < kMaxDepth; ++depth) {
        Node n = load(t, page);
        if (n.leaf()) {
            if (n.items.empty()) return std::nullopt;
            return n.items.back();
        }
        page = n.trailing;
    }
    damaged("tag '" + t.name + "' is deeper than " + std::to_string(kMaxDepth) + " levels", std::uint64_t(page) * kPage);
}

// The path to where (key, recno) is or would be: at each interior node the first child that can
// hold it, at the leaf the first entry not before it.
std::vector<MdxIndex::Step> MdxIndex::descend(const Tag& t, ByteSpan key, std::uint32_t recno)
{
    std::vector<Step> path;
    std::uint32_t page = root(t);
    for (int depth = 0;; ++depth) {
        if (depth >= kMaxDepth)
            damaged("tag '" + t.name + "' is deeper than " + std::to_string(kMaxDepth) + " levels",
                    std::uint64_t(page) * kPage);
        Node n = load(t, page);
        if (n.leaf()) {
            std::size_t pos = 0;
            while (pos < n.items.size() && order(t, n.items[pos].key, n.items[pos].ptr, key, recno) < 0) ++pos;
            path.push_back({page, pos});
            return path;
        }
        std::size_t i = 0;
        for (; i < n.items.size(); ++i) {
            int c = order(t, key, n.items[i].key);
            if (c < 0) break;
            if (c == 0) {
                // Equal keys may lie on both sides: the record number decides.
                std::optional<Entry> last = lastEntry(t, n.items[i].ptr, depth + 1);
                if (!last || order(t, key, recno, last->key, last->ptr) <= 0) break;
            }
        }
        path.push_back({page, i});
        page = i < n.items.size() ? n.items[i].ptr : n.trailing;
    }
}

bool MdxIndex::contains(std::size_t tag, const Bytes& key, std::uint32_t recno)
{
    const Tag& t = tags_[tag];
    std::vector<Step> path = descend(t, key, recno);
    Node leaf = load(t, path.back().page);
    const std::size_t pos = path.back().index;
    return pos < leaf.items.size() && leaf.items[pos].ptr == recno && order(t, leaf.items[pos].key, key) == 0;
}

std::optional<std::uint32_t> MdxIndex::find(std::size_t tag, const Bytes& key)
{
    const Tag& t = tags_[tag];
    std::vector<Step> path = descend(t, key, 0);
    Node leaf = load(t, path.back().page);
    std::size_t pos = path.back().index;
    if (pos < leaf.items.size() && order(t, leaf.items[pos].key, key) == 0) return leaf.items[pos].ptr;
    return std::nullopt;
}

std::uint32_t MdxIndex::allocate(Tag& t)
{
    Bytes& head = headerPage(0);
    std::uint32_t page = GetU32le(head.data() + kFirstFree);
    if (page != 0) {
        Bytes& b = block(page);
        PutU32le(head.data() + kFirstFree, GetU32le(b.data() + kLink));
        std::uint32_t free = GetU32le(head.data() + kFreeBlocks);
        if (free > 0) PutU32le(head.data() + kFreeBlocks, free - 1);
        std::fill(b.begin(), b.end(), 0);
    } else {
        // The end of the file: the header's page count, or past the last whole page if the file
        // is longer than the header says.
        const std::uint64_t filePages = (store_.size(name_) + kPage - 1) / kPage;
        std::uint64_t end = std::max<std::uint64_t>(GetU32le(head.data() + kPageCount), filePages);
        end = (end + pagesPerBlock_ - 1) / pagesPerBlock_ * pagesPerBlock_;
        if (end + pagesPerBlock_ > 0xFFFFFFFFull) damaged("no room for another node", kPageCount);
        page = static_cast<std::uint32_t>(end);
        PutU32le(head.data() + kPageCount, static_cast<std::uint32_t>(end + pagesPerBlock_));
        blocks_[page] = Bytes(blockBytes_, 0);
    }
    dirtyHeaders_[0] = true;
    Bytes& th = headerPage(t.headerPage);
    PutU32le(th.data() + kTagPages, GetU32le(th.data() + kTagPages) + pagesPerBlock_);
    dirtyHeaders_[t.headerPage] = true;
    dirty_[page] = true;
    return page;
}

void MdxIndex::release(Tag& t, std::uint32_t page)
{
    Bytes& head = headerPage(0);
    Bytes& b = block(page);
    std::fill(b.begin(), b.end(), 0);
    PutU32le(b.data() + kLink, GetU32le(head.data() + kFirstFree));
    PutU32le(head.data() + kFirstFree, page);
    PutU32le(head.data() + kFreeBlocks, GetU32le(head.data() + kFreeBlocks) + 1);
    dirtyHeaders_[0] = true;
    Bytes& th = headerPage(t.headerPage);
    std::uint32_t pages = GetU32le(th.data() + kTagPages);
    PutU32le(th.data() + kTagPages, pages >= pagesPerBlock_ ? pages - pagesPerBlock_ : 0);
    dirtyHeaders_[t.headerPage] = true;
    dirty_[page] = true;
}

std::uint32_t MdxIndex::edgeLeaf(const Tag& t, bool last)
{
    std::uint32_t page = root(t);
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        Node n = load(t, page);
        if (n.leaf()) return page;
        page = last ? n.trailing : (n.items.empty() ? n.trailing : n.items.front().ptr);
    }
    damaged("tag '" + t.name + "' is deeper than " + std::to_string(kMaxDepth) + " levels", std::uint64_t(page) * kPage);
}

void MdxIndex::insert(std::size_t tag, const Bytes& key, std::uint32_t recno)
{
    Tag& t = tags_[tag];
    t.touched = true;
    std::vector<Step> path = descend(t, key, recno);
    std::size_t level = path.size() - 1;
    Node node = load(t, path[level].page);
    node.items.insert(node.items.begin() + static_cast<std::ptrdiff_t>(path[level].index), Entry{recno, key});
    Bytes& th = headerPage(t.headerPage);
    dirtyHeaders_[t.headerPage] = true;
    for (;;) {
        const std::uint32_t page = path[level].page;
        if (node.items.size() <= t.maxKeys) {
            store(t, page, node);
            return;
        }
        // Split: the lower half stays in this block, the upper half goes to a new one.
        Node left, right;
        Bytes separator;
        const std::size_t h = node.items.size() / 2;
        if (node.leaf()) {
            left.items.assign(node.items.begin(), node.items.begin() + static_cast<std::ptrdiff_t>(h));
            right.items.assign(node.items.begin() + static_cast<std::ptrdiff_t>(h), node.items.end());
            separator = left.items.back().key;
        } else {
            left.items.assign(node.items.begin(), node.items.begin() + static_cast<std::ptrdiff_t>(h));
            left.trailing = node.items[h].ptr;
            separator = node.items[h].key;
            right.items.assign(node.items.begin() + static_cast<std::ptrdiff_t>(h + 1), node.items.end());
            right.trailing = node.trailing;
        }
        const std::uint32_t rightPage = allocate(t);
        store(t, page, left);
        store(t, rightPage, right);
        // The new block's link names the block it came from.
        PutU32le(block(rightPage).data() + kLink, page);
        if (node.leaf() && GetU32le(th.data() + kLastLeaf) == page) PutU32le(th.data() + kLastLeaf, rightPage);
        if (level == 0) {
            Node top;
            top.items.push_back(Entry{page, separator});
            top.trailing = rightPage;
            const std::uint32_t rootPage = allocate(t);
            store(t, rootPage, top);
            PutU32le(th.data() + kRoot, rootPage);
            return;
        }
        --level;
        Node parent = load(t, path[level].page);
        const std::size_t ci = path[level].index;
        parent.items.insert(parent.items.begin() + static_cast<std::ptrdiff_t>(ci), Entry{page, separator});
        if (ci + 1 < parent.items.size()) parent.items[ci + 1].ptr = rightPage;
        else parent.trailing = rightPage;
        node = std::move(parent);
    }
}

bool MdxIndex::remove(std::size_t tag, const Bytes& key, std::uint32_t recno)
{
    Tag& t = tags_[tag];
    std::vector<Step> path = descend(t, key, recno);
    std::size_t level = path.size() - 1;
    Node leaf = load(t, path[level].page);
    const std::size_t pos = path[level].index;
    if (pos >= leaf.items.size() || leaf.items[pos].ptr != recno || order(t, leaf.items[pos].key, key) != 0)
        return false;
    t.touched = true;
    dirtyHeaders_[t.headerPage] = true;
    leaf.items.erase(leaf.items.begin() + static_cast<std::ptrdiff_t>(pos));
    if (!leaf.items.empty() || level == 0) {
        store(t, path[level].page, leaf);
        return true;
    }
    // The leaf is empty: it leaves its parent and goes to the free list.
    Bytes& th = headerPage(t.headerPage);
    const std::uint32_t gone = path[level].page;
    const bool edge = GetU32le(th.data() + kFirstLeaf) == gone || GetU32le(th.data() + kLastLeaf) == gone;
    release(t, gone);
    --level;
    Node parent = load(t, path[level].page);
    const std::size_t ci = path[level].index;
    if (ci < parent.items.size()) {
        parent.items.erase(parent.items.begin() + static_cast<std::ptrdiff_t>(ci));
    } else {
        parent.trailing = parent.items.back().ptr;
        parent.items.pop_back();
    }
    if (!parent.items.empty()) {
        store(t, path[level].page, parent);
    } else {
        // One child left: it takes its parent's place.
        const std::uint32_t only = parent.trailing;
        release(t, path[level].page);
        if (level == 0) {
            PutU32le(th.data() + kRoot, only);
        } else {
            Node grand = load(t, path[level - 1].page);
            const std::size_t gi = path[level - 1].index;
            if (gi < grand.items.size()) grand.items[gi].ptr = only;
            else grand.trailing = only;
            store(t, path[level - 1].page, grand);
        }
    }
    if (edge) {
        PutU32le(th.data() + kFirstLeaf, edgeLeaf(t, false));
        PutU32le(th.data() + kLastLeaf, edgeLeaf(t, true));
    }
    return true;
}

std::vector<std::pair<Bytes, std::uint32_t>> MdxIndex::entries(std::size_t tag)
{
    const Tag& t = tags_[tag];
    std::vector<std::pair<Bytes, std::uint32_t>> out;
    struct Frame {
        std::uint32_t page;
        int depth;
    };
    std::vector<Frame> stack{{root(t), 0}};
    // A damaged tree that names a node twice would have the walk read it again and again (a node
    // of many items all naming one child, repeated at every level, takes exponential time).
    std::set<std::uint32_t> seen;
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        if (f.depth >= kMaxDepth) damaged("tag '" + t.name + "' is too deep", std::uint64_t(f.page) * kPage);
        if (!seen.insert(f.page).second)
            damaged("tag '" + t.name + "' names page " + std::to_string(f.page) + " twice", std::uint64_t(f.page) * kPage);
        Node n = load(t, f.page);
        if (n.leaf()) {
            for (auto& e : n.items) out.emplace_back(std::move(e.key), e.ptr);
            continue;
        }
        stack.push_back({n.trailing, f.depth + 1});
        for (std::size_t i = n.items.size(); i-- > 0;) stack.push_back({n.items[i].ptr, f.depth + 1});
    }
    return out;
}

void MdxIndex::finish(int year, int month, int day)
{
    const std::uint8_t date[3] = {static_cast<std::uint8_t>(std::clamp(year - 1900, 0, 255)),
                                  static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)};
    bool any = false;
    for (Tag& t : tags_) {
        if (!t.touched) continue;
        any = true;
        Bytes& th = headerPage(t.headerPage);
        Node r = load(t, root(t));
        th[kHasKeys] = (r.leaf() && r.items.empty()) ? 0 : 1;
        th[kCounter] = static_cast<std::uint8_t>(th[kCounter] + 1);
        std::memcpy(th.data() + kTagUpdated, date, 3);
        dirtyHeaders_[t.headerPage] = true;
    }
    if (any) {
        std::memcpy(headerPage(0).data() + kUpdated, date, 3);
        dirtyHeaders_[0] = true;
    }
    for (const auto& [page, d] : dirty_)
        if (d) store_.write(name_, std::uint64_t(page) * kPage, blocks_.at(page));
    // Tag headers share their block with nothing else; only their first page is written.
    for (const auto& [page, d] : dirtyHeaders_)
        if (d) store_.write(name_, std::uint64_t(page) * kPage, headers_.at(page));
    dirty_.clear();
    dirtyHeaders_.clear();
}

}  // namespace orvanta::engine::dbase
