// Record changes of Paradox tables made in place (px_editor.h).
//
// A keyed .DB is a chain of data blocks in key order with the .PX as a B-tree over it: each
// level-1 entry holds the first key of one data block, its block number and its record count;
// higher levels hold the first key of a .PX block and the sum of its counts; each level is a chain
// of its own. A maintained secondary index is the same pair once more: the X file is a table of
// entries (indexed fields, primary key, the .DB block of the record) in index order, and the Y
// file is the B-tree over it. So one piece of code serves both pairs: Tree (the index file) over
// BlockFile (the data file), with the order given by a comparison of the entries' key bytes.
//
// Insert places a record by key, splitting a full block into a block from the file's free list
// (header 0x4D, linked through the blocks' `next` words) or a new one at the end; the new block's
// entry goes into the tree above, which splits the same way and grows a new root when its root
// splits. Delete removes the record; an emptied block leaves its chain and goes to the free list,
// and its entry leaves the tree the same way. Index files use the free list word of their own
// header too; Paradox's use of it in index files is not documented [G].
#include "engine/paradox/px_editor.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <set>

#include "engine/base/engine_error.h"
#include "engine/storage/pager.h"
#include "engine/paradox/collation.h"
#include "engine/paradox/px_build.h"
#include "engine/paradox/values.h"
#include "engine/paradox/x_file.h"
#include "engine/model/table_schema.h"
#include "engine/base/text_codec.h"
#include "engine/base/value.h"

namespace orvanta::engine::paradox {
namespace {

constexpr std::size_t kBH = kBlockHeaderSize;
constexpr std::uint64_t kMbUnit = 4096;

std::uint16_t GetU16be(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
std::uint16_t GetFlipped16(const std::uint8_t* p) { return std::uint16_t(GetU16be(p) ^ 0x8000u); }
void PutFlipped16u(std::uint8_t* p, std::uint32_t v) { PutU16be(p, std::uint16_t(std::uint16_t(v) ^ 0x8000u)); }

// The pager's page for a file whose header and blocks both start on its boundaries.
std::size_t PageSizeFor(std::uint32_t headerSize, std::uint32_t blockSize)
{
    std::size_t p = blockSize;
    while (p > 512 && headerSize % p != 0) p /= 2;
    return p;
}

using Compare = std::function<KeyOrder(const std::uint8_t*, const std::uint8_t*)>;

// A search for the place of a key met a comparison the table's sort order does not settle
// (collation.h); the editor turns it into a refusal.
struct OrderUnknown {};

// A table-like Paradox file (.DB, .PX, X, Y) seen through the pager.
class BlockFile {
public:
    BlockFile(Pager& pager, std::string name) : pager_(pager), name_(std::move(name))
    {
        Bytes h = pager_.read(name_, 0, kFixedHeaderSize);
        if (h.size() < kFixedHeaderSize)
            throw EngineError::damaged("header", "file ends inside its header", pager_.pathOf(name_));
        recordSize_ = GetU16le(&h[0]);
        headerSize_ = GetU16le(&h[2]);
        blockSize_ = std::uint32_t(h[5]) * 1024u;
        if (recordSize_ == 0 || blockSize_ == 0 || headerSize_ < kFixedHeaderSize ||
            recordSize_ > blockSize_ - kBH)
            throw EngineError::damaged("header", "record size " + std::to_string(recordSize_), path());
    }
    const std::string& name() const { return name_; }
    std::string path() const { return pager_.pathOf(name_); }
    std::uint16_t recordSize() const { return recordSize_; }
    std::uint32_t blockSize() const { return blockSize_; }
    std::uint32_t capacity() const { return (blockSize_ - kBH) / recordSize_; }

    std::uint16_t u16(std::size_t off) { return GetU16le(pager_.read(name_, off, 2).data()); }
    std::uint8_t u8(std::size_t off) { return pager_.read(name_, off, 1)[0]; }
    std::uint32_t u32(std::size_t off) { return GetU32le(pager_.read(name_, off, 4).data()); }
    void put16(std::size_t off, std::uint16_t v)
    {
        std::uint8_t b[2];
        PutU16le(b, v);
        pager_.write(name_, off, ByteSpan(b, 2));
    }
    void put8(std::size_t off, std::uint8_t v) { pager_.write(name_, off, ByteSpan(&v, 1)); }
    void put32(std::size_t off, std::uint32_t v)
    {
        std::uint8_t b[4];
        PutU32le(b, v);
        pager_.write(name_, off, ByteSpan(b, 4));
    }

    std::uint16_t fileBlocks() { return u16(0x0C); }
    std::uint64_t offsetOf(std::uint16_t n) const { return headerSize_ + std::uint64_t(n - 1) * blockSize_; }

    Bytes block(std::uint16_t n)
    {
        if (n == 0 || n > fileBlocks())
            throw EngineError::damaged("block chain", "block " + std::to_string(n) + " is not in the file", path());
        Bytes b = pager_.read(name_, offsetOf(n), blockSize_);
        if (b.size() != blockSize_)
            throw EngineError::damaged("block chain", "block " + std::to_string(n) + " runs past the end of the file",
                                       path());
        return b;
    }
    void write(std::uint16_t n, const Bytes& b) { pager_.write(name_, offsetOf(n), b); }
    void writeRange(std::uint16_t n, std::size_t at, const std::uint8_t* p, std::size_t len)
    {
        pager_.write(name_, offsetOf(n) + at, ByteSpan(p, len));
    }

    std::uint32_t count(const Bytes& b) const
    {
        const std::int16_t add = static_cast<std::int16_t>(GetU16le(&b[4]));
        if (add < 0) return 0;
        const std::uint32_t n = std::uint32_t(add) / recordSize_ + 1;
        if (n > capacity())
            throw EngineError::damaged("data block", "record area of " + std::to_string(add) + " bytes", path());
        return n;
    }
    void setCount(Bytes& b, std::uint32_t n) const
    {
        PutU16le(&b[4], n ? std::uint16_t((n - 1) * recordSize_) : std::uint16_t(-std::int32_t(recordSize_)));
    }
    const std::uint8_t* record(const Bytes& b, std::uint32_t i) const { return &b[kBH + std::size_t(i) * recordSize_]; }

    // A block for new records: the head of the free list, or a new one at the end of the file.
    std::uint16_t allocate()
    {
        const std::uint16_t blocks = fileBlocks();
        const std::uint16_t head = u16(0x4D);
        if (head != 0 && head <= blocks) {
            Bytes b = block(head);
            put16(0x4D, GetU16le(&b[0]));
            return head;
        }
        if (blocks == 0xFFFF) throw EngineError::invalid("The file has no room for another block: " + path());
        const std::uint16_t n = std::uint16_t(blocks + 1);
        write(n, Bytes(blockSize_, 0));
        if (u16(0x0A) == blocks) put16(0x0A, n);
        if (u16(0x3A) == blocks) put16(0x3A, n);
        put16(0x0C, n);
        return n;
    }
    void release(std::uint16_t n)
    {
        std::uint8_t head[kBH];
        PutU16le(head, u16(0x4D));
        PutU16le(head + 2, 0);
        PutU16le(head + 4, std::uint16_t(-std::int32_t(recordSize_)));
        writeRange(n, 0, head, kBH);
        put16(0x4D, n);
    }
    void setNext(std::uint16_t n, std::uint16_t next)
    {
        std::uint8_t b[2];
        PutU16le(b, next);
        writeRange(n, 0, b, 2);
    }
    void setPrev(std::uint16_t n, std::uint16_t prev)
    {
        std::uint8_t b[2];
        PutU16le(b, prev);
        writeRange(n, 2, b, 2);
    }
    void addRecords(std::int32_t delta) { put32(0x06, std::uint32_t(std::int64_t(u32(0x06)) + delta)); }

private:
    Pager& pager_;
    std::string name_;
    std::uint16_t recordSize_ = 0, headerSize_ = 0;
    std::uint32_t blockSize_ = 0;
};

Bytes Block(const BlockFile& f, std::uint16_t next, std::uint16_t prev, const std::vector<Bytes>& records)
{
    Bytes b(f.blockSize(), 0);
    PutU16le(&b[0], next);
    PutU16le(&b[2], prev);
    f.setCount(b, std::uint32_t(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) std::memcpy(&b[kBH + i * f.recordSize()], records[i].data(), f.recordSize());
    return b;
}

std::vector<Bytes> Records(const BlockFile& f, const Bytes& b)
{
    std::vector<Bytes> out;
    const std::uint32_t n = f.count(b);
    for (std::uint32_t i = 0; i < n; ++i) out.emplace_back(f.record(b, i), f.record(b, i) + f.recordSize());
    return out;
}

// A B-tree file (.PX, Y) over a data file (.DB, X) whose records are ordered by `compare` on
// their first keyLength bytes.
class Tree {
public:
    struct Entry {
        Bytes key;
        std::uint16_t child = 0;
        std::uint32_t count = 0;
    };
    struct Step {
        std::uint16_t block = 0;
        std::size_t index = 0;
        std::vector<Entry> entries;
        std::uint16_t next = 0, prev = 0;
    };
    struct Found {
        std::vector<Step> path;
        std::uint16_t block = 0;  // data block
        Bytes data;
        std::uint32_t position = 0;  // first record not before the key
        bool exact = false;
    };

    Tree(Pager& pager, const std::string& treeName, BlockFile& data, std::size_t keyLength, Compare compare)
        : tree_(pager, treeName), data_(data), keyLength_(keyLength), compare_(std::move(compare))
    {
        if (tree_.recordSize() != keyLength_ + 6)
            throw EngineError::damaged("index header",
                                       "entries of " + std::to_string(tree_.recordSize()) + " bytes for a key of " +
                                           std::to_string(keyLength_),
                                       tree_.path());
    }
    BlockFile& file() { return tree_; }

    // The data block where `key` belongs and the position in it; an empty path for an empty tree.
    Found find(const std::uint8_t* key, const Compare* by = nullptr)
    {
        const Compare& cmp = by ? *by : compare_;
        Found f;
        const std::uint8_t levels = tree_.u8(0x20);
        std::uint16_t block = tree_.u16(0x1E);
        if (levels == 0) return f;
        for (std::uint8_t level = levels; level >= 1; --level) {
            Step s = load(block);
            if (s.entries.empty()) {
                if (level == levels && f.path.empty()) return Found{};  // an emptied root
                throw EngineError::damaged("index", "empty block " + std::to_string(block) + " inside the tree",
                                           tree_.path());
            }
            std::size_t pick = 0;
            for (std::size_t i = 1; i < s.entries.size(); ++i)
                if (order(cmp, s.entries[i].key.data(), key) <= 0) pick = i;
                else break;
            s.index = pick;
            block = s.entries[pick].child;
            f.path.push_back(std::move(s));
            if (f.path.size() > 64) throw EngineError::damaged("index", "the tree does not end", tree_.path());
        }
        f.block = block;
        f.data = data_.block(block);
        const std::uint32_t n = data_.count(f.data);
        std::uint32_t lo = 0, hi = n;
        while (lo < hi) {
            std::uint32_t mid = (lo + hi) / 2;
            if (order(cmp, data_.record(f.data, mid), key) < 0) lo = mid + 1;
            else hi = mid;
        }
        f.position = lo;
        f.exact = lo < n && order(cmp, data_.record(f.data, lo), key) == 0;
        return f;
    }

    // The place of an entry the tree holds, found by its exact key bytes (and, when `inBlock` is
    // non-zero, in that data block): comparisons the sort order does not settle are followed both
    // ways, so an existing entry is always found. nullopt when the tree does not hold it.
    std::optional<Found> locate(const std::uint8_t* keyBytes, std::uint16_t inBlock = 0)
    {
        const std::uint8_t levels = tree_.u8(0x20);
        if (levels == 0) return std::nullopt;
        Found f;
        std::set<std::uint16_t> seen, seenData;
        if (!descend(tree_.u16(0x1E), levels, keyBytes, inBlock, f, seen, seenData)) return std::nullopt;
        return f;
    }

    // Inserts `record` (its key not yet present). Returns the data block it went to; `moved`
    // gets the other records that changed block (a split) and `movedTo` their new block.
    std::uint16_t insert(const Bytes& record, std::vector<Bytes>* moved, std::uint16_t* movedTo)
    {
        Found f = find(record.data());
        data_.addRecords(1);
        if (f.path.empty()) {
            if (data_.u16(0x0E) != 0)
                throw EngineError::damaged("index", "empty index over a table with records", tree_.path());
            const std::uint16_t d = data_.allocate();
            data_.write(d, Block(data_, 0, 0, {record}));
            data_.put16(0x0E, d);
            data_.put16(0x10, d);
            const std::uint16_t r = tree_.allocate();
            writeEntries(r, 0, 0, {Entry{key(record.data()), d, 1}});
            tree_.put16(0x1E, r);
            tree_.put8(0x20, 1);
            tree_.addRecords(1);
            return d;
        }
        std::vector<Bytes> recs = Records(data_, f.data);
        recs.insert(recs.begin() + f.position, record);
        const std::uint16_t next = GetU16le(&f.data[0]), prev = GetU16le(&f.data[2]);
        if (recs.size() <= data_.capacity()) {
            data_.write(f.block, Block(data_, next, prev, recs));
            up(f.path, f.path.size() - 1, Op::Set, Entry{key(recs[0].data()), f.block, std::uint32_t(recs.size())}, {});
            return f.block;
        }
        const std::size_t half = recs.size() / 2;
        std::vector<Bytes> left(recs.begin(), recs.begin() + half), right(recs.begin() + half, recs.end());
        const std::uint16_t n = data_.allocate();
        data_.write(f.block, Block(data_, n, prev, left));
        data_.write(n, Block(data_, next, f.block, right));
        if (next) data_.setPrev(next, n);
        else data_.put16(0x10, n);
        up(f.path, f.path.size() - 1, Op::SetAndAdd, Entry{key(left[0].data()), f.block, std::uint32_t(left.size())},
           Entry{key(right[0].data()), n, std::uint32_t(right.size())});
        const bool mineLeft = f.position < half;
        if (moved) {
            for (const Bytes& r : right)
                if (mineLeft || r != record) moved->push_back(r);
            *movedTo = n;
        }
        return mineLeft ? f.block : n;
    }

    // Removes the record with `key`; false when there is none. `inBlock` (non-zero) is where the
    // table says it is: the index must agree.
    bool erase(const std::uint8_t* keyBytes, std::uint16_t inBlock = 0, Bytes* removed = nullptr)
    {
        std::optional<Found> found = locate(keyBytes, inBlock);
        if (!found) return false;
        Found& f = *found;
        std::vector<Bytes> recs = Records(data_, f.data);
        if (removed) *removed = recs[f.position];
        recs.erase(recs.begin() + f.position);
        data_.addRecords(-1);
        const std::uint16_t next = GetU16le(&f.data[0]), prev = GetU16le(&f.data[2]);
        if (recs.empty()) {
            if (prev) data_.setNext(prev, next);
            else data_.put16(0x0E, next);
            if (next) data_.setPrev(next, prev);
            else data_.put16(0x10, prev);
            data_.release(f.block);
            up(f.path, f.path.size() - 1, Op::Remove, {}, {});
        } else {
            data_.write(f.block, Block(data_, next, prev, recs));
            up(f.path, f.path.size() - 1, Op::Set, Entry{key(recs[0].data()), f.block, std::uint32_t(recs.size())}, {});
        }
        return true;
    }

    // The records just before and after where `key` belongs (across block boundaries), for
    // checks of unique indexes.
    std::vector<Bytes> neighbours(const std::uint8_t* keyBytes, const Compare* by = nullptr)
    {
        std::vector<Bytes> out;
        Found f = find(keyBytes, by);
        if (f.path.empty()) return out;
        const std::uint32_t n = data_.count(f.data);
        auto add = [&](const Bytes& b, std::uint32_t i) {
            out.emplace_back(data_.record(b, i), data_.record(b, i) + data_.recordSize());
        };
        if (f.position > 0) add(f.data, f.position - 1);
        else if (std::uint16_t prev = GetU16le(&f.data[2])) {
            Bytes p = data_.block(prev);
            if (std::uint32_t c = data_.count(p)) add(p, c - 1);
        }
        for (std::uint32_t i = f.position; i < n && i < f.position + 2; ++i) add(f.data, i);
        if (f.position + 1 >= n)
            if (std::uint16_t next = GetU16le(&f.data[0])) {
                Bytes nb = data_.block(next);
                if (data_.count(nb)) add(nb, 0);
            }
        return out;
    }

private:
    enum class Op { Set, SetAndAdd, Remove };

    static int order(const Compare& cmp, const std::uint8_t* a, const std::uint8_t* b)
    {
        switch (cmp(a, b)) {
        case KeyOrder::Less: return -1;
        case KeyOrder::Equal: return 0;
        case KeyOrder::Greater: return 1;
        case KeyOrder::Unknown: break;
        }
        throw OrderUnknown{};
    }

    // `seen`, `seenData`: the blocks visited, each at most once in a sound tree (a damaged one
    // that names a block twice must not send the walk round it again and again).
    bool descend(std::uint16_t block, std::uint8_t level, const std::uint8_t* keyBytes, std::uint16_t inBlock, Found& f,
                 std::set<std::uint16_t>& seen, std::set<std::uint16_t>& seenData)
    {
        if (f.path.size() >= 64) throw EngineError::damaged("index", "the tree does not end", tree_.path());
        if (!seen.insert(block).second)
            throw EngineError::damaged("index", "block " + std::to_string(block) + " appears twice in the tree", tree_.path());
        Step s = load(block);
        if (s.entries.empty()) {
            if (f.path.empty()) return false;  // an emptied root
            throw EngineError::damaged("index", "empty block " + std::to_string(block) + " inside the tree", tree_.path());
        }
        const std::size_t n = s.entries.size();
        for (std::size_t i = 0; i < n; ++i) {
            // Entries hold the first key below them: past one that is greater, none can hold it.
            if (i > 0 && compare_(s.entries[i].key.data(), keyBytes) == KeyOrder::Greater) break;
            if (i + 1 < n) {
                const KeyOrder o = compare_(s.entries[i + 1].key.data(), keyBytes);
                if (o == KeyOrder::Less || o == KeyOrder::Equal) continue;
            }
            s.index = i;
            f.path.push_back(s);
            const std::uint16_t child = s.entries[i].child;
            if (level > 1) {
                if (descend(child, std::uint8_t(level - 1), keyBytes, inBlock, f, seen, seenData)) return true;
            } else if ((inBlock == 0 || child == inBlock) && seenData.insert(child).second) {
                Bytes data = data_.block(child);
                const std::uint32_t count = data_.count(data);
                for (std::uint32_t r = 0; r < count; ++r)
                    if (std::memcmp(data_.record(data, r), keyBytes, keyLength_) == 0) {
                        f.block = child;
                        f.data = std::move(data);
                        f.position = r;
                        f.exact = true;
                        return true;
                    }
            }
            f.path.pop_back();
        }
        return false;
    }

    Bytes key(const std::uint8_t* record) const { return Bytes(record, record + keyLength_); }

    Step load(std::uint16_t block)
    {
        Bytes b = tree_.block(block);
        Step s;
        s.block = block;
        s.next = GetU16le(&b[0]);
        s.prev = GetU16le(&b[2]);
        const std::uint32_t n = tree_.count(b);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* p = tree_.record(b, i);
            Entry e;
            e.key.assign(p, p + keyLength_);
            e.child = GetFlipped16(p + keyLength_);
            e.count = GetFlipped16(p + keyLength_ + 2);
            s.entries.push_back(std::move(e));
        }
        return s;
    }

    void writeEntries(std::uint16_t block, std::uint16_t next, std::uint16_t prev, const std::vector<Entry>& entries)
    {
        std::vector<Bytes> recs;
        for (const Entry& e : entries) {
            Bytes r(tree_.recordSize(), 0);
            std::memcpy(r.data(), e.key.data(), keyLength_);
            PutFlipped16u(&r[keyLength_], e.child);
            // What Paradox stores for a subtree of more than 32767 records is not known [G].
            PutFlipped16u(&r[keyLength_ + 2], std::min<std::uint32_t>(e.count, 0x7FFF));
            PutFlipped16u(&r[keyLength_ + 4], 0);
            recs.push_back(std::move(r));
        }
        tree_.write(block, Block(tree_, next, prev, recs));
    }

    static Entry Summary(const std::vector<Entry>& entries, std::uint16_t block)
    {
        std::uint32_t sum = 0;
        for (const Entry& e : entries) sum += e.count;
        return Entry{entries.front().key, block, sum};
    }

    // Carries a change of the entry path[k].index up the tree.
    void up(std::vector<Step>& path, std::size_t k, Op op, const Entry& self, const Entry& sibling)
    {
        Step& s = path[k];
        auto& es = s.entries;
        if (op == Op::Remove) {
            es.erase(es.begin() + std::ptrdiff_t(s.index));
            tree_.addRecords(-1);
        } else {
            es[s.index].key = self.key;
            es[s.index].count = self.count;
            if (op == Op::SetAndAdd) {
                es.insert(es.begin() + std::ptrdiff_t(s.index) + 1, sibling);
                tree_.addRecords(1);
            }
        }
        if (es.empty()) {
            tree_.release(s.block);
            if (k == 0) {
                // The table is empty: an empty index has no levels (as the writer makes it).
                tree_.put8(0x20, 0);
                return;
            }
            if (s.prev) tree_.setNext(s.prev, s.next);
            if (s.next) tree_.setPrev(s.next, s.prev);
            up(path, k - 1, Op::Remove, {}, {});
            return;
        }
        if (es.size() <= tree_.capacity()) {
            writeEntries(s.block, s.next, s.prev, es);
            if (k > 0) up(path, k - 1, Op::Set, Summary(es, s.block), {});
            return;
        }
        const std::size_t half = es.size() / 2;
        std::vector<Entry> left(es.begin(), es.begin() + std::ptrdiff_t(half)), right(es.begin() + std::ptrdiff_t(half), es.end());
        const std::uint16_t t = tree_.allocate();
        writeEntries(s.block, t, s.prev, left);
        writeEntries(t, s.next, s.block, right);
        if (s.next) tree_.setPrev(s.next, t);
        if (k == 0) {
            const std::uint16_t root = tree_.allocate();
            writeEntries(root, 0, 0, {Summary(left, s.block), Summary(right, t)});
            tree_.addRecords(2);
            tree_.put16(0x1E, root);
            tree_.put8(0x20, std::uint8_t(tree_.u8(0x20) + 1));
            return;
        }
        up(path, k - 1, Op::SetAndAdd, Summary(left, s.block), Summary(right, t));
    }

    BlockFile tree_;
    BlockFile& data_;
    std::size_t keyLength_;
    Compare compare_;
};

// BLOb values in the .MB. Values are never changed where they lie: a new value gets new space
// and the old value's space is freed, as Paradox does [D]: a single-BLOb block (type 2) becomes a
// free block by its type byte (4, "free, n units": the count stays) [D, and pxlib frees the
// same way]; a slot of a sub-allocated block (type 3) is freed by zeroing its entry (the bytes
// used in the last chunk: 0 = free) [D, pxlib].
//
// Freed space is used again before the file grows. A small value takes a free slot with room in
// the block the old value lived in, else in another sub-allocated block, else a free block's
// first unit made a sub-allocated block; a large value takes the first free block of enough
// units, whose rest stays a free block of the remaining units (its own type and count, as every
// block starts). The free space is found by one walk over the blocks' headers from unit 1
// (type, count) per change; a header the notes do not describe (another type, a count that
// runs past the file, a sub-allocated block of more than one unit) ends the walk, and only what
// lies before it is used. The walk stops after kWalkLimit blocks: space beyond is not reused;
// and a small value tries a few sub-allocated blocks only.
class MbStore {
public:
    MbStore(Pager& pager, std::string name) : pager_(pager), name_(std::move(name)) {}

    static constexpr std::size_t kWalkLimit = 16384;

    std::uint16_t nextModification()
    {
        if (!mod_) {
            const Bytes head = pager_.read(name_, 3, 2);
            if (head.size() < 2)
                throw EngineError::damagedAt("BLOb file header", "file too short", 0, pager_.pathOf(name_));
            std::uint16_t m = GetU16le(head.data());
            m = std::uint16_t(m + 1 == 0 ? 1 : m + 1);
            std::uint8_t b[2];
            PutU16le(b, m);
            pager_.write(name_, 3, ByteSpan(b, 2));
            mod_ = m;
        }
        return *mod_;
    }

    void release(std::uint32_t pointer)
    {
        const std::uint64_t block = pointer & ~std::uint64_t(0xFF);
        const std::uint32_t slot = pointer & 0xFF;
        Bytes head = pager_.read(name_, block, 3);
        if (head.size() < 3 || block == 0) throw damaged("BLOb pointer to " + HexOffset(block));
        if (slot == 0xFF) {
            if (head[0] != 2) throw damaged("block type " + std::to_string(head[0]) + " at " + HexOffset(block));
            const std::uint8_t freeType = 4;
            pager_.write(name_, block, ByteSpan(&freeType, 1));
            const std::uint16_t units = GetU16le(&head[1]);
            if (walked_ && units > 0 && block + std::uint64_t(units) * kMbUnit <= pager_.size(name_))
                free_.push_back({block, units});
            return;
        }
        if (head[0] != 3 || slot >= 64) throw damaged("slot " + std::to_string(slot) + " at " + HexOffset(block));
        const std::uint8_t zero[5] = {};
        pager_.write(name_, block + 0x0C + slot * 5, ByteSpan(zero, 5));
        if (walked_ && std::find(sub_.begin(), sub_.end(), block) == sub_.end()) sub_.push_back(block);
    }

    // Places `stored`; `near` is the pointer of the value it replaces (0 = none).
    std::uint32_t place(const Bytes& stored, bool ownBlock, std::uint32_t near)
    {
        const std::uint16_t mod = nextModification();
        if (stored.size() < 0x800 && !ownBlock) {
            const std::size_t chunks = (stored.size() + 15) / 16;
            if (near != 0 && (near & 0xFF) != 0xFF)
                if (auto p = placeInBlock(near & ~std::uint32_t(0xFF), stored, chunks, mod)) return *p;
            walk();
            // A few candidates at most (each is a block read); one without room leaves the list.
            for (std::size_t tries = 0; tries < 32 && !sub_.empty(); ++tries) {
                const std::size_t i = sub_.size() - 1;  // the latest first: freed in this change, or near the end
                if (auto p = placeInBlock(std::uint32_t(sub_[i]), stored, chunks, mod)) return *p;
                sub_.erase(sub_.begin() + std::ptrdiff_t(i));
            }
            std::uint64_t at = 0;
            if (auto f = takeFree(1)) at = *f;
            else at = end();
            Bytes block(kMbUnit, 0);
            block[0] = 3;
            PutU16le(&block[1], 1);
            pager_.write(name_, at, block);
            sub_.push_back(at);
            if (auto p = placeInBlock(std::uint32_t(at), stored, chunks, mod)) return *p;
            throw damaged("no room in a new block");
        }
        const std::uint64_t units = (9 + stored.size() + kMbUnit - 1) / kMbUnit;
        if (units > 0xFFFF)
            throw EngineError::invalid("The memo file cannot address another BLOb of " + std::to_string(stored.size()) +
                                       " bytes: " + pager_.pathOf(name_));
        walk();
        std::uint64_t at = 0;
        if (auto f = takeFree(std::uint16_t(units))) at = *f;
        else at = end();
        if (at + units * kMbUnit > 0xFFFFFF00u)
            throw EngineError::invalid("The memo file cannot address another BLOb of " + std::to_string(stored.size()) +
                                       " bytes: " + pager_.pathOf(name_));
        Bytes block(std::size_t(units * kMbUnit), 0);
        block[0] = 2;
        PutU16le(&block[1], std::uint16_t(units));
        PutU32le(&block[3], std::uint32_t(stored.size()));
        PutU16le(&block[7], mod);
        std::memcpy(&block[9], stored.data(), stored.size());
        pager_.write(name_, at, block);
        return std::uint32_t(at) | 0xFF;
    }
    std::uint16_t modification() { return nextModification(); }

    // What the store knows beyond the files (the counter taken, the free space walked), to
    // return to when an operation is undone.
    std::optional<std::uint16_t> state() const { return mod_; }
    void restore(std::optional<std::uint16_t> mod)
    {
        mod_ = mod;
        walked_ = false;
        free_.clear();
        sub_.clear();
    }

private:
    struct FreeBlock {
        std::uint64_t at;
        std::uint16_t units;
    };

    EngineError damaged(const std::string& detail) const
    {
        return EngineError::damaged("memo file", detail, pager_.pathOf(name_));
    }
    std::uint64_t end() const { return (pager_.size(name_) + kMbUnit - 1) / kMbUnit * kMbUnit; }

    // The free blocks and the sub-allocated blocks with a free slot, from the block headers.
    void walk()
    {
        if (walked_) return;
        walked_ = true;
        const std::uint64_t size = pager_.size(name_);
        std::uint64_t at = kMbUnit;
        for (std::size_t n = 0; n < kWalkLimit && at + 3 <= size; ++n) {
            const Bytes head = pager_.read(name_, at, 0x0C + 64 * 5);
            if (head.size() < 3) break;
            const std::uint8_t type = head[0];
            const std::uint16_t units = GetU16le(&head[1]);
            if (units == 0 || at + std::uint64_t(units) * kMbUnit > size) break;
            if (type == 4) {
                free_.push_back({at, units});
            } else if (type == 3) {
                if (units != 1 || head.size() < 0x0C + 64 * 5) break;
                for (int slot = 0; slot < 64; ++slot) {
                    const std::uint8_t* e = &head[0x0C + std::size_t(slot) * 5];
                    if (e[1] == 0 || e[4] == 0) {
                        sub_.push_back(at);
                        break;
                    }
                }
            } else if (type != 2) {
                break;
            }
            at += std::uint64_t(units) * kMbUnit;
        }
    }

    // The first free block of at least `units` units, taken; its rest stays free.
    std::optional<std::uint64_t> takeFree(std::uint16_t units)
    {
        for (std::size_t i = 0; i < free_.size(); ++i) {
            FreeBlock f = free_[i];
            if (f.units < units) continue;
            free_.erase(free_.begin() + std::ptrdiff_t(i));
            if (f.units > units) {
                FreeBlock rest{f.at + std::uint64_t(units) * kMbUnit, std::uint16_t(f.units - units)};
                std::uint8_t h[3] = {4, 0, 0};
                PutU16le(h + 1, rest.units);
                pager_.write(name_, rest.at, ByteSpan(h, 3));
                free_.insert(free_.begin() + std::ptrdiff_t(i), rest);
            }
            return f.at;
        }
        return std::nullopt;
    }

    std::optional<std::uint32_t> placeInBlock(std::uint32_t block, const Bytes& stored, std::size_t chunks,
                                              std::uint16_t mod)
    {
        Bytes b = pager_.read(name_, block, kMbUnit);
        if (b.size() < kMbUnit || b[0] != 3) return std::nullopt;
        std::vector<std::pair<std::size_t, std::size_t>> used;
        int freeSlot = -1;
        for (int s = 63; s >= 0; --s) {
            const std::uint8_t* e = &b[0x0C + std::size_t(s) * 5];
            if (e[1] == 0 || e[4] == 0) {
                if (freeSlot < 0) freeSlot = s;
                continue;
            }
            used.push_back({std::size_t(e[0]) * 16, std::size_t(e[0]) * 16 + std::size_t(e[1]) * 16});
        }
        if (freeSlot < 0) return std::nullopt;
        std::sort(used.begin(), used.end());
        std::size_t at = 0x150;
        std::optional<std::size_t> gap;
        for (const auto& [from, to] : used) {
            if (from >= at + chunks * 16) break;
            at = std::max(at, to);
        }
        if (at + chunks * 16 <= kMbUnit) gap = at;
        if (!gap) return std::nullopt;
        std::uint8_t e[5];
        e[0] = std::uint8_t(*gap / 16);
        e[1] = std::uint8_t(chunks);
        PutU16le(e + 2, mod);
        e[4] = std::uint8_t(stored.size() - (chunks - 1) * 16);
        pager_.write(name_, block + *gap, stored);
        pager_.write(name_, block + 0x0C + std::size_t(freeSlot) * 5, ByteSpan(e, 5));
        return block | std::uint32_t(freeSlot);
    }

    Pager& pager_;
    std::string name_;
    std::optional<std::uint16_t> mod_;
    bool walked_ = false;
    std::vector<FreeBlock> free_;
    std::vector<std::uint64_t> sub_;  // sub-allocated blocks that had a free slot
};

build::FileField FieldFor(const FieldSpec& f)
{
    build::FileField out;
    out.name = f.name;
    out.letter = TypeLetter(f.code);
    out.code = f.code;
    out.sizeByte = f.sizeByte;
    out.storage = f.storage;
    return out;
}

class ParadoxEditor final : public RecordEditor {
public:
    ParadoxEditor(Pager& pager, EditContext c) : pager_(pager), c_(std::move(c)), h_(*c_.header)
    {
        const std::size_t dbPage = PageSizeFor(h_.headerSize, h_.blockSize());
        pager_.attach(h_.storedName, dbPage, true);
        db_.emplace(pager_, h_.storedName);
        for (std::size_t i = 0; i < h_.fields.size(); ++i) fields_.push_back(FieldFor(h_.fields[i]));
        if (h_.keyed())
            for (std::size_t i = 0; i < h_.keyFields; ++i) keyBytes_ += h_.fields[i].storage;
        collation_ = CollationOf(h_.sortOrderId, h_.sortOrder);
        if (h_.keyed()) {
            attachTable(c_.pxName);
            primary_ = PrimaryKeyOrder(h_);
            px_.emplace(pager_, c_.pxName, *db_, keyBytes_,
                        [this](const std::uint8_t* a, const std::uint8_t* b) { return primary_.compare(a, b); });
        }
        for (const EditIndex& ix : c_.indexes) {
            attachTable(ix.xName);
            attachTable(ix.yName);
            auto state = std::make_unique<IndexState>();
            state->def = &ix;
            state->x.emplace(pager_, ix.xName);
            state->fields = IndexOrder(h_, ix, false);
            state->entry = IndexOrder(h_, ix, true);
            const std::size_t keyLen = ix.x.recordSize - 2u;
            if (state->entry.length() != keyLen) throw EngineError::damaged("index header", "entries do not match the table", state->x->path());
            IndexState* self = state.get();
            state->y.emplace(pager_, ix.yName, *state->x, keyLen,
                             [self](const std::uint8_t* a, const std::uint8_t* b) { return self->entry.compare(a, b); });
            indexes_.push_back(std::move(state));
        }
        if (!c_.mbName.empty()) {
            pager_.attach(c_.mbName, kMbUnit);
            mb_.emplace(pager_, c_.mbName);
        }
    }

    void update(std::uint64_t row, const Record& values) override
    {
        requireRows();
        checkSize(values);
        auto [block, at] = c_.locate(row);
        const Bytes old = recordAt(block, at);
        const Record before = decode(old);
        Bytes rec = old;
        std::vector<Pending> blobs;
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (values[i] == before[i]) continue;
            encodeField(i, values[i], rec, blobs, row);
        }
        const bool keyChanged = h_.keyed() && std::memcmp(old.data(), rec.data(), keyBytes_) != 0;
        // The checks come before anything is written; the new places are found as the record's
        // old entries leave (an entry may be placed next to its own old one), under writing().
        if (keyChanged)
            settle(nullptr, values, [&] {
                if (px_->find(rec.data()).exact) throw KeyViolation(*c_.table, values, keyColumns(), "primary key");
            });
        for (auto& ix : indexes_)
            if (ix->def->unique && xPart(*ix, old) != xPart(*ix, rec))
                settle(ix.get(), values, [&] { checkUnique(*ix, rec, values, old); });
        if (rec == old && blobs.empty()) return;
        const std::uint16_t inBlock = block;
        const std::uint32_t position = at;
        writing(values, [&] { updateRecord(inBlock, position, old, rec, blobs, keyChanged); });
    }

    void insert(const Record& values) override
    {
        checkSize(values);
        Bytes rec(h_.recordSize, 0);
        std::vector<Pending> blobs;
        std::uint32_t counter = db_->u32(0x49);
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].letter == '+' && values[i].isNull()) {
                if (counter >= 0x7FFFFFFF) throw EngineError::invalid("The autoincrement counter is exhausted: " + h_.path);
                build::EncodeValue(fields_[i], Value::integer(std::int64_t(counter) + 1), c_.codePage,
                                   rec.data() + h_.fields[i].offset, context(i));
                continue;
            }
            encodeField(i, values[i], rec, blobs, std::nullopt);
        }
        const Record shown = decode(rec);
        if (h_.keyed())
            settle(nullptr, shown, [&] {
                if (px_->find(rec.data()).exact) throw KeyViolation(*c_.table, shown, keyColumns(), "primary key");
            });
        for (auto& ix : indexes_)
            settle(ix.get(), shown, [&] {
                if (ix->def->unique) checkUnique(*ix, rec, shown, {});
                ix->y->find(xEntry(*ix, rec, 0).data());
            });
        writing(shown, [&] {
            placeBlobs(rec, blobs, nullptr);
            raiseCounter(rec);
            moved_ = true;
            addRecord(rec);
            touchHeader();
        });
    }

    void erase(std::uint64_t row) override
    {
        requireRows();
        auto [block, at] = c_.locate(row);
        const Bytes old = recordAt(block, at);
        moved_ = true;
        removeRecord(old, block, at);
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (IsBlobCode(h_.fields[i].code)) releaseBlob(i, old);
        touchHeader();
    }

private:
    struct IndexState {
        const EditIndex* def = nullptr;
        KeyComparer fields;  // the indexed fields alone (unique checks)
        KeyComparer entry;   // the entry's order: indexed fields, then primary key
        std::optional<BlockFile> x;
        std::optional<Tree> y;
        bool touched = false;
    };
    struct Pending {
        std::size_t field;
        build::BlobPayload payload;
    };

    void updateRecord(std::uint16_t block, std::uint32_t at, const Bytes& old, Bytes& rec, const std::vector<Pending>& blobs,
                      bool keyChanged)
    {
        placeBlobs(rec, blobs, &old);
        raiseCounter(rec);
        if (!keyChanged) {
            db_->writeRange(block, kBH + std::size_t(at) * h_.recordSize, rec.data(), rec.size());
            for (auto& ix : indexes_) {
                if (xPart(*ix, old) == xPart(*ix, rec)) continue;
                Bytes oldEntry = xEntry(*ix, old, block);
                if (!ix->y->erase(oldEntry.data()))
                    throw EngineError::damaged("index", "it does not list a record of the table", ix->x->path());
                placing_ = ix.get();
                ix->y->insert(xEntry(*ix, rec, block), nullptr, nullptr);
                touchIndex(*ix);
            }
            return;
        }
        moved_ = true;
        removeRecord(old, block);
        addRecord(rec);
        touchHeader();
    }

    void attachTable(const std::string& name) { pager_.attach(name, 512); }

    // Runs a search or check for the place of the record's key in the primary index (`ix` null)
    // or in index `ix`; a comparison the sort order does not settle refuses the change.
    template <class F>
    void settle(IndexState* ix, const Record& values, F&& f)
    {
        placing_ = ix;
        try {
            f();
        } catch (const OrderUnknown&) {
            throw unplaceable(values);
        }
    }

    // Runs the writes of one operation; should a later search still meet a comparison the sort
    // order does not settle, the change returns to where the operation began.
    template <class F>
    void writing(const Record& values, F&& f)
    {
        pager_.savepoint();
        const bool moved = moved_, header = headerTouched_;
        std::vector<bool> touched;
        for (auto& ix : indexes_) touched.push_back(ix->touched);
        const auto mbState = mb_ ? mb_->state() : std::optional<std::uint16_t>{};
        try {
            f();
            pager_.release();
        } catch (const OrderUnknown&) {
            pager_.rollBack();
            moved_ = moved;
            headerTouched_ = header;
            for (std::size_t i = 0; i < indexes_.size(); ++i) indexes_[i]->touched = touched[i];
            if (mb_) mb_->restore(mbState);
            throw unplaceable(values);
        } catch (...) {
            pager_.release();
            throw;
        }
    }

    EngineError unplaceable(const Record& values) const
    {
        const std::vector<std::size_t> cols = placing_ ? placing_->def->dbFields : keyColumns();
        const std::string sortId = placing_ ? placing_->def->x.sortOrderId : h_.sortOrderId;
        const Collation order = placing_ ? CollationOf(sortId, placing_->def->x.sortOrder) : collation_;
        std::string key;
        const TableSchema& s = c_.table->schema();
        for (std::size_t c : cols)
            key += (key.empty() ? "'" : ", '") + (c < values.size() ? ValueText(values[c], s.fields[c].type) : "") + "'";
        std::string msg = c_.table->fileName() + ": cannot place the key " + key + " (" +
                          (placing_ ? "index " + placing_->def->name : std::string("primary key")) +
                          ") in the sort order " + (sortId.empty() ? std::string("of the table") : sortId) +
                          " with certainty; nothing was written";
        msg += order == Collation::Unknown
                   ? " (the order of this sort order is not known)"
                   : " (its order of accented letters, punctuation and letters that differ only in case is not known)";
        return EngineError::invalid(msg);
    }

    std::string context(std::size_t field) const { return "field \"" + h_.fields[field].name + "\": " + h_.path; }

    void requireRows() const
    {
        if (moved_)
            throw EngineError::invalid("Rows of " + h_.storedName +
                                       " moved earlier in this change; change them in a change of their own");
    }
    void checkSize(const Record& values) const
    {
        if (values.size() != h_.fields.size())
            throw EngineError::invalid("A record of " + h_.storedName + " needs " + std::to_string(h_.fields.size()) +
                                       " values");
    }

    Bytes recordAt(std::uint16_t block, std::uint32_t at)
    {
        Bytes b = db_->block(block);
        if (at >= db_->count(b))
            throw EngineError::damaged("data block", "record " + std::to_string(at + 1) + " of block " +
                                                         std::to_string(block) + " is gone",
                                       h_.path);
        return Bytes(db_->record(b, at), db_->record(b, at) + h_.recordSize);
    }

    Record decode(const Bytes& rec) const
    {
        Record out;
        for (const auto& f : h_.fields)
            out.push_back(DecodeValue(f, ByteSpan(rec).subspan(f.offset, f.storage), c_.table->schema().codePage));
        return out;
    }

    std::vector<std::size_t> keyColumns() const
    {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < h_.keyFields; ++i) out.push_back(i);
        return out;
    }

    void encodeField(std::size_t i, const Value& v, Bytes& rec, std::vector<Pending>& blobs,
                     std::optional<std::uint64_t> row)
    {
        (void)row;
        const FieldSpec& f = h_.fields[i];
        if (IsBlobCode(f.code)) {
            if (v.kind == Value::Kind::Blob) {
                // A stored BLOb of another record cannot be copied by reference.
                if (v.blob.size == 0) {
                    blobs.push_back({i, build::BlobPayloadFor(fields_[i], Value::null(), c_.codePage, context(i))});
                    return;
                }
                throw EngineError::invalid("Field \"" + f.name + "\" needs the BLOb's data, not a reference to it: " +
                                           h_.path);
            }
            blobs.push_back({i, build::BlobPayloadFor(fields_[i], v, c_.codePage, context(i))});
            return;
        }
        build::EncodeValue(fields_[i], v, c_.codePage, rec.data() + f.offset, context(i));
    }

    std::uint32_t pointerOf(std::size_t field, const Bytes& rec) const
    {
        const FieldSpec& f = h_.fields[field];
        return GetU32le(rec.data() + f.offset + f.storage - 10);
    }
    std::uint32_t lengthOf(std::size_t field, const Bytes& rec) const
    {
        const FieldSpec& f = h_.fields[field];
        return GetU32le(rec.data() + f.offset + f.storage - 6);
    }

    void releaseBlob(std::size_t field, const Bytes& rec)
    {
        const std::uint32_t len = lengthOf(field, rec);
        const std::uint32_t leader = h_.fields[field].storage - 10u;
        const std::uint32_t stored = h_.fields[field].code == kGraphicCode ? len + kGraphicPrefix : len;
        if (len == 0 || stored <= leader) return;
        if (!mb_) throw EngineError::notFound("Memo file", h_.path);
        mb_->release(pointerOf(field, rec));
    }

    void placeBlobs(Bytes& rec, const std::vector<Pending>& blobs, const Bytes* old)
    {
        for (const Pending& p : blobs) {
            std::uint32_t near = 0;
            if (old) {
                const std::uint32_t len = lengthOf(p.field, *old);
                const std::uint32_t leader = h_.fields[p.field].storage - 10u;
                if (len != 0 && (h_.fields[p.field].code == kGraphicCode ? len + kGraphicPrefix : len) > leader) {
                    near = pointerOf(p.field, *old);
                }
                releaseBlob(p.field, *old);
            }
            build::BlobPlacement where;
            if (!p.payload.inlineOnly) {
                if (!mb_) throw EngineError::notFound("Memo file", h_.path);
                where.pointer = mb_->place(p.payload.stored, p.payload.ownBlock, near);
                where.modNumber = mb_->modification();
            }
            build::EncodeBlob(fields_[p.field], p.payload, where, rec.data() + h_.fields[p.field].offset);
        }
    }

    // The header's counter is the last number issued: it follows any larger number stored.
    void raiseCounter(const Bytes& rec)
    {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].letter != '+') continue;
            const std::uint8_t* p = rec.data() + h_.fields[i].offset;
            const std::uint32_t raw = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
            if (raw == 0) continue;
            const std::int32_t v = std::int32_t(raw ^ 0x80000000u);
            if (v > 0 && std::uint32_t(v) > db_->u32(0x49)) db_->put32(0x49, std::uint32_t(v));
        }
    }

    // The change counters move with a change of the table's header: the table's at 0x2D, echoed
    // by the .PX at 0x2C; an X file's at 0x2D, echoed by its Y file at 0x2C. Real files keep
    // these pairs equal; what else Paradox counts with them is not documented [G], so an echo
    // that did not match before is left as it is.
    static void Bump(BlockFile& own, BlockFile* echo)
    {
        const std::uint8_t old = own.u8(0x2D);
        const std::uint8_t now = std::uint8_t(old == 0xFF ? 2 : old + 1);
        own.put8(0x2D, now);
        if (echo && echo->u8(0x2C) == old) echo->put8(0x2C, now);
    }
    void touchHeader()
    {
        if (headerTouched_ || !h_.extended) return;
        headerTouched_ = true;
        Bump(*db_, px_ ? &px_->file() : nullptr);
    }
    void touchIndex(IndexState& ix)
    {
        if (ix.touched) return;
        ix.touched = true;
        Bump(*ix.x, &ix.y->file());
    }

    Bytes xPart(const IndexState& ix, const Bytes& rec) const
    {
        Bytes out;
        for (std::size_t f : ix.def->dbFields)
            out.insert(out.end(), rec.begin() + h_.fields[f].offset, rec.begin() + h_.fields[f].offset + h_.fields[f].storage);
        return out;
    }
    Bytes xEntry(const IndexState& ix, const Bytes& rec, std::uint16_t block) const
    {
        Bytes out = xPart(ix, rec);
        out.insert(out.end(), rec.begin(), rec.begin() + std::ptrdiff_t(keyBytes_));
        out.resize(out.size() + 2);
        PutFlipped16u(&out[out.size() - 2], block);
        return out;
    }

    // A unique index refuses a second entry equal in its fields (case folded where it folds);
    // `self` is the record being changed, whose own entry does not count.
    void checkUnique(IndexState& ix, const Bytes& rec, const Record& values, const std::optional<Bytes>& self)
    {
        const Bytes part = xPart(ix, rec);
        const Bytes probe = xEntry(ix, rec, 0);
        // Found by the indexed fields alone: an equal entry, wherever its primary key puts it
        // among the equal ones, is next to where the probe lands.
        const Compare byFields = [&ix](const std::uint8_t* a, const std::uint8_t* b) { return ix.fields.compare(a, b); };
        for (const Bytes& n : ix.y->neighbours(probe.data(), &byFields)) {
            if (self && std::memcmp(n.data() + part.size(), self->data(), keyBytes_) == 0) continue;
            const KeyOrder o = ix.fields.compare(part.data(), n.data());
            if (o == KeyOrder::Unknown) throw OrderUnknown{};
            if (o == KeyOrder::Equal) throw KeyViolation(*c_.table, values, ix.def->dbFields, "index " + ix.def->name);
        }
    }

    // Adds a record to the data blocks and every maintained index.
    void addRecord(const Bytes& rec)
    {
        if (!h_.keyed()) {
            appendUnkeyed(rec);
            return;
        }
        std::vector<Bytes> moved;
        std::uint16_t movedTo = 0;
        placing_ = nullptr;
        const std::uint16_t block = px_->insert(rec, &moved, &movedTo);
        for (auto& ix : indexes_) {
            placing_ = ix.get();
            // Records that went to a new block: their entries name it.
            for (const Bytes& m : moved) retarget(*ix, m, movedTo);
            ix->y->insert(xEntry(*ix, rec, block), nullptr, nullptr);
            touchIndex(*ix);
        }
    }

    void retarget(IndexState& ix, const Bytes& rec, std::uint16_t block)
    {
        Bytes entry = xEntry(ix, rec, block);
        std::optional<Tree::Found> found = ix.y->locate(entry.data());
        if (!found) throw EngineError::damaged("index", "it does not list a record of the table", ix.x->path());
        const Tree::Found& f = *found;
        std::uint8_t b[2];
        PutFlipped16u(b, block);
        ix.x->writeRange(f.block, kBH + std::size_t(f.position) * ix.x->recordSize() + ix.x->recordSize() - 2, b, 2);
    }

    void removeRecord(const Bytes& rec, std::uint16_t block, std::optional<std::uint32_t> at = std::nullopt)
    {
        if (!h_.keyed()) {
            removeUnkeyed(block, at.value_or(0));
            return;
        }
        if (!px_->erase(rec.data(), block))
            throw EngineError::damaged("primary index", "it does not list a record of the table", pager_.pathOf(c_.pxName));
        for (auto& ix : indexes_) {
            Bytes entry = xEntry(*ix, rec, block);
            if (!ix->y->erase(entry.data()))
                throw EngineError::damaged("index", "it does not list a record of the table", ix->x->path());
            touchIndex(*ix);
        }
    }

    void appendUnkeyed(const Bytes& rec)
    {
        BlockFile& d = *db_;
        d.addRecords(1);
        const std::uint16_t last = d.u16(0x10);
        if (last != 0) {
            Bytes b = d.block(last);
            const std::uint32_t n = d.count(b);
            if (n < d.capacity()) {
                std::memcpy(&b[kBH + std::size_t(n) * h_.recordSize], rec.data(), rec.size());
                d.setCount(b, n + 1);
                d.write(last, b);
                return;
            }
        }
        const std::uint16_t nb = d.allocate();
        d.write(nb, Block(d, 0, last, {rec}));
        if (last) d.setNext(last, nb);
        else d.put16(0x0E, nb);
        d.put16(0x10, nb);
    }

    void removeUnkeyed(std::uint16_t block, std::uint32_t at)
    {
        BlockFile& d = *db_;
        Bytes b = d.block(block);
        std::vector<Bytes> recs = Records(d, b);
        recs.erase(recs.begin() + at);
        d.addRecords(-1);
        const std::uint16_t next = GetU16le(&b[0]), prev = GetU16le(&b[2]);
        if (!recs.empty()) {
            d.write(block, Block(d, next, prev, recs));
            return;
        }
        if (prev) d.setNext(prev, next);
        else d.put16(0x0E, next);
        if (next) d.setPrev(next, prev);
        else d.put16(0x10, prev);
        d.release(block);
    }

    Pager& pager_;
    EditContext c_;
    const FileHeader& h_;
    std::optional<BlockFile> db_;
    std::optional<Tree> px_;
    std::vector<std::unique_ptr<IndexState>> indexes_;
    std::optional<MbStore> mb_;
    std::vector<build::FileField> fields_;
    std::size_t keyBytes_ = 0;
    Collation collation_ = Collation::Unknown;
    KeyComparer primary_;
    IndexState* placing_ = nullptr;  // the index being searched (null: the primary index)
    bool moved_ = false;
    bool headerTouched_ = false;
};

}  // namespace

KeyComparer PrimaryKeyOrder(const FileHeader& t)
{
    std::vector<KeyComparer::Part> parts;
    for (std::size_t i = 0; i < t.keyFields && i < t.fields.size(); ++i)
        parts.push_back({t.fields[i].storage, t.fields[i].code == 0x01, false, false, false});
    return KeyComparer(CollationOf(t.sortOrderId, t.sortOrder), parts);
}

KeyComparer IndexOrder(const FileHeader& t, const EditIndex& ix, bool withPrimaryKey)
{
    // The indexed fields (folded where the index ignores case, reversed where it descends), then
    // the record's primary key, which orders entries equal in those fields.
    std::vector<KeyComparer::Part> parts;
    for (std::size_t j = 0; j < ix.dbFields.size() && j < ix.x.fields.size(); ++j) {
        const bool alpha = ix.x.fields[j].code == 0x01;
        parts.push_back({ix.x.fields[j].storage, alpha, ix.caseInsensitive && alpha,
                         j < ix.descending.size() && ix.descending[j], false});
    }
    if (withPrimaryKey)
        for (std::size_t k = 0; k < t.keyFields && k < t.fields.size(); ++k)
            parts.push_back({t.fields[k].storage, t.fields[k].code == 0x01, false, false, true});
    return KeyComparer(CollationOf(ix.x.sortOrderId, ix.x.sortOrder), parts);
}

std::unique_ptr<RecordEditor> MakeParadoxEditor(Pager& pager, EditContext context)
{
    return std::make_unique<ParadoxEditor>(pager, std::move(context));
}

}  // namespace orvanta::engine::paradox

namespace orvanta::engine::paradox {

std::string ParadoxEditRefusal(const FileSource& source, const FileHeader& t, std::vector<EditIndex>* maintained,
                               std::string* mbName)
{
    if (t.version < 5) return "tables of this kind (" + FormatName(t.version) + ") cannot be changed";
    if (t.encryption != 0) return "table is encrypted";
    const Bytes fixed = source.read(t.storedName, 0, kFixedHeaderSize);
    if (fixed.size() < kFixedHeaderSize) return "table header is damaged";
    if (fixed[0x14] != 0 || fixed[0x2A] != 0) return "the table is marked as needing a rebuild";
    if (std::uint64_t(t.headerSize) + std::uint64_t(t.fileBlocks) * t.blockSize() > source.size(t.storedName))
        return "the table file is shorter than its header says";
    if (t.recordSize > t.blockSize() - kBlockHeaderSize) return "its records do not fit its blocks";
    std::size_t keyBytes = 0;
    for (std::size_t i = 0; i < t.keyFields && t.keyed(); ++i) keyBytes += t.fields[i].storage;

    auto geometryOf = [&](const std::string& name, std::uint16_t recordSize) -> std::string {
        const Bytes h = source.read(name, 0, kFixedHeaderSize);
        if (h.size() < kFixedHeaderSize) return "index file " + name + " is damaged";
        const std::uint32_t block = std::uint32_t(h[5]) * 1024u;
        const std::uint16_t headerSize = GetU16le(&h[2]);
        if (GetU16le(&h[0]) != recordSize || block == 0 || recordSize > block - kBlockHeaderSize ||
            std::uint64_t(headerSize) + std::uint64_t(GetU16le(&h[0x0C])) * block > source.size(name) ||
            headerSize < kFixedHeaderSize)
            return "index file " + name + " does not match the table";
        return {};
    };
    if (t.keyed()) {
        auto px = source.find(CompanionName(t.storedName, "PX"));
        if (!px) return "primary index file is missing";
        if (std::string why = geometryOf(*px, std::uint16_t(keyBytes + 6)); !why.empty()) return why;
    }

    for (const auto& name : source.namesWithBase(BaseName(t.storedName))) {
        const std::string ext = AsciiLower(Extension(name));
        if (ext.size() != 3 || ext[0] != 'x' || !std::isxdigit(static_cast<unsigned char>(ext[2]))) continue;
        if (ext[1] != 'g' && !std::isxdigit(static_cast<unsigned char>(ext[1]))) continue;
        FileHeader x;
        try {
            x = ReadFileHeader(source, name, HeaderKind::SecondaryIndex);
        } catch (const EngineError&) {
            return "index file " + name + " is damaged";
        }
        if (x.fileType != kIndexMaintained && x.fileType != kCompositeMaintained) continue;  // rebuilt by Paradox
        if (!t.keyed()) return "maintained index " + name + " of an unkeyed table";
        if (x.fields.size() < std::size_t(t.keyFields) + 2u) return "index file " + name + " is damaged";
        EditIndex ix;
        ix.xName = name;
        const std::size_t m = x.fields.size() - t.keyFields - 1;
        for (std::size_t j = 0; j < m; ++j) {
            const std::uint16_t raw = x.fields[j].number;
            const std::uint16_t number = raw & 0x7FFF;
            if (!x.hasFieldNumbers || number < 1 || number > t.fields.size())
                return "index file " + name + " does not match the table";
            const FieldSpec& f = t.fields[number - 1];
            if (f.code != x.fields[j].code || f.storage != x.fields[j].storage)
                return "index file " + name + " does not match the table";
            ix.dbFields.push_back(number - 1u);
            ix.descending.push_back((raw & 0x8000) != 0 || (x.flags55 & 0x10) != 0);
        }
        for (std::size_t k = 0; k < t.keyFields; ++k)
            if (x.fields[m + k].storage != t.fields[k].storage) return "index file " + name + " does not match the table";
        if (x.fields.back().storage != 2) return "index file " + name + " does not match the table";
        ix.caseInsensitive = (x.flags55 & 0x01) != 0;
        ix.unique = (x.flags55 & 0x20) != 0;
        ix.name = ext[1] == 'g' ? x.indexName : t.fields[ix.dbFields.front()].name;
        std::string yName = name;
        yName[yName.size() - 3] = name[name.size() - 3] == 'X' ? 'Y' : 'y';
        auto y = source.find(yName);
        if (!y) return "index file " + yName + " is missing";
        ix.yName = *y;
        if (std::string why = geometryOf(name, x.recordSize); !why.empty()) return why;
        if (std::string why = geometryOf(*y, std::uint16_t(x.recordSize + 4)); !why.empty()) return why;
        ix.x = std::move(x);
        if (maintained) maintained->push_back(std::move(ix));
    }

    bool blobs = false;
    for (const auto& f : t.fields) blobs = blobs || IsBlobCode(f.code);
    if (blobs) {
        auto mb = source.find(CompanionName(t.storedName, "MB"));
        if (!mb) return "memo file is missing";
        if (mbName) *mbName = *mb;
    }
    return {};
}

}  // namespace orvanta::engine::paradox
