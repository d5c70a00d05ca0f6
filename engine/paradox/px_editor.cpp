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
#include "engine/paradox/mb_file.h"
#include "engine/paradox/mb_store.h"
#include "engine/paradox/px_build.h"
#include "engine/paradox/px_tree.h"
#include "engine/paradox/values.h"
#include "engine/paradox/x_file.h"
#include "engine/model/table_schema.h"
#include "engine/base/text_codec.h"
#include "engine/base/value.h"

namespace orvanta::engine::paradox {
namespace {

using namespace edit;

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
            mb_.emplace(pager_, c_.mbName, h_.encryption);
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
        if (headerTouched_) return;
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

namespace {

// Whether a companion's header agrees with the table it serves: its record size, a block size
// its records fit, and the blocks its header counts present in the file.
std::string IndexGeometry(const FileSource& source, const std::string& name, std::uint16_t recordSize)
{
    const Bytes h = source.read(name, 0, kFixedHeaderSize);
    if (h.size() < kFixedHeaderSize) return "index file " + name + " is damaged";
    const std::uint32_t block = std::uint32_t(h[5]) * 1024u;
    const std::uint16_t headerSize = GetU16le(&h[2]);
    if (GetU16le(&h[0]) != recordSize || block == 0 || recordSize > block - kBlockHeaderSize ||
        std::uint64_t(headerSize) + std::uint64_t(GetU16le(&h[0x0C])) * block > source.size(name) ||
        headerSize < kFixedHeaderSize)
        return "index file " + name + " does not match the table";
    return {};
}

}  // namespace

std::string DescribeMaintainedIndex(const FileSource& source, const FileHeader& t, const std::string& name, FileHeader x,
                                    EditIndex& ix)
{
    if (x.fields.size() < std::size_t(t.keyFields) + 2u) return "index file " + name + " is damaged";
    ix = EditIndex{};
    ix.xName = name;
    const std::size_t m = x.fields.size() - t.keyFields - 1;
    // A 3.x X file has no field numbers: its one indexed field is the .DB field at 0x15.
    if (!x.hasFieldNumbers && m != 1) return "index file " + name + " does not match the table";
    for (std::size_t j = 0; j < m; ++j) {
        const std::uint16_t raw = x.hasFieldNumbers ? x.fields[j].number : x.indexFieldNumber;
        const std::uint16_t number = raw & 0x7FFF;
        if (number < 1 || number > t.fields.size())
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
    const std::string ext = AsciiLower(Extension(name));
    ix.name = ext.size() == 3 && ext[1] == 'g' ? x.indexName : t.fields[ix.dbFields.front()].name;
    std::string yName = name;
    yName[yName.size() - 3] = name[name.size() - 3] == 'X' ? 'Y' : 'y';
    auto y = source.find(yName);
    if (!y) return "index file " + yName + " is missing";
    ix.yName = *y;
    if (std::string why = IndexGeometry(source, name, x.recordSize); !why.empty()) return why;
    if (std::string why = IndexGeometry(source, *y, std::uint16_t(x.recordSize + 4)); !why.empty()) return why;
    ix.x = std::move(x);
    return {};
}

std::string ParadoxEditRefusal(const FileSource& source, const FileHeader& t, std::vector<EditIndex>* maintained,
                               std::string* mbName)
{
    const Bytes fixed = source.read(t.storedName, 0, kFixedHeaderSize);
    if (fixed.size() < kFixedHeaderSize) return "table header is damaged";
    if (fixed[0x14] != 0 || fixed[0x2A] != 0) return "the table is marked as needing a rebuild";
    if (std::uint64_t(t.headerSize) + std::uint64_t(t.fileBlocks) * t.blockSize() > source.size(t.storedName))
        return "the table file is shorter than its header says";
    if (t.recordSize > t.blockSize() - kBlockHeaderSize) return "its records do not fit its blocks";
    std::size_t keyBytes = 0;
    for (std::size_t i = 0; i < t.keyFields && t.keyed(); ++i) keyBytes += t.fields[i].storage;

    if (t.keyed()) {
        auto px = source.find(CompanionName(t.storedName, "PX"));
        if (!px) return "primary index file is missing";
        if (std::string why = IndexGeometry(source, *px, std::uint16_t(keyBytes + 6)); !why.empty()) return why;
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
        EditIndex ix;
        if (std::string why = DescribeMaintainedIndex(source, t, name, std::move(x), ix); !why.empty()) return why;
        if (maintained) maintained->push_back(std::move(ix));
    }

    bool blobs = false;
    for (const auto& f : t.fields) blobs = blobs || IsBlobCode(f.code);
    if (blobs) {
        auto mb = source.find(CompanionName(t.storedName, "MB"));
        if (!mb) return "memo file is missing";
        if (t.encryption != 0 && !MemoHeaderScrambled(source.read(*mb, 0, 256), t.encryption))
            return "the header of its encrypted memo file is not recognised";
        if (mbName) *mbName = *mb;
    }
    return {};
}

}  // namespace orvanta::engine::paradox
