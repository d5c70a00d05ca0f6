// The check of a Paradox table's records before a write (CheckTableWrite): what the writer would
// refuse, found record by record and without writing, as the writer finds it.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "engine/paradox/paradox_writer.h"
#include "engine/paradox/px_index_entries.h"

namespace orvanta::engine::paradox {

using namespace build;

namespace {

class Checker final : public RecordChecker {
public:
    Checker(const std::string& directory, const TableDefinition& definition)
    {
        data_.definition = definition;
        data_.definition.refInts.clear();
        WriteParadoxTables(directory, {&data_}, false);
        t_.data = &data_;
        PrepareFields(t_, directory);
        PrepareIndexes(t_);
        NameIndexFiles(t_);
        scratch_.assign(t_.recordSize, 0);
        // Where the sort order could leave two keys' order unknown, the records' keys and index
        // entries are kept (in sorts that spill to the system's temporary directory) until
        // finish() orders them as the writer will.
        const Collation collation = CollationOf(t_.sort.id, t_.sort.byte);
        for (std::size_t f = 0; f < t_.keyFields; ++f)
            if (t_.fields[f].letter == 'A' && collation != Collation::Bytes) keepRecords_ = true;
        for (const IndexPlan& p : t_.indexes)
            for (std::size_t f : p.fields)
                if (t_.fields[f].letter == 'A' && (collation != Collation::Bytes || p.caseInsensitive)) keepRecords_ = true;
        if (!keepRecords_) return;
        const std::string temp = std::filesystem::temp_directory_path().string();
        const std::size_t memory = gSortMemory / (t_.indexes.size() + 1);
        if (t_.keyFields > 0) {
            keyOrder_ = std::make_unique<KeyOrdering>(t_);
            const KeyOrdering* order = keyOrder_.get();
            keys_ = std::make_unique<SpillSorter>(
                temp, t_.keyBytes + kRowBytes,
                [order](const std::uint8_t* x, const std::uint8_t* y) { return order->less(x, y); }, memory);
        }
        for (const IndexPlan& p : t_.indexes) {
            IndexBuild b = StartIndex(t_, p, temp, memory);
            entry_.resize(std::max(entry_.size(), b.order->entrySize()));
            indexes_.push_back(std::move(b));
        }
    }

    std::optional<RecordProblem> check(const Record& r) override
    {
        const std::uint64_t number = ++records_;
        const std::size_t n = t_.fields.size();
        if (r.size() != n)
            return RecordProblem{0, "Record " + std::to_string(number) + " has " + std::to_string(r.size()) +
                                        " values for " + std::to_string(n) +
                                        " fields: " + t_.path};
        const std::string& codePage = data_.definition.codePage;
        for (std::size_t f = 0; f < n; ++f) {
            const FileField& field = t_.fields[f];
            const std::string context = "field " + Quoted(field.name) + ": " + t_.path;
            try {
                if (IsBlobLetter(field.letter)) {
                    const BlobPayload p = BlobPayloadFor(field, r[f], codePage, context);
                    // Where MbBuilder puts it: large values in blocks of their own (4 KiB units,
                    // at most 0xFFFF of them), small ones in 16-byte chunks of shared blocks.
                    const std::uint64_t size = p.stored.size();
                    if (p.inlineOnly) {
                    } else if (p.ownBlock || size >= 0x800) {
                        const std::uint64_t units = (9 + size + 4095) / 4096;
                        if (units > 0xFFFF) return RecordProblem{f, kMbFull + t_.path};
                        mbBytes_ += units * 4096;
                    } else {
                        mbBytes_ += (size + 15) / 16 * 16;
                    }
                } else if (field.letter == '+' && r[f].isNull()) {
                    ++blankCounters_;  // numbered after the highest value given, as EncodeRecords does
                } else {
                    EncodeValue(field, r[f], codePage, scratch_.data() + t_.offsets[f], context);
                    if (field.letter == '+' && r[f].kind == Value::Kind::Int) highestCounter_ = std::max(highestCounter_, r[f].i);
                }
            } catch (const EngineError& e) {
                return RecordProblem{f, e.what()};
            }
        }
        if (keepRecords_) {
            // A blank autoincrement value gets its number later; one that cannot repeat stands in.
            for (std::size_t f = 0; f < n; ++f)
                if (t_.fields[f].letter == '+' && r[f].isNull())
                    EncodeValue(t_.fields[f], Value::integer(0x7FFFFFFF - std::int64_t(records_)), codePage,
                                scratch_.data() + t_.offsets[f], "");
            // An entry's block numbers are left at zero: the key or the record's number decides.
            const std::uint64_t kept = kept_++;
            if (keys_) {
                Bytes key(scratch_.begin(), scratch_.begin() + std::ptrdiff_t(t_.keyBytes));
                key.resize(t_.keyBytes + kRowBytes);
                PutRow(key.data(), t_.keyBytes, kept);
                keys_->add(key.data());
            }
            for (IndexBuild& b : indexes_) {
                MakeEntry(t_, *b.plan, scratch_.data(), kept, 0, 0, entry_.data());
                b.entries->add(entry_.data());
            }
        }
        return std::nullopt;
    }

    std::string finish() override
    {
        const std::uint64_t perBlock = (t_.blockSize - kBlockHeader) / t_.recordSize;
        if (records_ > 0xFFFF * perBlock) return "The table has more records than 65535 blocks hold: " + t_.path;
        if (4096 + mbBytes_ > 0xFFFFFF00u) return kMbFull + t_.path;
        if (highestCounter_ + std::int64_t(blankCounters_) > 0x7FFFFFFF)
            return "The auto-increment counter overflows: " + t_.path;
        for (const IndexPlan& p : t_.indexes) {
            std::size_t entry = t_.keyFields > 0 ? t_.keyBytes + 2 : 8;
            for (std::size_t f : p.fields) entry += t_.fields[f].storage;
            const std::uint64_t entries = (t_.blockSize - kBlockHeader) / entry;
            if ((records_ + entries - 1) / entries > 0xFFFF)
                return "The index file " + p.xName + " would need more than 65535 blocks: " + t_.path;
        }
        if (keepRecords_) {
            // The keys and entries in the order the writer gives them.
            try {
                const std::size_t kb = t_.keyBytes;
                if (keys_)
                    CheckedPass(
                        *keys_,
                        [&](const std::uint8_t* a, const std::uint8_t* b) { keyOrder_->check(a, RowOf(a, kb), b, RowOf(b, kb)); },
                        [](const std::uint8_t*) {});
                for (IndexBuild& b : indexes_)
                    CheckedPass(
                        *b.entries, [&](const std::uint8_t* x, const std::uint8_t* y) { b.order->check(x, y); },
                        [](const std::uint8_t*) {});
            } catch (const EngineError& e) {
                return e.what();
            }
        }
        return {};
    }

private:
    TableData data_;
    Prepared t_;
    Bytes scratch_;
    std::uint64_t records_ = 0, blankCounters_ = 0, mbBytes_ = 0;
    bool keepRecords_ = false;
    std::uint64_t kept_ = 0;
    std::unique_ptr<KeyOrdering> keyOrder_;
    std::unique_ptr<SpillSorter> keys_;
    std::vector<IndexBuild> indexes_;
    Bytes entry_;
    static constexpr const char* kMbFull = "The BLOb data of one table exceeds what a .MB file can address: ";
    std::int64_t highestCounter_ = 0;
};

}  // namespace

std::unique_ptr<RecordChecker> MakeRecordChecker(const std::string& directory, const TableDefinition& definition)
{
    return std::make_unique<Checker>(directory, definition);
}

}  // namespace orvanta::engine::paradox
