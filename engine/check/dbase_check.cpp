// Checking a dBASE table: the header's record count against the file, every record's deletion
// flag and values, memo pointers against the .DBT (each on a memo of its own, within the file,
// below the file's next free block), and every tag of the production .MDX against the records.
#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/base/engine_error.h"
#include "engine/check/paradox_check.h"  // CheckDbaseTable
#include "engine/dbase/dbase_writer.h"
#include "engine/dbase/dbf_file.h"
#include "engine/dbase/dbt_file.h"
#include "engine/dbase/layouts.h"
#include "engine/dbase/mdx_tree.h"
#include "engine/dbase/page_store.h"
#include "engine/dbase/values.h"
#include "engine/storage/spill_sort.h"

namespace orvanta::engine::check {
namespace {

using namespace dbase;

// The index read through the source; a check never writes.
class ReadOnlyStore final : public PageStore {
public:
    explicit ReadOnlyStore(const FileSource& source) : source_(source) {}
    Bytes read(const std::string& name, std::uint64_t offset, std::size_t length) override
    {
        return source_.read(name, offset, length);
    }
    std::uint64_t size(const std::string& name) override { return source_.size(name); }
    void write(const std::string& name, std::uint64_t, ByteSpan) override
    {
        throw EngineError::readOnly("a check writes nothing", source_.pathOf(name));
    }
    std::string pathOf(const std::string& name) const override { return source_.pathOf(name); }

private:
    const FileSource& source_;
};

std::uint32_t U32be(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

bool IsMemoField(char type) { return type == 'M' || type == 'B' || type == 'G'; }

class DbaseChecker {
public:
    DbaseChecker(const std::shared_ptr<const FileSource>& source, const std::string& storedName,
                 const std::string& spill, ProblemList& out)
        : source_(source), name_(storedName), spill_(spill), out_(out)
    {
    }

    void run()
    {
        h_ = ReadDbfHeader(*source_, name_);
        checkSize();
        bool memoFields = false;
        for (const auto& f : h_.fields) memoFields = memoFields || IsMemoField(f.type);
        if (memoFields) {
            if (auto dbt = FindCompanion(*source_, name_, "dbt")) {
                dbtName_ = *dbt;
                try {
                    dbt_.emplace(source_, *dbt, h_.ivMemo);
                } catch (const EngineError& e) {
                    problem("memo file", *dbt, "header", e.what());
                }
            }
        }
        prepareTags();
        readRecords();
        reportMissingMemoFile();
        checkMemoPlaces();
        checkTags();
    }

private:
    struct TagCheck {
        std::size_t tag = 0;
        std::unique_ptr<SpillSorter> expected;  // key + recno, in key then record order
        std::size_t keyLength = 0;
    };

    void problem(const std::string& kind, const std::string& file, std::string where, std::string what)
    {
        out_.add(kind + " in " + file, Problem{file, std::move(where), std::move(what), MendOf(kind, file == name_)});
    }

    // The header's record count against the records the file holds (an end-of-file byte may
    // follow them).
    void checkSize()
    {
        const std::uint64_t size = source_->size(name_);
        const std::uint64_t body = size > h_.headerLength ? size - h_.headerLength : 0;
        held_ = body / h_.recordLength;
        const std::uint64_t expected = std::uint64_t(h_.recordCount) * h_.recordLength;
        if (body < expected) {
            // Either the count is wrong or records were cut off: only the ones the file holds remain.
            // (A single byte after the last whole record is the end-of-file mark.)
            problem(body % h_.recordLength > 1 ? "records" : "header", name_, OffsetPlace(dbf::kRecordCount),
                    "the header counts " + std::to_string(h_.recordCount) + " records, the file holds " +
                        std::to_string(held_) + (body % h_.recordLength ? " and part of another" : ""));
        } else if (body - expected > 1) {
            // Whole records after the count are no records of the table to dBASE; whether they were
            // meant to be is for the user to say (a repair carries them only when salvaging).
            problem(held_ > h_.recordCount ? "records" : "header", name_, OffsetPlace(dbf::kRecordCount),
                    "the header counts " + std::to_string(h_.recordCount) + " records, the file holds " +
                        std::to_string(held_) + (body % h_.recordLength > 1 ? " and " + std::to_string(body % h_.recordLength) + " more bytes" : ""));
        }
        records_ = std::min<std::uint64_t>(h_.recordCount, held_);
    }

    void readRecords()
    {
        constexpr std::size_t kChunk = 256 * 1024;
        const std::size_t perChunk = std::max<std::size_t>(1, kChunk / h_.recordLength);
        const std::string path = source_->pathOf(name_);
        for (std::uint64_t first = 0; first < records_; first += perChunk) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(perChunk, records_ - first));
            const std::uint64_t at = h_.headerLength + first * h_.recordLength;
            const Bytes chunk = source_->read(name_, at, n * h_.recordLength);
            for (std::size_t i = 0; i < n && (i + 1) * h_.recordLength <= chunk.size(); ++i) {
                const std::uint64_t recno = first + i + 1;
                ByteSpan rec(chunk.data() + i * h_.recordLength, h_.recordLength);
                record(rec, recno, at + i * h_.recordLength, path);
            }
        }
    }

    void record(ByteSpan rec, std::uint64_t recno, std::uint64_t offset, const std::string& path)
    {
        if (rec[0] != ' ' && rec[0] != dbf::kDeleted)
            problem("record values", name_, Place("record", recno),
                    "deletion flag " + HexOffset(rec[0]) + " is neither blank nor '*'");
        for (const auto& f : h_.fields) {
            if (std::uint64_t(f.offset) + f.width > rec.size()) continue;
            ByteSpan b = rec.subspan(f.offset, f.width);
            Value v;
            try {
                v = DecodeField(f, b, h_.codePage, "record", offset + f.offset, path);
            } catch (const EngineError&) {
                std::string text;
                for (auto c : b) text += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
                problem("record values", name_, Place("record", recno),
                        "field \"" + f.name + "\" holds \"" + text + "\", not a value of type " + std::string(1, f.type));
                continue;
            }
            if (IsMemoField(f.type) && v.kind == Value::Kind::Blob) memo(f, v.blob.location, recno);
        }
        for (auto& t : tags_) {
            Bytes key;
            try {
                // A tag holds only the records its FOR clause admits.
                if (!index_->admits(t.tag, rec, std::uint32_t(recno))) continue;
                key = index_->key(t.tag, rec, std::uint32_t(recno));
            } catch (const EngineError& e) {
                problem("index entries", mdxName_, "tag " + index_->tagName(t.tag) + ", " + Place("record", recno), e.what());
                continue;
            }
            if (key.size() != t.keyLength) continue;
            Bytes item(key);
            item.resize(t.keyLength + 4);
            PutU32be(&item[t.keyLength], std::uint32_t(recno));
            t.expected->add(item.data());
        }
    }

    void memo(const DbfField& f, std::uint64_t block, std::uint64_t recno)
    {
        const std::string where = Place("record", recno);
        if (dbtName_.empty()) {
            if (pointersWithoutMemoFile_++ == 0) firstWithoutMemoFile_ = recno;
            return;
        }
        if (!dbt_) return;
        try {
            const std::uint64_t length = dbt_->length(block);
            const std::uint64_t bytes = length + (h_.ivMemo ? dbt::kIVBlockHeader : 1);
            const std::uint64_t blocks = std::max<std::uint64_t>(1, (bytes + dbt_->blockSize() - 1) / dbt_->blockSize());
            std::uint8_t item[16];
            PutU32be(item, std::uint32_t(block));
            PutU32be(item + 4, std::uint32_t(block + blocks));
            PutU32le(item + 8, std::uint32_t(recno));
            PutU32le(item + 12, 0);
            if (!memoPlaces_)
                memoPlaces_ = std::make_unique<SpillSorter>(spill_, 16, [](const std::uint8_t* a, const std::uint8_t* b) {
                    return std::memcmp(a, b, 4) < 0;
                });
            memoPlaces_->add(item);
        } catch (const EngineError& e) {
            problem("memo pointers", dbtName_, where, "field \"" + f.name + "\" (block " + std::to_string(block) + "): " + e.what());
        }
    }

    void reportMissingMemoFile()
    {
        if (pointersWithoutMemoFile_ == 0) return;
        problem("memo pointers", CompanionName(name_, "dbt"), "",
                "the memo file is missing; " + std::to_string(pointersWithoutMemoFile_) +
                    " memo values point into it, the first in record " + std::to_string(firstWithoutMemoFile_));
    }

    // Memos lie apart from each other and below the block the memo file hands out next.
    void checkMemoPlaces()
    {
        if (!memoPlaces_) return;
        const Bytes head = source_->read(dbtName_, 0, 4);
        const std::uint32_t nextFree = head.size() == 4 ? GetU32le(head.data()) : 0;
        memoPlaces_->rewind();
        std::uint32_t lastEnd = 0, lastRecord = 0, lastStart = 0;
        while (const std::uint8_t* item = memoPlaces_->next()) {
            const std::uint32_t start = U32be(item), end = U32be(item + 4), rec = GetU32le(item + 8);
            if (lastRecord && start < lastEnd)
                problem("memo blocks used twice", dbtName_, Place("block", start),
                        start == lastStart ? "the memo of record " + std::to_string(rec) + " is also record " +
                                                 std::to_string(lastRecord) + "'s"
                                           : "the memo of record " + std::to_string(rec) + " lies inside record " +
                                                 std::to_string(lastRecord) + "'s (from block " + std::to_string(lastStart) + ")");
            if (nextFree != 0 && end > nextFree)
                problem("memo file", dbtName_, OffsetPlace(0),
                        "the next free block is " + std::to_string(nextFree) + ", but record " + std::to_string(rec) +
                            "'s memo uses blocks up to " + std::to_string(end - 1) + ": a new memo would overwrite it");
            if (end > lastEnd || !lastRecord) lastEnd = std::max(lastEnd, end);
            lastStart = start;
            lastRecord = rec;
        }
    }

    void prepareTags()
    {
        if (!h_.productionMdx) return;
        auto mdx = FindCompanion(*source_, name_, "mdx");
        if (!mdx) {
            problem("production index", CompanionName(name_, "mdx"), "",
                    "the header says the table has a production index, the file is missing");
            return;
        }
        mdxName_ = *mdx;
        std::vector<FieldLayout> layouts;
        for (const auto& fd : h_.fields) {
            layouts.push_back(FieldLayoutOf(fd));
        }
        store_ = std::make_unique<ReadOnlyStore>(*source_);
        try {
            index_ = std::make_unique<MdxIndex>(*store_, mdxName_, layouts, h_.codePage);
        } catch (const EngineError& e) {
            if (e.kind() != ErrorKind::Unsupported) problem("production index", mdxName_, "header", e.what());
            // A tag whose key this engine cannot compute is not checked against the records;
            // its tree is still read below through the tag list.
            return;
        }
        const Bytes blank(h_.recordLength, ' ');
        for (std::size_t t = 0; t < index_->tagCount(); ++t) {
            TagCheck c;
            c.tag = t;
            c.keyLength = index_->key(t, blank, 1).size();
            const std::size_t k = c.keyLength;
            c.expected = std::make_unique<SpillSorter>(spill_, k + 4, [k](const std::uint8_t* a, const std::uint8_t* b) {
                return std::memcmp(a, b, k + 4) < 0;
            });
            tags_.push_back(std::move(c));
        }
    }

    // Each tag against the records: every record once with its key (a unique tag: the first
    // record of each key), and nothing else.
    void checkTags()
    {
        for (auto& t : tags_) {
            const std::string tag = "tag " + index_->tagName(t.tag);
            std::vector<std::pair<Bytes, std::uint32_t>> have;
            try {
                have = index_->entries(t.tag);
            } catch (const EngineError& e) {
                problem("index tree", mdxName_, tag, e.what());
                continue;
            }
            const std::size_t k = t.keyLength;
            std::sort(have.begin(), have.end());
            t.expected->rewind();
            std::size_t i = 0;
            Bytes lastKey;
            bool first = true;
            auto want = [&]() -> const std::uint8_t* {
                // A unique tag holds only the first record of each key.
                for (;;) {
                    const std::uint8_t* w = t.expected->next();
                    if (!w || !index_->unique(t.tag)) return w;
                    if (!first && std::memcmp(lastKey.data(), w, k) == 0) continue;
                    first = false;
                    lastKey.assign(w, w + k);
                    return w;
                }
            };
            const std::uint8_t* w = want();
            while (w || i < have.size()) {
                int c = 0;
                if (!w) c = 1;
                else if (i >= have.size()) c = -1;
                else {
                    const Bytes& hk = have[i].first;
                    c = hk.size() != k ? 1 : std::memcmp(w, hk.data(), k);
                    if (c == 0) {
                        const std::uint32_t wr = U32be(w + k);
                        c = wr < have[i].second ? -1 : wr > have[i].second ? 1 : 0;
                    }
                }
                if (c < 0) {
                    problem("index entries", mdxName_, tag + ", " + Place("record", U32be(w + k)),
                            "the record has no entry with its key");
                    w = want();
                } else if (c > 0) {
                    problem("index entries", mdxName_, tag,
                            "an entry names record " + std::to_string(have[i].second) +
                                (have[i].second == 0 || have[i].second > records_ ? ", which does not exist"
                                                                                  : " with a key the record does not have"));
                    ++i;
                } else {
                    w = want();
                    ++i;
                }
            }
        }
    }

    std::shared_ptr<const FileSource> source_;
    std::string name_, spill_;
    ProblemList& out_;
    DbfHeader h_;
    std::uint64_t held_ = 0, records_ = 0;
    std::uint64_t pointersWithoutMemoFile_ = 0, firstWithoutMemoFile_ = 0;
    std::string dbtName_, mdxName_;
    std::optional<DbtFile> dbt_;
    std::unique_ptr<SpillSorter> memoPlaces_;
    std::unique_ptr<ReadOnlyStore> store_;
    std::unique_ptr<MdxIndex> index_;
    std::vector<TagCheck> tags_;
};

}  // namespace

void CheckDbaseTable(const std::shared_ptr<const FileSource>& source, const std::string& storedName,
                     const std::string& spillDirectory, ProblemList& out)
{
    DbaseChecker(source, storedName, spillDirectory, out).run();
}

}  // namespace orvanta::engine::check
