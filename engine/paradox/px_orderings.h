#pragma once
// The orders the Paradox writer sorts records and index entries in, and the refusals of two
// neighbours in them, shared by the writer and the check of records before a write.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/paradox/collation.h"
#include "engine/paradox/px_write_plan.h"
#include "engine/storage/spill_sort.h"

namespace orvanta::engine::paradox::build {

// Bytes each sort of the writer holds before it spills to its directory.
extern std::size_t gSortMemory;

inline std::uint8_t FoldAscii(std::uint8_t c) { return c >= 'a' && c <= 'z' ? std::uint8_t(c - 32) : c; }

// Rows travel with the records through the sorts, after the record bytes.
inline constexpr std::size_t kRowBytes = 8;
inline std::uint64_t RowOf(const std::uint8_t* item, std::size_t recordSize)
{
    std::uint64_t row;
    std::memcpy(&row, item + recordSize, sizeof row);
    return row;
}
inline void PutRow(std::uint8_t* item, std::size_t recordSize, std::uint64_t row) { std::memcpy(item + recordSize, &row, sizeof row); }

// The order of a keyed table's records (whose first t.keyBytes bytes are the key), and the
// refusals of two neighbours in it: two equal keys, or two whose order in the table's sort order
// is not known with certainty.
class KeyOrdering {
public:
    explicit KeyOrdering(const Prepared& t) : t_(t), kb_(t.keyBytes)
    {
        // Key fields come first and their encoding sorts bytewise, so the record prefix is the
        // key; Alpha fields in a dictionary sort order ignore the case of a-z.
        const Collation collation = CollationOf(t.sort.id, t.sort.byte);
        std::vector<KeyComparer::Part> parts;
        for (std::size_t f = 0; f < t.keyFields; ++f) {
            const bool alpha = t.fields[f].letter == 'A';
            parts.push_back({t.fields[f].storage, alpha, false, false, false});
            for (std::size_t k = 0; k < t.fields[f].storage; ++k) fold_.push_back(alpha && collation == Collation::Western);
        }
        keyOrder_ = KeyComparer(collation, parts);
    }
    bool less(const std::uint8_t* x, const std::uint8_t* y) const
    {
        for (std::size_t k = 0; k < kb_; ++k) {
            std::uint8_t cx = fold_[k] ? FoldAscii(x[k]) : x[k], cy = fold_[k] ? FoldAscii(y[k]) : y[k];
            if (cx != cy) return cx < cy;
        }
        return std::memcmp(x, y, kb_) < 0;
    }
    // Fails unless `b` (0-based input row rowB) may follow `a` (row rowA).
    void check(const std::uint8_t* a, std::uint64_t rowA, const std::uint8_t* b, std::uint64_t rowB) const
    {
        const std::uint64_t first = std::min(rowA, rowB) + 1, second = std::max(rowA, rowB) + 1;
        if (std::memcmp(a, b, kb_) == 0)
            t_.fail("Rows " + std::to_string(first) + " and " + std::to_string(second) + " have the same key");
        // Paradox finds a record only where its sort order puts it: keys whose order in it is not
        // known with certainty (accents, punctuation, a difference in case alone) are not placed.
        if (keyOrder_.compare(a, b) != KeyOrder::Less)
            t_.fail("The keys of rows " + std::to_string(first) + " and " + std::to_string(second) +
                    " cannot be ordered with certainty in the sort order " + Quoted(t_.sort.id));
    }

private:
    const Prepared& t_;
    std::size_t kb_;
    std::vector<bool> fold_;
    KeyComparer keyOrder_;
};

// The order of the entries of index `p` and the refusals of two neighbours in it: two equal
// values of a unique index, or two entries whose order in the table's sort order is not known
// with certainty.
class EntryOrdering {
public:
    EntryOrdering(const Prepared& t, const IndexPlan& p, const std::vector<FileField>& fields)
        : t_(t), p_(p), fields_(fields), collation_(CollationOf(t.sort.id, t.sort.byte))
    {
        // Index order: each index field compared on its own (case folded when asked or when the
        // sort order ignores it, reversed when descending), then the rest of the entry (key or
        // record position) ascending.
        std::vector<KeyComparer::Part> parts;
        for (std::size_t i = 0; i < p.fields.size(); ++i) {
            const bool alpha = fields[i].letter == 'A';
            parts.push_back({fields[i].storage, alpha, alpha && p.caseInsensitive, p.descending, false});
            indexBytes_ += fields[i].storage;
        }
        if (t.keyFields > 0)
            for (std::size_t f = 0; f < t.keyFields; ++f)
                parts.push_back({t.fields[f].storage, t.fields[f].letter == 'A', false, false, true});
        entryOrder_ = KeyComparer(collation_, parts);
        for (const FileField& f : fields) entrySize_ += f.storage;
        indexName_ = Quoted(p.name.empty() ? t.fields[p.fields[0]].name : p.name);
    }
    bool less(const std::uint8_t* a, const std::uint8_t* b) const
    {
        const int c = compareFields(a, b);
        if (c != 0) return c < 0;
        return std::memcmp(a + indexBytes_, b + indexBytes_, entrySize_ - indexBytes_) < 0;
    }
    // Fails unless `b` may follow `a`.
    void check(const std::uint8_t* a, const std::uint8_t* b) const
    {
        // Equal values: folded alike where the index ignores case, else the same bytes.
        if (p_.unique && compareFields(a, b) == 0 && (p_.caseInsensitive || std::memcmp(a, b, indexBytes_) == 0))
            t_.fail("Index " + indexName_ + " is unique but two rows have the same values");
        const KeyOrder o = entryOrder_.compare(a, b);
        if (o == KeyOrder::Unknown || o == KeyOrder::Greater)
            t_.fail("The entries of index " + indexName_ + " cannot be ordered with certainty in the sort order " +
                    Quoted(t_.sort.id));
    }
    std::size_t entrySize() const { return entrySize_; }

private:
    int compareFields(const std::uint8_t* a, const std::uint8_t* b) const
    {
        std::size_t off = 0;
        for (std::size_t i = 0; i < p_.fields.size(); ++i) {
            const FileField& f = fields_[i];
            int c = 0;
            for (std::size_t k = 0; k < f.storage && c == 0; ++k) {
                std::uint8_t ca = a[off + k], cb = b[off + k];
                // Only ASCII letters are folded; Paradox folds the code page's other letters
                // through its sort-order tables, which are not documented.
                if ((p_.caseInsensitive || collation_ == Collation::Western) && f.letter == 'A')
                    ca = FoldAscii(ca), cb = FoldAscii(cb);
                c = int(ca) - int(cb);
            }
            if (c != 0) return p_.descending ? -c : c;
            off += f.storage;
        }
        return 0;
    }

    const Prepared& t_;
    const IndexPlan& p_;
    std::vector<FileField> fields_;
    Collation collation_;
    KeyComparer entryOrder_;
    std::size_t indexBytes_ = 0, entrySize_ = 0;
    std::string indexName_;
};

// One pass over `sorter` in its order, checking each pair of neighbours with `check(a, b)`
// before `take(item)` gets the second.
template <typename Check, typename Take>
void CheckedPass(SpillSorter& sorter, Check&& check, Take&& take)
{
    Bytes previous(sorter.itemSize());
    bool first = true;
    sorter.rewind();
    while (const std::uint8_t* item = sorter.next()) {
        if (!first) check(previous.data(), item);
        take(item);
        std::memcpy(previous.data(), item, previous.size());
        first = false;
    }
}

}  // namespace orvanta::engine::paradox::build
