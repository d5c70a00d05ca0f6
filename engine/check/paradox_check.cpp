// Checking a Paradox table: the .DB block chain against its header, the records against their
// types, the .PX and every maintained secondary index against the records, BLOb pointers against
// the .MB, and the .VAL against the table. Each file is read block by block through the source,
// once; index entries are compared in sorted runs (SpillSorter), so memory does not grow with
// the table.
#include "engine/check/paradox_check.h"  // CheckParadoxTable

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "engine/base/engine_error.h"
#include "engine/base/value.h"
#include "engine/paradox/collation.h"
#include "engine/paradox/crypt.h"
#include "engine/paradox/layouts.h"
#include "engine/paradox/mb_file.h"
#include "engine/paradox/px_editor.h"
#include "engine/paradox/val_file.h"
#include "engine/paradox/values.h"
#include "engine/paradox/x_file.h"
#include "engine/storage/spill_sort.h"

namespace orvanta::engine::check {
namespace {

using namespace paradox;

constexpr std::int64_t kLastDay = 3652059;  // 9999-12-31 in day numbers (1 = 0001-01-01)
constexpr std::int64_t kMsPerDay = 86400000;

std::uint16_t Flipped16(const std::uint8_t* p) { return std::uint16_t(((p[0] << 8) | p[1]) ^ 0x8000u); }

int Order(const KeyComparer& by, const std::uint8_t* a, const std::uint8_t* b)
{
    switch (by.compare(a, b)) {
    case KeyOrder::Less: return -1;
    case KeyOrder::Equal: return 0;
    case KeyOrder::Greater: return 1;
    case KeyOrder::Unknown: break;
    }
    return 2;  // the sort order does not settle it: not a fault this check can claim
}

// One data block of a chain as the walk met it.
struct ChainBlock {
    std::uint16_t number = 0;
    std::uint32_t count = 0;
    Bytes firstKey;  // the first record's first keyLength bytes (empty block: none)
};

// A table-like file (.DB, .PX, X, Y): its header and its blocks, read through the source.
class BlockedFile {
public:
    BlockedFile(const FileSource& source, FileHeader header)
        : source_(source), h_(std::move(header)), size_(source.size(h_.storedName))
    {
    }
    const FileHeader& header() const { return h_; }
    const std::string& name() const { return h_.storedName; }
    std::uint64_t size() const { return size_; }
    std::uint64_t offsetOf(std::uint16_t n) const { return h_.headerSize + std::uint64_t(n - 1) * h_.blockSize(); }
    std::uint32_t capacity() const { return (h_.blockSize() - kBlockHeaderSize) / h_.recordSize; }
    // The whole block, decrypted; nullopt when the file ends inside it.
    std::optional<Bytes> block(std::uint16_t n) const
    {
        Bytes b = source_.read(h_.storedName, offsetOf(n), h_.blockSize());
        if (b.size() < h_.blockSize()) return std::nullopt;
        if (h_.encryption != 0) DecryptDataBlock(b, h_.encryption, n);
        return b;
    }

private:
    const FileSource& source_;
    FileHeader h_;
    std::uint64_t size_;
};

class ParadoxChecker {
public:
    ParadoxChecker(const std::shared_ptr<const FileSource>& source, const std::string& storedName,
                   const std::string& spill, ProblemList& out)
        : source_(source), name_(storedName), spill_(spill), out_(out)
    {
    }

    void run()
    {
        FileHeader h;
        try {
            h = ReadFileHeader(*source_, name_, HeaderKind::Table);
        } catch (const EngineError& e) {
            throw;  // the caller reports an unreadable table
        }
        db_.emplace(*source_, h);
        codePage_ = h.textCodePage();
        if (h.keyed())
            for (std::size_t i = 0; i < h.keyFields; ++i) keyBytes_ += h.fields[i].storage;
        checkRebuildFlags();
        checkGeometry(*db_, "records");
        for (const auto& f : h.fields) hasBlobs_ = hasBlobs_ || IsBlobCode(f.code);
        if (hasBlobs_) {
            if (auto mb = source_->find(CompanionName(name_, "MB"))) mbName_ = *mb;
        }
        prepareIndexes();
        const KeyComparer primary = PrimaryKeyOrder(h);
        chain_ = walk(*db_, keyBytes_, h.keyed() ? &primary : nullptr, true);
        if (h.keyed()) checkPrimaryIndex(primary);
        for (auto& ix : indexes_) checkSecondary(ix);
        checkBlobs();
        checkVal();
    }

private:
    // A maintained secondary index being checked: the entries the records call for gathered while
    // the .DB is read, compared with the X file afterwards.
    struct Secondary {
        EditIndex def;
        std::size_t keyLength = 0;  // X entry without its block number
        std::unique_ptr<SpillSorter> expected;
    };

    const FileHeader& h() const { return db_->header(); }

    void problem(const std::string& kind, const std::string& file, std::string where, std::string what)
    {
        out_.add(kind + " in " + file, Problem{file, std::move(where), std::move(what), MendOf(kind, file == name_)});
    }

    void checkRebuildFlags()
    {
        const Bytes fixed = source_->read(name_, 0, kFixedHeaderSize);
        if (fixed.size() < kFixedHeaderSize) return;
        if (fixed[0x14] != 0 || fixed[0x2A] != 0)
            problem("header", name_, OffsetPlace(fixed[0x14] != 0 ? 0x14 : 0x2A),
                    "the header marks the table as needing a rebuild");
    }

    // The file holds the blocks its header counts.
    void checkGeometry(const BlockedFile& f, const char* kind)
    {
        const FileHeader& fh = f.header();
        const std::uint64_t expected = fh.headerSize + std::uint64_t(fh.fileBlocks) * fh.blockSize();
        if (f.size() < expected)
            problem(kind, f.name(), OffsetPlace(0x0C),
                    "the header counts " + std::to_string(fh.fileBlocks) + " blocks of " + std::to_string(fh.blockSize()) +
                        " bytes (" + std::to_string(expected) + " bytes with the header), the file has " +
                        std::to_string(f.size()) + " bytes");
        else if (f.size() - expected >= fh.blockSize())
            problem(kind, f.name(), OffsetPlace(0x0C),
                    "the file has " + std::to_string((f.size() - expected) / fh.blockSize()) +
                        " whole blocks after the " + std::to_string(fh.fileBlocks) + " its header counts");
    }

    // Walks the chain of a data file (.DB or X) from its first block: every block in the file,
    // linked once, its previous-block field naming the block before it, its record count within the
    // block; then the header's count, last block and free list. `records` visits each record.
    std::vector<ChainBlock> walk(const BlockedFile& f, std::size_t keyLength, const KeyComparer* order, bool table)
    {
        const FileHeader& fh = f.header();
        const std::string kind = table ? "block chain" : "index blocks";
        std::vector<ChainBlock> blocks;
        std::vector<bool> seen(std::size_t(fh.fileBlocks) + 1, false);
        std::uint64_t records = 0;
        std::uint16_t prev = 0;
        Bytes lastRecord;
        std::uint64_t lastRecordNumber = 0;
        for (std::uint16_t n = fh.firstBlock; n != 0;) {
            const std::string from = prev ? " (linked from block " + std::to_string(prev) + ")" : " (the header's first block)";
            if (n > fh.fileBlocks) {
                problem(kind, f.name(), Place("block", n),
                        "not one of the " + std::to_string(fh.fileBlocks) + " blocks of the file" + from);
                break;
            }
            if (seen[n]) {
                problem(kind, f.name(), Place("block", n), "linked twice: the chain loops" + from);
                break;
            }
            seen[n] = true;
            std::optional<Bytes> b = f.block(n);
            if (!b) {
                problem(kind, f.name(), Place("block", n), "runs past the end of the file" + from);
                break;
            }
            const std::uint16_t next = GetU16le(&(*b)[0]), back = GetU16le(&(*b)[2]);
            const std::int16_t area = static_cast<std::int16_t>(GetU16le(&(*b)[4]));
            if (back != prev)
                problem(kind, f.name(), Place("block", n),
                        "its previous block is " + std::to_string(back) + ", the chain comes from " +
                            (prev ? "block " + std::to_string(prev) : std::string("the header")));
            ChainBlock cb;
            cb.number = n;
            if (area >= 0) {
                if (area % fh.recordSize != 0 || std::uint32_t(area) / fh.recordSize + 1 > f.capacity()) {
                    problem(kind, f.name(), Place("block", n),
                            "its record area of " + std::to_string(area) + " bytes does not fit blocks of " +
                                std::to_string(fh.recordSize) + "-byte records");
                } else {
                    cb.count = std::uint32_t(area) / fh.recordSize + 1;
                }
            } else if (area != -std::int32_t(fh.recordSize)) {
                problem(kind, f.name(), Place("block", n), "record area of " + std::to_string(area) + " bytes");
            }
            for (std::uint32_t i = 0; i < cb.count; ++i) {
                const std::uint8_t* rec = b->data() + kBlockHeaderSize + std::size_t(i) * fh.recordSize;
                ++records;
                if (i == 0) cb.firstKey.assign(rec, rec + keyLength);
                if (order && !lastRecord.empty()) {
                    const int o = Order(*order, lastRecord.data(), rec);
                    if (o == 0 && table)
                        problem("repeated keys", f.name(), Place("record", records),
                                "repeats the key of record " + std::to_string(lastRecordNumber));
                    else if (o == 0 || o == 1)
                        problem("key order", f.name(), Place(table ? "record" : "entry", records),
                                std::string(o == 0 ? "repeats" : "comes before") + " the key of the " +
                                    (table ? "record" : "entry") + " before it (block " + std::to_string(n) + ")");
                }
                if (order) {
                    lastRecord.assign(rec, rec + keyLength);
                    lastRecordNumber = records;
                }
                if (table) record(ByteSpan(rec, fh.recordSize), records, n);
                else xEntry(ByteSpan(rec, fh.recordSize), n);
            }
            blocks.push_back(std::move(cb));
            prev = n;
            n = next;
        }
        if (records != fh.numRecords)
            problem("header", f.name(), OffsetPlace(0x06),
                    "the header counts " + std::to_string(fh.numRecords) + " records, the block chain holds " +
                        std::to_string(records));
        if (prev != fh.lastBlock && !(blocks.empty() && fh.lastBlock == 0))
            problem("header", f.name(), OffsetPlace(0x10),
                    "the header's last block is " + std::to_string(fh.lastBlock) + ", the chain ends at block " +
                        std::to_string(prev));
        checkFreeList(f, seen);
        // Blocks neither chained nor free that hold records: what a cut chain left behind.
        for (std::uint16_t n = 1; n <= fh.fileBlocks && n != 0; ++n) {
            if (seen[n]) continue;
            const Bytes head = source_->read(f.name(), f.offsetOf(n), kBlockHeaderSize);
            if (head.size() < kBlockHeaderSize) break;
            const std::int16_t area = static_cast<std::int16_t>(GetU16le(&head[4]));
            if (area < 0 || area % fh.recordSize != 0 || std::uint32_t(area) / fh.recordSize + 1 > f.capacity()) continue;
            problem(kind, f.name(), Place("block", n),
                    "holds " + std::to_string(std::uint32_t(area) / fh.recordSize + 1) +
                        " records but is neither in the block chain nor in the free list");
            if (n == 0xFFFF) break;
        }
        return blocks;
    }

    void checkFreeList(const BlockedFile& f, std::vector<bool>& used)
    {
        const Bytes fixed = source_->read(f.name(), 0x4D, 2);
        if (fixed.size() < 2) return;
        std::set<std::uint16_t> free;
        for (std::uint16_t n = GetU16le(fixed.data()); n != 0;) {
            if (n > f.header().fileBlocks) {
                problem("free list", f.name(), Place("block", n), "in the free list but not in the file");
                return;
            }
            if (used[n]) {
                problem("free list", f.name(), Place("block", n),
                        free.count(n) ? "the free list loops" : "in the free list and in the block chain");
                return;
            }
            used[n] = true;
            free.insert(n);
            Bytes b = source_->read(f.name(), f.offsetOf(n), kBlockHeaderSize);
            if (b.size() < kBlockHeaderSize) {
                problem("free list", f.name(), Place("block", n), "in the free list, past the end of the file");
                return;
            }
            n = GetU16le(b.data());
        }
    }

    // One record of the table: its values against their types; its index entries and BLOb
    // pointers gathered for the checks that follow the walk.
    void record(ByteSpan rec, std::uint64_t number, std::uint16_t block)
    {
        const FileHeader& t = h();
        for (std::size_t i = 0; i < t.fields.size(); ++i) {
            const FieldSpec& f = t.fields[i];
            if (std::uint64_t(f.offset) + f.storage > rec.size()) continue;
            ByteSpan b = rec.subspan(f.offset, f.storage);
            if (std::string bad = BadValue(f, b); !bad.empty())
                problem("record values", name_, Place("record", number), "field \"" + f.name + "\" " + bad);
            if (IsBlobCode(f.code)) blob(i, b, number);
        }
        for (auto& ix : indexes_) {
            Bytes e(ix.keyLength + 2 + 4);
            std::size_t at = 0;
            for (std::size_t fi : ix.def.dbFields) {
                const FieldSpec& f = t.fields[fi];
                std::memcpy(&e[at], rec.data() + f.offset, f.storage);
                at += f.storage;
            }
            std::memcpy(&e[at], rec.data(), keyBytes_);
            at += keyBytes_;
            PutU16be(&e[at], std::uint16_t(block ^ 0x8000u));
            PutU32le(&e[at + 2], std::uint32_t(number));
            ix.expected->add(e.data());
        }
    }

    // What is wrong with a field's stored bytes, empty when they decode in their type.
    static std::string BadValue(const FieldSpec& f, ByteSpan b)
    {
        bool blank = true;
        for (auto x : b) blank = blank && x == 0;
        if (blank) return {};
        auto flipped = [&]() {
            std::int64_t v = 0;
            for (auto x : b) v = (v << 8) | x;
            const unsigned bits = unsigned(b.size() * 8);
            v ^= std::int64_t(1) << (bits - 1);
            if (v & (std::int64_t(1) << (bits - 1))) v -= std::int64_t(1) << bits;
            return v;
        };
        switch (f.code) {
        case 0x02: {
            const std::int64_t day = flipped();
            if (day < 1 || day > kLastDay) return "holds day number " + std::to_string(day) + ", not a date";
            return {};
        }
        case 0x14: {
            const std::int64_t ms = flipped();
            if (ms < 0 || ms >= kMsPerDay) return "holds " + std::to_string(ms) + " ms, not a time of day";
            return {};
        }
        case 0x15: {
            const Value v = DecodeValue(f, b, "CP437");
            if (!std::isfinite(v.d) || v.d < 0 || v.d >= double(kLastDay + 1) * kMsPerDay)
                return "holds an impossible timestamp";
            return {};
        }
        case 0x09:
            if (b[0] != 0x80 && b[0] != 0x81) return "holds byte " + std::to_string(b[0]) + ", not a logical value";
            return {};
        case kBcdCode: {
            // Paradox stores values that went through a double with noise after about 15
            // significant digits; a digit that is no digit before that is damage.
            const bool negative = (b[0] & 0x80) == 0;
            int significant = -1;
            for (std::size_t i = 1; i < b.size(); ++i)
                for (int half = 0; half < 2; ++half) {
                    unsigned nib = half == 0 ? (b[i] >> 4) : (b[i] & 0x0F);
                    if (negative) nib ^= 0x0F;
                    if (nib > 9) return significant >= 0 && significant >= 15 ? std::string() : "holds a BCD value with a digit " + std::to_string(nib);
                    if (significant >= 0 || nib != 0) ++significant;
                }
            return {};
        }
        default: return {};
        }
    }

    void blob(std::size_t field, ByteSpan b, std::uint64_t number)
    {
        const FieldSpec& f = h().fields[field];
        const std::size_t leader = f.storage - kBlobPointerSize;
        const std::uint32_t pointer = GetU32le(b.data() + leader);
        const std::uint32_t length = GetU32le(b.data() + leader + 4);
        if (length == 0 || length <= leader) return;  // blank, or held in the record's leader
        pending_.push_back(PendingBlob{field, number, pointer, length, GetU16le(b.data() + leader + 8)});
        if (pending_.size() >= 4096) checkPendingBlobs();
    }

    struct PendingBlob {
        std::size_t field;
        std::uint64_t record;
        std::uint32_t pointer, length;
        std::uint16_t modNumber;
    };

    void checkPendingBlobs()
    {
        for (const auto& p : pending_) {
            const FieldSpec& f = h().fields[p.field];
            if (mbName_.empty()) {
                problem("memo pointers", CompanionName(name_, "MB"), Place("record", p.record),
                        "field \"" + f.name + "\" points into the memo file, which is missing");
                continue;
            }
            BlobRef ref;
            ref.location = p.pointer;
            ref.size = f.code == kGraphicCode ? (p.length > kGraphicPrefix ? p.length - kGraphicPrefix : 0) : p.length;
            try {
                if (f.code == kGraphicCode && p.length < kGraphicPrefix)
                    throw EngineError::damaged("memo file", "graphic shorter than its prefix", source_->pathOf(mbName_));
                ReadMemoBlob(*source_, mbName_, f, ref, h().encryption);
                std::uint8_t item[12];
                PutU32le(item, p.pointer);
                PutU32le(item + 4, std::uint32_t(p.record));
                PutU32le(item + 8, std::uint32_t(p.field));
                if (!blobPlaces_)
                    blobPlaces_ = std::make_unique<SpillSorter>(spill_, 12, [](const std::uint8_t* a, const std::uint8_t* b) {
                        return GetU32le(a) < GetU32le(b);
                    });
                blobPlaces_->add(item);
            } catch (const EngineError& e) {
                problem("memo pointers", mbName_, Place("record", p.record),
                        "field \"" + f.name + "\" (pointer " + HexOffset(p.pointer) + "): " + e.what());
            }
        }
        pending_.clear();
    }

    void checkBlobs()
    {
        checkPendingBlobs();
        if (!blobPlaces_) return;
        blobPlaces_->rewind();
        std::uint32_t lastPointer = 0, lastRecord = 0;
        bool any = false;
        while (const std::uint8_t* item = blobPlaces_->next()) {
            const std::uint32_t pointer = GetU32le(item), rec = GetU32le(item + 4);
            if (any && pointer == lastPointer)
                problem("memo blocks used twice", mbName_, "pointer " + HexOffset(pointer),
                        "used by record " + std::to_string(lastRecord) + " and record " + std::to_string(rec));
            any = true;
            lastPointer = pointer;
            lastRecord = rec;
        }
    }

    // The secondary indexes whose entries Paradox keeps in step with the records. Indexes it
    // rebuilds when they are used (non-maintained ones) may lag behind the table by design.
    void prepareIndexes()
    {
        const FileHeader& t = h();
        for (const auto& name : source_->namesWithBase(BaseName(name_))) {
            const std::string ext = AsciiLower(Extension(name));
            if (ext.size() != 3 || ext[0] != 'x' || !std::isxdigit(static_cast<unsigned char>(ext[2]))) continue;
            if (ext[1] != 'g' && !std::isxdigit(static_cast<unsigned char>(ext[1]))) continue;
            FileHeader x;
            try {
                x = ReadFileHeader(*source_, name, HeaderKind::SecondaryIndex);
            } catch (const EngineError& e) {
                problem("index files", name, "header", e.what());
                continue;
            }
            if (x.fileType != kIndexMaintained && x.fileType != kCompositeMaintained) continue;
            if (!t.keyed()) {
                problem("index files", name, "", "a maintained index of a table without a key");
                continue;
            }
            Secondary s;
            if (std::string why = DescribeMaintainedIndex(*source_, t, name, std::move(x), s.def); !why.empty()) {
                problem("index files", name, "", why);
                continue;
            }
            std::size_t entryBytes = keyBytes_ + 2;
            for (std::size_t fi : s.def.dbFields) entryBytes += t.fields[fi].storage;
            if (entryBytes != s.def.x.recordSize) {
                problem("index files", name, "header",
                        "entries of " + std::to_string(s.def.x.recordSize) + " bytes, where its fields take " +
                            std::to_string(entryBytes));
                continue;
            }
            s.keyLength = s.def.x.recordSize - 2u;
            const std::size_t keyLength = s.keyLength;
            s.expected = std::make_unique<SpillSorter>(spill_, keyLength + 6, [keyLength](const std::uint8_t* a, const std::uint8_t* b) {
                return std::memcmp(a, b, keyLength) < 0;
            });
            indexes_.push_back(std::move(s));
        }
    }

    // The .PX: present, its key fields the table's, and its tree naming each data block once,
    // in chain order, with the block's first key and record count.
    void checkPrimaryIndex(const KeyComparer& primary)
    {
        const std::string expected = CompanionName(name_, "PX");
        auto px = source_->find(expected);
        if (!px) {
            problem("primary index", expected, "", "the primary index file is missing");
            return;
        }
        FileHeader ph;
        try {
            ph = ReadFileHeader(*source_, *px, HeaderKind::PrimaryIndex);
        } catch (const EngineError& e) {
            problem("primary index", *px, "header", e.what());
            return;
        }
        bool matches = ph.fields.size() == h().keyFields && ph.recordSize == keyBytes_ + 6;
        for (std::size_t i = 0; matches && i < ph.fields.size(); ++i)
            matches = ph.fields[i].code == h().fields[i].code && ph.fields[i].sizeByte == h().fields[i].sizeByte;
        if (!matches) {
            problem("primary index", *px, "header", "its key fields are not the table's key fields: it belongs to another table");
            return;
        }
        BlockedFile tree(*source_, ph);
        checkGeometry(tree, "primary index");
        checkTree(tree, chain_, keyBytes_, primary, name_);
    }

    // The B-tree of `tree` over the blocks `chain` of its data file (`dataName`).
    void checkTree(const BlockedFile& tree, const std::vector<ChainBlock>& chain, std::size_t keyLength,
                   const KeyComparer& order, const std::string& dataName)
    {
        const FileHeader& th = tree.header();
        const Bytes head = source_->read(tree.name(), 0x1E, 3);
        if (head.size() < 3) return;
        const std::uint16_t root = GetU16le(head.data());
        const std::uint8_t levels = head[2];
        std::uint64_t records = 0;
        for (const auto& b : chain) records += b.count;
        if (levels == 0) {
            if (records != 0)
                problem("index tree", tree.name(), OffsetPlace(0x20),
                        "the tree is empty, " + dataName + " holds " + std::to_string(records) + " records");
            return;
        }
        if (levels > 16 || root == 0 || root > th.fileBlocks) {
            problem("index tree", tree.name(), OffsetPlace(0x1E),
                    "root block " + std::to_string(root) + " at " + std::to_string(levels) + " levels is not in the file");
            return;
        }
        std::map<std::uint16_t, std::size_t> where;  // data block -> position in the chain
        for (std::size_t i = 0; i < chain.size(); ++i)
            if (chain[i].count) where.emplace(chain[i].number, i);
        TreeWalk w{tree, chain, where, keyLength, order, dataName, {}, {}, 0};
        w.seen.assign(std::size_t(th.fileBlocks) + 1, false);
        w.named.assign(chain.size(), false);
        treeBlock(w, root, levels, nullptr);
        for (std::size_t i = 0; i < chain.size(); ++i)
            if (chain[i].count && !w.named[i])
                problem("index entries", tree.name(), Place("block", chain[i].number) + " of " + dataName,
                        "holds " + std::to_string(chain[i].count) + " records and has no entry in the index");
    }

    struct TreeWalk {
        const BlockedFile& tree;
        const std::vector<ChainBlock>& chain;
        const std::map<std::uint16_t, std::size_t>& where;
        std::size_t keyLength;
        const KeyComparer& order;
        std::string dataName;
        std::vector<bool> seen, named;
        std::size_t nextInChain = 0;
    };

    // Checks one tree block at `level` (1 = entries name data blocks) and returns its first key
    // and its records; nullopt when it could not be read.
    std::optional<std::pair<Bytes, std::uint64_t>> treeBlock(TreeWalk& w, std::uint16_t n, unsigned level, const Bytes* parentKey)
    {
        const std::string file = w.tree.name();
        if (n == 0 || n > w.tree.header().fileBlocks) {
            problem("index tree", file, Place("block", n), "named in the tree but not in the file");
            return std::nullopt;
        }
        if (w.seen[n]) {
            problem("index tree", file, Place("block", n), "appears twice in the tree");
            return std::nullopt;
        }
        w.seen[n] = true;
        std::optional<Bytes> b = w.tree.block(n);
        if (!b) {
            problem("index tree", file, Place("block", n), "runs past the end of the file");
            return std::nullopt;
        }
        const std::uint16_t rs = w.tree.header().recordSize;
        const std::int16_t area = static_cast<std::int16_t>(GetU16le(&(*b)[4]));
        if (area < 0 || area % rs != 0 || std::uint32_t(area) / rs + 1 > w.tree.capacity()) {
            problem("index tree", file, Place("block", n), "an empty or malformed tree block (record area " + std::to_string(area) + ")");
            return std::nullopt;
        }
        const std::uint32_t count = std::uint32_t(area) / rs + 1;
        std::uint64_t total = 0;
        Bytes first;
        const std::uint8_t* prevKey = nullptr;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* e = b->data() + kBlockHeaderSize + std::size_t(i) * rs;
            const std::uint16_t child = Flipped16(e + w.keyLength);
            const std::uint16_t stat = Flipped16(e + w.keyLength + 2);
            const std::string place = Place("block", n) + " entry " + std::to_string(i + 1);
            if (i == 0) first.assign(e, e + w.keyLength);
            if (prevKey && Order(w.order, prevKey, e) == 1) problem("index tree", file, place, "its key comes before the key of the entry before it");
            prevKey = e;
            std::uint64_t below = 0;
            if (level > 1) {
                auto sub = treeBlock(w, child, level - 1, nullptr);
                if (!sub) continue;
                if (std::memcmp(sub->first.data(), e, w.keyLength) != 0)
                    problem("index tree", file, place, "its key is not the first key of block " + std::to_string(child));
                below = sub->second;
                if (stat != below && below <= 0x7FFF)
                    problem("index tree", file, place,
                            "counts " + std::to_string(stat) + " records below it, there are " + std::to_string(below));
            } else {
                auto it = w.where.find(child);
                if (it == w.where.end()) {
                    problem("index entries", file, place,
                            "names block " + std::to_string(child) + ", which is no block of records in " + w.dataName);
                    continue;
                }
                const ChainBlock& cb = w.chain[it->second];
                if (w.named[it->second]) {
                    problem("index entries", file, place, "names block " + std::to_string(child) + " a second time");
                    continue;
                }
                w.named[it->second] = true;
                if (it->second != w.nextInChain)
                    problem("index entries", file, place,
                            "names block " + std::to_string(child) + " out of the order of " + w.dataName + "'s block chain");
                w.nextInChain = it->second + 1;
                if (std::memcmp(cb.firstKey.data(), e, w.keyLength) != 0)
                    problem("index entries", file, place,
                            "its key is not the key of the first record in block " + std::to_string(child) + " of " + w.dataName);
                if (stat != cb.count)
                    problem("index entries", file, place,
                            "counts " + std::to_string(stat) + " records in block " + std::to_string(child) + ", it holds " +
                                std::to_string(cb.count));
                below = cb.count;
            }
            total += below;
        }
        (void)parentKey;
        return std::make_pair(std::move(first), total);
    }

    // A maintained secondary index: its X file's chain and order, its Y tree over the X file, and
    // its entries against those the records call for.
    void checkSecondary(Secondary& ix)
    {
        const std::string& xName = ix.def.xName;
        BlockedFile x(*source_, ix.def.x);
        checkGeometry(x, "index blocks");
        const KeyComparer entryOrder = IndexOrder(h(), ix.def, true);
        actual_ = std::make_unique<SpillSorter>(spill_, ix.keyLength + 6, [k = ix.keyLength](const std::uint8_t* a, const std::uint8_t* b) {
            return std::memcmp(a, b, k) < 0;
        });
        actualKeyLength_ = ix.keyLength;
        const std::vector<ChainBlock> xChain = walk(x, ix.keyLength, &entryOrder, false);
        if (std::optional<FileHeader> yh = TreeHeader(ix.def.yName, std::uint16_t(ix.keyLength + 6))) {
            BlockedFile y(*source_, *yh);
            checkGeometry(y, "index tree");
            checkTree(y, xChain, ix.keyLength, entryOrder, xName);
        }
        compareEntries(ix, *actual_, xName);
        actual_.reset();
    }

    // The fixed header of a Y file, which holds no field descriptions of its own: what the walk
    // of its tree needs, checked against the entries it must hold.
    std::optional<FileHeader> TreeHeader(const std::string& name, std::uint16_t recordSize)
    {
        const Bytes b = source_->read(name, 0, kFixedHeaderSize);
        if (b.size() < kFixedHeaderSize) {
            problem("index files", name, "header", "the file ends inside its header");
            return std::nullopt;
        }
        FileHeader y;
        y.storedName = name;
        y.path = source_->pathOf(name);
        y.recordSize = GetU16le(&b[0]);
        y.headerSize = GetU16le(&b[2]);
        y.fileType = b[4];
        y.maxTableSize = b[5];
        y.numRecords = GetU32le(&b[6]);
        y.fileBlocks = GetU16le(&b[0x0C]);
        y.firstBlock = GetU16le(&b[0x0E]);
        y.lastBlock = GetU16le(&b[0x10]);
        const std::uint32_t crypt = GetU32le(&b[0x25]);
        y.encryption = crypt == kEncryptionMovedMarker ? 0 : crypt;
        if (y.recordSize != recordSize || y.maxTableSize == 0 || y.maxTableSize > 32 || y.headerSize < kFixedHeaderSize ||
            y.recordSize > y.blockSize() - kBlockHeaderSize) {
            problem("index files", name, "header",
                    "entries of " + std::to_string(y.recordSize) + " bytes in blocks of " + std::to_string(y.blockSize()) +
                        " bytes, where entries of " + std::to_string(recordSize) + " bytes belong");
            return std::nullopt;
        }
        return y;
    }

    void xEntry(ByteSpan rec, std::uint16_t block)
    {
        if (!actual_) return;
        Bytes e(actualKeyLength_ + 6);
        std::memcpy(e.data(), rec.data(), actualKeyLength_ + 2);
        PutU32le(&e[actualKeyLength_ + 2], block);
        actual_->add(e.data());
    }

    void compareEntries(Secondary& ix, SpillSorter& actual, const std::string& xName)
    {
        const std::size_t k = ix.keyLength;
        ix.expected->rewind();
        actual.rewind();
        const std::uint8_t* want = ix.expected->next();
        const std::uint8_t* have = actual.next();
        auto recordOf = [&](const std::uint8_t* e) { return std::uint64_t(GetU32le(e + k + 2)); };
        while (want || have) {
            const int c = !want ? 1 : !have ? -1 : std::memcmp(want, have, k);
            if (c < 0) {
                problem("index entries", xName, Place("record", recordOf(want)) + " of " + name_,
                        "the record has no entry in index \"" + ix.def.name + "\"");
                want = ix.expected->next();
            } else if (c > 0) {
                problem("index entries", xName, Place("block", GetU32le(have + k + 2)),
                        "an entry of index \"" + ix.def.name + "\" matches no record of " + name_);
                have = actual.next();
            } else {
                if (std::memcmp(want + k, have + k, 2) != 0)
                    problem("index entries", xName, Place("block", GetU32le(have + k + 2)),
                            "the entry of record " + std::to_string(recordOf(want)) + " names block " +
                                std::to_string(Flipped16(have + k)) + ", the record is in block " +
                                std::to_string(Flipped16(want + k)));
                want = ix.expected->next();
                have = actual.next();
            }
        }
    }

    // The .VAL: made for this state of the table, and readable against its fields.
    void checkVal()
    {
        auto val = source_->find(CompanionName(name_, "VAL"));
        if (!val) return;
        const Bytes first = source_->read(*val, 0, 1);
        if (first.empty()) {
            problem("validity checks", *val, "", "the file is empty");
            return;
        }
        if (first[0] != h().changeCount2) {
            problem("validity checks", *val, OffsetPlace(0),
                    "its stamp " + std::to_string(first[0]) + " is not the table's (" + std::to_string(h().changeCount2) +
                        " at offset 0x2E of " + name_ + "): it belongs to another state of the table and is ignored");
            return;
        }
        try {
            TableSchema schema;
            ReadValFile(*source_, h(), schema);
        } catch (const EngineError& e) {
            problem("validity checks", *val, "", e.what());
        }
    }

    std::shared_ptr<const FileSource> source_;
    std::string name_, spill_;
    ProblemList& out_;
    std::optional<BlockedFile> db_;
    std::string codePage_;
    std::size_t keyBytes_ = 0;
    bool hasBlobs_ = false;
    std::string mbName_;
    std::vector<ChainBlock> chain_;
    std::vector<Secondary> indexes_;
    std::vector<PendingBlob> pending_;
    std::unique_ptr<SpillSorter> blobPlaces_;
    std::unique_ptr<SpillSorter> actual_;
    std::size_t actualKeyLength_ = 0;
};

}  // namespace

void CheckParadoxTable(const std::shared_ptr<const FileSource>& source, const std::string& storedName,
                       const std::string& spillDirectory, ProblemList& out)
{
    ParadoxChecker(source, storedName, spillDirectory, out).run();
}

}  // namespace orvanta::engine::check
