#include "engine/dbase/dbase_edit.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "engine/dbase/dbase_writer.h"
#include "engine/dbase/dbf_file.h"
#include "engine/dbase/layouts.h"
#include "engine/dbase/mdx_tree.h"
#include "engine/dbase/values.h"
#include "engine/base/engine_error.h"
#include "engine/storage/pager.h"
#include "engine/model/record_editor.h"
#include "engine/base/text_codec.h"

namespace orvanta::engine::dbase {
namespace {

constexpr std::uint64_t kMaxMemo = 64u << 20;  // as the reader: no memo makes us allocate more
constexpr std::size_t kMemoWidth = 10;
constexpr std::uint64_t kScanBytes = 256 * 1024;  // records read at once when a tag needs a pass

bool IsMemoType(char t) { return t == 'M' || t == 'B' || t == 'G'; }

// The .DBT of one change: block size and next free block from its header.
class MemoWriter {
public:
    MemoWriter(PageStore& store, std::string name, bool iv) : store_(store), name_(std::move(name)), iv_(iv)
    {
        path_ = store_.pathOf(name_);
        Bytes head = store_.read(name_, 0, 22);
        if (head.size() < 22) throw EngineError::damagedAt("memo file header", "file too short", 0, path_);
        blockSize_ = iv_ ? GetU16le(head.data() + dbt::kBlockSize) : dbt::kIIIBlockSize;
        if (blockSize_ == 0) blockSize_ = 512;
        if (blockSize_ < 2 * dbt::kIVBlockHeader)
            throw EngineError::damagedAt("memo file header", "block size " + std::to_string(blockSize_),
                                         dbt::kBlockSize, path_);
        // New memos go at the file's end, whatever its header says: never over blocks the file
        // already holds, nor past its end (a damaged header would grow the file by gigabytes of holes).
        const std::uint64_t fileBlocks = (store_.size(name_) + blockSize_ - 1) / blockSize_;
        nextFree_ = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(fileBlocks, 1, 0xFFFFFFFFu));
        headerNext_ = GetU32le(head.data());
    }

    // Writes `data` as the memo that was at `oldBlock` (0: none) and returns its block (0 for an
    // empty memo). The old blocks are reused when the new memo fits in them.
    std::uint32_t put(std::uint32_t oldBlock, const Bytes& data, const std::string& field)
    {
        if (data.empty()) return 0;
        Bytes chunk;
        if (iv_) {
            if (data.size() > kMaxMemo) throw EngineError::invalid("Memo of field " + field + " is too large: " + path_);
            chunk.resize(dbt::kIVBlockHeader + data.size());
            PutU32le(chunk.data(), 0x0008FFFFu);  // FF FF 08 00
            PutU32le(chunk.data() + 4, static_cast<std::uint32_t>(data.size() + dbt::kIVBlockHeader));
            std::copy(data.begin(), data.end(), chunk.begin() + dbt::kIVBlockHeader);
        } else {
            if (std::find(data.begin(), data.end(), dbt::kIIIEnd) != data.end())
                throw EngineError::invalid("dBASE III memos cannot hold the byte 0x1A (field " + field + "): " + path_);
            chunk = data;
            chunk.push_back(dbt::kIIIEnd);
            chunk.push_back(dbt::kIIIEnd);
        }
        const std::uint64_t blocks = (chunk.size() + blockSize_ - 1) / blockSize_;
        const bool reuse = oldBlock != 0 && chunk.size() <= capacity(oldBlock);
        if (!reuse && nextFree_ + blocks > 0xFFFFFFFFull) throw EngineError::invalid("Memo file is full: " + path_);
        // The rest of the last block is filler, as dBASE writes it (readers that take the
        // stored length loosely stop at its first 0x1F), also over an old memo's bytes.
        for (std::size_t i = 0; iv_ && chunk.size() < blocks * blockSize_; ++i) chunk.push_back(i % 2 == 0 ? 0x1F : 0x20);
        if (reuse) {
            store_.write(name_, std::uint64_t(oldBlock) * blockSize_, chunk);
            return oldBlock;
        }
        chunk.resize(static_cast<std::size_t>(blocks * blockSize_), 0);
        const std::uint32_t block = nextFree_;
        store_.write(name_, std::uint64_t(block) * blockSize_, chunk);
        nextFree_ += static_cast<std::uint32_t>(blocks);
        return block;
    }

    void finish()
    {
        if (nextFree_ == headerNext_) return;
        std::uint8_t b[4];
        PutU32le(b, nextFree_);
        store_.write(name_, 0, ByteSpan(b, 4));
        headerNext_ = nextFree_;
    }

    Bytes read(std::uint32_t block)
    {
        const std::uint64_t off = std::uint64_t(block) * blockSize_;
        if (iv_) {
            Bytes head = store_.read(name_, off, dbt::kIVBlockHeader);
            if (head.size() != dbt::kIVBlockHeader || GetU32le(head.data()) != 0x0008FFFFu)
                throw EngineError::damagedAt("memo file", "block " + std::to_string(block) + " has no memo header", off,
                                             path_);
            std::uint32_t len = GetU32le(head.data() + 4);
            if (len < dbt::kIVBlockHeader || len - dbt::kIVBlockHeader > kMaxMemo)
                throw EngineError::damagedAt("memo file", "block " + std::to_string(block) + " length " +
                                                              std::to_string(len), off + 4, path_);
            Bytes data = store_.read(name_, off + dbt::kIVBlockHeader, len - dbt::kIVBlockHeader);
            if (data.size() != len - dbt::kIVBlockHeader)
                throw EngineError::damagedAt("memo file", "block " + std::to_string(block) + " ends early", off, path_);
            return data;
        }
        return Bytes(scanIII(off).first);
    }

private:
    // Bytes the memo at `block` may occupy: its whole blocks.
    std::uint64_t capacity(std::uint32_t block)
    {
        const std::uint64_t off = std::uint64_t(block) * blockSize_;
        if (off >= store_.size(name_)) return 0;
        std::uint64_t used = 0;
        if (iv_) {
            Bytes head = store_.read(name_, off, dbt::kIVBlockHeader);
            if (head.size() != dbt::kIVBlockHeader || GetU32le(head.data()) != 0x0008FFFFu) return 0;
            used = GetU32le(head.data() + 4);
            if (used < dbt::kIVBlockHeader) return 0;
        } else {
            used = scanIII(off).second;
        }
        return (used + blockSize_ - 1) / blockSize_ * blockSize_;
    }

    // A III memo from `off`: its data and the bytes it occupies with its end mark.
    std::pair<Bytes, std::uint64_t> scanIII(std::uint64_t off)
    {
        Bytes data;
        const std::uint64_t size = store_.size(name_);
        std::uint64_t pos = off;
        while (pos < size && data.size() <= kMaxMemo) {
            Bytes chunk = store_.read(name_, pos, static_cast<std::size_t>(std::min<std::uint64_t>(64 * 1024, size - pos)));
            if (chunk.empty()) break;
            auto end = std::find(chunk.begin(), chunk.end(), dbt::kIIIEnd);
            data.insert(data.end(), chunk.begin(), end);
            if (end != chunk.end()) {
                std::uint64_t marks = (end + 1 != chunk.end() && *(end + 1) == dbt::kIIIEnd) ? 2 : 1;
                return {std::move(data), data.size() + marks};
            }
            pos += chunk.size();
        }
        if (data.size() > kMaxMemo)
            throw EngineError::damagedAt("memo file", "memo holds more than 64 MiB", off, path_);
        std::uint64_t n = data.size();
        return {std::move(data), n};
    }

    PageStore& store_;
    std::string name_, path_;
    bool iv_;
    std::uint32_t blockSize_ = 512;
    std::uint32_t nextFree_ = 1, headerNext_ = 1;
};

struct Ymd {
    int year, month, day;
};

Ymd Today()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

}  // namespace

DbaseFiles FindDbaseFiles(const FileSource& source, const std::string& dbfName)
{
    DbaseFiles f;
    f.dbf = dbfName;
    DbfHeader h = ReadDbfHeader(source, dbfName);
    bool memo = false;
    for (const auto& fd : h.fields) memo = memo || IsMemoType(fd.type);
    if (memo) {
        f.dbt = FindCompanion(source, dbfName, "dbt");
        if (!f.dbt) throw EngineError::notFound("Memo file", source.pathOf(CompanionName(dbfName, "dbt")));
    }
    if (h.productionMdx) {
        f.mdx = FindCompanion(source, dbfName, "mdx");
        if (!f.mdx) throw EngineError::notFound("Production index", source.pathOf(CompanionName(dbfName, "mdx")));
    }
    return f;
}

struct DbaseChange::Impl {
    PageStore& store;
    DbaseFiles files;
    std::string path;
    DbfHeader header;
    std::vector<FieldLayout> layouts;
    std::unique_ptr<MdxIndex> mdx;
    std::unique_ptr<MemoWriter> memo;
    std::uint64_t count = 0;  // records in the file, as the header says
    bool changed = false, countChanged = false;
    std::vector<std::pair<std::size_t, std::uint32_t>> autoNext;  // field, next value (level 7 '+')
    std::vector<bool> autoChanged;

    Impl(PageStore& s, DbaseFiles f) : store(s), files(std::move(f)), path(s.pathOf(files.dbf))
    {
        std::vector<std::string> names{files.dbf};
        PageStoreSource source(store, names);
        Bytes headerBytes;
        header = ReadDbfHeader(source, files.dbf, &headerBytes);
        if (header.encrypted) throw EngineError::readOnly("the table is encrypted", path);
        if (header.transaction) throw EngineError::readOnly("an incomplete transaction is pending", path);
        count = header.recordCount;
        const std::uint64_t size = store.size(files.dbf);
        if (header.headerLength + count * header.recordLength > size)
            throw EngineError::damagedAt("table", "the header counts " + std::to_string(count) +
                                                      " records but the file holds fewer",
                                         dbf::kRecordCount, path);
        bool hasMemo = false;
        for (const auto& fd : header.fields) {
            layouts.push_back(FieldLayoutOf(fd));
            hasMemo = hasMemo || IsMemoType(fd.type);
            if (fd.type == '+' && header.level == 7) {
                const std::size_t at = fd.descriptorOffset + kLayoutLevel7.autoIncOffset;
                autoNext.emplace_back(layouts.size() - 1, GetU32le(headerBytes.data() + at));
            }
        }
        autoChanged.assign(autoNext.size(), false);
        if (header.productionMdx) {
            if (!files.mdx) throw EngineError::readOnly("production index is missing", path);
            mdx = std::make_unique<MdxIndex>(store, *files.mdx, layouts, header.codePage);
        }
        if (hasMemo) {
            if (!files.dbt) throw EngineError::readOnly("memo file is missing", path);
            memo = std::make_unique<MemoWriter>(store, *files.dbt, header.ivMemo);
        }
    }

    std::uint64_t offsetOf(std::uint64_t recno) const
    {
        return header.headerLength + recno * header.recordLength;
    }

    Bytes readRecord(std::uint64_t recno)
    {
        if (recno >= count)
            throw EngineError::invalid("Record " + std::to_string(recno + 1) + " does not exist in " + files.dbf);
        Bytes r = store.read(files.dbf, offsetOf(recno), header.recordLength);
        if (r.size() != header.recordLength)
            throw EngineError::damagedAt("record " + std::to_string(recno + 1), "file ends early", offsetOf(recno), path);
        return r;
    }

    // The memo bytes a value stands for; nullopt when it is the memo already at `oldBlock`.
    std::optional<Bytes> memoData(const FieldLayout& f, const Value& v, std::uint32_t oldBlock)
    {
        switch (v.kind) {
        case Value::Kind::Null: return Bytes{};
        case Value::Kind::Text: return f.type == 'M' ? FromUtf8(v.text, header.codePage) : Bytes(v.text.begin(), v.text.end());
        case Value::Kind::Bytes: return v.raw;
        case Value::Kind::Blob:
            if (!v.blob.inlineData.empty()) return v.blob.inlineData;
            if (v.blob.location == oldBlock) return std::nullopt;
            if (v.blob.location == 0 || v.blob.location > 0xFFFFFFFFu) return Bytes{};
            return memo->read(static_cast<std::uint32_t>(v.blob.location));
        default:
            throw EngineError::invalid("Value of the wrong kind for memo field " + f.name + ": " + path);
        }
    }

    bool sameMemo(std::uint32_t block, const Bytes& data)
    {
        try {
            return memo->read(block) == data;
        } catch (const EngineError&) {
            return false;  // a damaged memo is replaced
        }
    }

    // Puts `values` into `rec`: the plain fields, or (`memos`) the memo fields, whose blocks are
    // written to the memo file at once; they come last, after every check.
    void encode(Bytes& rec, const Record& values, bool fresh, bool memos)
    {
        if (values.size() != layouts.size())
            throw EngineError::invalid("A record of " + files.dbf + " needs " + std::to_string(layouts.size()) + " values");
        for (std::size_t i = 0; i < layouts.size(); ++i) {
            const FieldLayout& f = layouts[i];
            std::uint8_t* at = rec.data() + f.offset;
            const Value& v = values[i];
            if (IsMemoType(f.type) != memos) continue;
            if (memos) {
                Value current = fresh ? Value::null()
                                      : DecodeField(header.fields[i], ByteSpan(at, f.width), header.codePage,
                                                    "record", 0, path);
                std::uint32_t oldBlock = current.kind == Value::Kind::Blob
                                             ? static_cast<std::uint32_t>(current.blob.location)
                                             : 0;
                std::optional<Bytes> data = memoData(f, v, oldBlock);
                if (!data) continue;
                if (!fresh && data->empty() && oldBlock == 0) continue;
                // The same text given again (a record read, changed elsewhere, written back).
                if (!fresh && oldBlock != 0 && !data->empty() && sameMemo(oldBlock, *data)) continue;
                std::uint32_t block = memo->put(oldBlock, *data, f.name);
                changed = true;
                std::string text = block ? std::to_string(block) : std::string();
                std::memset(at, ' ', kMemoWidth);
                std::memcpy(at + kMemoWidth - text.size(), text.data(), text.size());
                continue;
            }
            if (!fresh) {
                Value current = DecodeField(header.fields[i], ByteSpan(at, f.width), header.codePage, "record", 0, path);
                if (current == v) continue;
            }
            if (f.type == '+' && header.level == 7) {
                auto it = std::find_if(autoNext.begin(), autoNext.end(), [&](const auto& a) { return a.first == i; });
                std::size_t k = static_cast<std::size_t>(it - autoNext.begin());
                Value given = v;
                if (v.isNull()) {
                    if (!fresh) throw EngineError::invalid("Field '" + f.name + "' requires a value");
                    given = Value::integer(std::max<std::uint32_t>(it->second, 1));
                }
                EncodeFieldValue(f, given, header.codePage, path, at);
                if (given.kind == Value::Kind::Int && given.i >= std::int64_t(it->second)) {
                    it->second = static_cast<std::uint32_t>(given.i + 1);
                    autoChanged[k] = true;
                }
                continue;
            }
            EncodeFieldValue(f, v, header.codePage, path, at);
        }
    }

    // Where a record stands in one tag: held or not (its FOR clause), and its key.
    struct TagPlace {
        bool held = false;
        Bytes key;
    };
    TagPlace place(std::size_t tag, ByteSpan rec, std::uint32_t recno) const
    {
        TagPlace p;
        p.held = mdx->admits(tag, rec, recno);
        if (p.held) p.key = mdx->key(tag, rec, recno);
        return p;
    }

    // Moves record `recno` in every tag from where `before` puts it to where `after` does. A
    // tag lists a record while its FOR clause admits it, whether it is deleted or not: dBASE
    // keeps a deleted record's keys until the table is packed (formats/dbase.md §4.1, §6), so
    // deleting or recalling moves only tags whose FOR clause asks DELETED().
    void moveKeys(ByteSpan before, ByteSpan after, std::uint32_t recno)
    {
        if (!mdx) return;
        for (std::size_t t = 0; t < mdx->tagCount(); ++t) {
            const TagPlace from = place(t, before, recno), to = place(t, after, recno);
            if (from.held == to.held && (!from.held || mdx->sameKey(t, from.key, to.key))) continue;
            if (from.held) leave(t, from.key, recno);
            if (to.held) enter(t, to.key, recno);
        }
    }

    // A unique tag lists the first record (in the table's order) of each key its FOR clause
    // admits, as dBASE builds it; the table may hold more records with that key (§6: "only the
    // first record with a given key is indexed").
    void enter(std::size_t tag, const Bytes& key, std::uint32_t recno)
    {
        if (mdx->unique(tag)) {
            const std::optional<std::uint32_t> holder = mdx->find(tag, key);
            if (holder && *holder < recno) return;
            if (holder) mdx->remove(tag, key, *holder);
        }
        mdx->insert(tag, key, recno);
    }

    void leave(std::size_t tag, const Bytes& key, std::uint32_t recno)
    {
        if (!mdx->unique(tag)) {
            if (!mdx->remove(tag, key, recno)) missingKey(tag, recno);
            return;
        }
        // Not the listed record: the tag does not change. The listed one gives its place to the
        // next record with the key, which only a pass over the table finds.
        if (mdx->find(tag, key) != recno || !mdx->remove(tag, key, recno)) return;
        if (std::optional<std::uint32_t> next = firstWithKey(tag, key, recno)) mdx->insert(tag, key, *next);
    }

    // The first record but `skip` (1-based numbers) that tag `tag` holds with `key`.
    std::optional<std::uint32_t> firstWithKey(std::size_t tag, const Bytes& key, std::uint32_t skip)
    {
        const std::uint64_t perRead = std::max<std::uint64_t>(1, kScanBytes / header.recordLength);
        for (std::uint64_t first = 0; first < count; first += perRead) {
            const std::uint64_t n = std::min(perRead, count - first);
            Bytes chunk = store.read(files.dbf, offsetOf(first), static_cast<std::size_t>(n * header.recordLength));
            if (chunk.size() != n * header.recordLength)
                throw EngineError::damagedAt("record " + std::to_string(first + 1), "file ends early", offsetOf(first), path);
            for (std::uint64_t i = 0; i < n; ++i) {
                const auto r = static_cast<std::uint32_t>(first + i + 1);
                if (r == skip) continue;
                ByteSpan rec(chunk.data() + i * header.recordLength, header.recordLength);
                if (mdx->admits(tag, rec, r) && mdx->sameKey(tag, mdx->key(tag, rec, r), key)) return r;
            }
        }
        return std::nullopt;
    }

    [[noreturn]] void missingKey(std::size_t tag, std::uint32_t recno) const
    {
        throw EngineError::damaged("index file", "tag '" + mdx->tagName(tag) + "' has no key for record " +
                                                     std::to_string(recno) + "; rebuild the index",
                                   store.pathOf(*files.mdx));
    }

    void write(std::uint64_t recno, const Bytes& rec)
    {
        store.write(files.dbf, offsetOf(recno), rec);
        changed = true;
    }
};

DbaseChange::DbaseChange(PageStore& store, DbaseFiles files) : impl_(std::make_unique<Impl>(store, std::move(files))) {}

DbaseChange::~DbaseChange() = default;

void DbaseChange::update(std::uint64_t recno, const Record& values)
{
    Impl& m = *impl_;
    const Bytes before = m.readRecord(recno);
    if (before[0] == dbf::kDeleted)
        throw EngineError::invalid("Record " + std::to_string(recno + 1) + " of " + m.files.dbf + " is deleted");
    Bytes after = before;
    // Every value is checked before the first write: a refused change leaves the files as they were.
    m.encode(after, values, false, false);
    m.encode(after, values, false, true);
    if (after == before) return;
    m.moveKeys(before, after, static_cast<std::uint32_t>(recno + 1));
    m.write(recno, after);
}

std::uint64_t DbaseChange::insert(const Record& values)
{
    Impl& m = *impl_;
    if (m.count >= 0xFFFFFFFFu) throw EngineError::invalid("The table is full: " + m.path);
    Bytes rec(m.header.recordLength, ' ');
    // Binary fields are blank as zeros.
    for (const auto& f : m.layouts)
        if (f.type == 'I' || f.type == '+' || f.type == 'O' || f.type == '@') std::memset(rec.data() + f.offset, 0, f.width);
    m.encode(rec, values, true, false);
    m.encode(rec, values, true, true);
    const std::uint64_t recno = m.count;
    const auto r = static_cast<std::uint32_t>(recno + 1);
    if (m.mdx)
        for (std::size_t t = 0; t < m.mdx->tagCount(); ++t) {
            Impl::TagPlace p = m.place(t, rec, r);
            if (p.held) m.enter(t, p.key, r);
        }
    Bytes withEnd = rec;
    withEnd.push_back(0x1A);
    m.write(recno, withEnd);
    ++m.count;
    m.countChanged = true;
    return recno;
}

void DbaseChange::remove(std::uint64_t recno)
{
    Impl& m = *impl_;
    const Bytes rec = m.readRecord(recno);
    if (rec[0] == dbf::kDeleted) return;
    Bytes deleted = rec;
    deleted[0] = dbf::kDeleted;
    m.moveKeys(rec, deleted, static_cast<std::uint32_t>(recno + 1));
    m.store.write(m.files.dbf, m.offsetOf(recno), ByteSpan(deleted.data(), 1));
    m.changed = true;
}

void DbaseChange::recall(std::uint64_t recno)
{
    Impl& m = *impl_;
    const Bytes rec = m.readRecord(recno);
    if (rec[0] != dbf::kDeleted) return;
    Bytes live = rec;
    live[0] = ' ';
    const auto r = static_cast<std::uint32_t>(recno + 1);
    m.moveKeys(rec, live, r);
    // A tag that kept the record deleted should hold it; one that lost it (a program that takes
    // keys out on deletion) gets it back.
    if (m.mdx)
        for (std::size_t t = 0; t < m.mdx->tagCount(); ++t) {
            Impl::TagPlace p = m.place(t, live, r);
            if (p.held && !m.mdx->unique(t) && !m.mdx->contains(t, p.key, r)) m.mdx->insert(t, p.key, r);
        }
    m.store.write(m.files.dbf, m.offsetOf(recno), ByteSpan(live.data(), 1));
    m.changed = true;
}

void DbaseChange::finish()
{
    Impl& m = *impl_;
    if (!m.changed) return;
    const Ymd today = Today();
    std::uint8_t head[7];
    head[0] = static_cast<std::uint8_t>(std::clamp(today.year - 1900, 0, 255));
    head[1] = static_cast<std::uint8_t>(today.month);
    head[2] = static_cast<std::uint8_t>(today.day);
    PutU32le(head + 3, static_cast<std::uint32_t>(m.count));
    m.store.write(m.files.dbf, 1, ByteSpan(head, m.countChanged ? 7 : 3));
    for (std::size_t k = 0; k < m.autoNext.size(); ++k) {
        if (!m.autoChanged[k]) continue;
        std::uint8_t b[4];
        PutU32le(b, m.autoNext[k].second);
        const DbfField& f = m.header.fields[m.autoNext[k].first];
        m.store.write(m.files.dbf, f.descriptorOffset + kLayoutLevel7.autoIncOffset, ByteSpan(b, 4));
    }
    if (m.mdx) m.mdx->finish(today.year, today.month, today.day);
    if (m.memo) m.memo->finish();
    m.changed = false;
}

namespace {

class PagerStore : public PageStore {
public:
    explicit PagerStore(Pager& pager) : pager_(pager) {}
    Bytes read(const std::string& name, std::uint64_t offset, std::size_t length) override
    {
        return pager_.read(name, offset, length);
    }
    std::uint64_t size(const std::string& name) override { return pager_.size(name); }
    void write(const std::string& name, std::uint64_t offset, ByteSpan bytes) override
    {
        pager_.write(name, offset, bytes);
    }
    std::string pathOf(const std::string& name) const override { return pager_.pathOf(name); }

private:
    Pager& pager_;
};

class DbaseEditor : public RecordEditor {
public:
    DbaseEditor(Pager& pager, const DbaseFiles& files, std::function<std::optional<std::uint64_t>(std::uint64_t)> recordOf)
        : store_(pager), change_(store_, files), recordOf_(std::move(recordOf)), table_(files.dbf)
    {
    }
    void update(std::uint64_t row, const Record& values) override
    {
        change_.update(record(row), values);
        change_.finish();
    }
    void insert(const Record& values) override
    {
        change_.insert(values);
        change_.finish();
    }
    void erase(std::uint64_t row) override
    {
        change_.remove(record(row));
        change_.finish();
        shifted_ = true;  // the rows after it move up
    }

private:
    std::uint64_t record(std::uint64_t row)
    {
        if (shifted_) throw EngineError::invalid("Rows of " + table_ + " were renumbered by a deletion in this change");
        std::optional<std::uint64_t> r = recordOf_(row);
        if (!r) throw EngineError::invalid("Record " + std::to_string(row + 1) + " does not exist in " + table_);
        return *r;
    }

    PagerStore store_;
    DbaseChange change_;
    std::function<std::optional<std::uint64_t>(std::uint64_t)> recordOf_;
    std::string table_;
    bool shifted_ = false;
};

// The unit a file's pages are journaled in: its block size.
std::size_t BlockSizeOf(const FileSource& source, const std::string& name, std::size_t offset, std::size_t fallback)
{
    Bytes b = source.read(name, offset, 2);
    std::size_t size = b.size() == 2 ? GetU16le(b.data()) : 0;
    return size >= 512 && size % 512 == 0 ? size : fallback;
}

}  // namespace

std::unique_ptr<RecordEditor> MakeDbaseEditor(Pager& pager, const FileSource& source, const DbaseFiles& files,
                                              std::function<std::optional<std::uint64_t>(std::uint64_t)> recordOf)
{
    pager.attach(files.dbf, 512, true);
    if (files.dbt) pager.attach(*files.dbt, BlockSizeOf(source, *files.dbt, dbt::kBlockSize, 512));
    if (files.mdx) pager.attach(*files.mdx, BlockSizeOf(source, *files.mdx, 22, 1024));
    return std::make_unique<DbaseEditor>(pager, files, std::move(recordOf));
}

}  // namespace orvanta::engine::dbase
