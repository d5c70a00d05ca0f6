#pragma once
// The B-tree of a Paradox index file (.PX, Y) over its data file (.DB, X), changed in place:
// finding a key's place, inserting and removing entries, splitting and merging blocks up to the
// root (px_editor.cpp tells the layout).
#include <algorithm>
#include <set>

#include "engine/paradox/px_block_file.h"

namespace orvanta::engine::paradox::edit {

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

}  // namespace orvanta::engine::paradox::edit
