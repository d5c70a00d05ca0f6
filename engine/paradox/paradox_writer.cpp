// Creating Paradox tables: .DB with its .PX, .MB, secondary indexes (.Xnn/.Ynn, .XGn/.YGn)
// and .VAL. Records are encoded as they come and the files are written as they grow, each under
// a temporary name; the sorts of keys and index entries spill into the directory. Only when every
// table of the call is complete do the files get their names, so a definition error or a record
// the writer refuses leaves the directory as it was.
#include "engine/paradox/paradox_writer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "engine/base/table_name.h"
#include "engine/base/text_codec.h"
#include "engine/paradox/crypt.h"
#include "engine/paradox/px_build.h"
#include "engine/paradox/px_index_entries.h"
#include "engine/paradox/px_write_plan.h"
#include "engine/paradox/val_writer.h"
#include "engine/storage/file_source.h"
#include "engine/storage/file_system.h"
#include "engine/storage/folder_path.h"
#include "engine/storage/spill_sort.h"

namespace orvanta::engine::paradox {

using namespace build;

std::size_t build::gSortMemory = 16u << 20;

namespace {

std::string RowContext(const Prepared& t, std::size_t field, std::size_t row)
{
    return "field " + Quoted(t.fields[field].name) + " of row " + std::to_string(row + 1) + ": " + t.path;
}

HeaderInfo CommonHeader(const Prepared& t)
{
    HeaderInfo h;
    h.version = t.version;
    h.codePage = t.def().storage.codePageUnnamed ? 0 : t.codePage;
    h.sortOrder = t.sort;
    h.blockSize = t.blockSize;
    h.timestamp = t.def().timestamp;
    h.encryption = t.encryption;
    h.changeCount1 = 2;  // Paradox wants at least 2 here (pxlib writes 2 too)
    h.changeCount2 = 1;  // repeated as byte 0 of the .VAL
    return h;
}

void SetBlocks(HeaderInfo& h, std::size_t nBlocks)
{
    h.fileBlocks = std::uint16_t(nBlocks);
    h.firstBlock = nBlocks ? 1 : 0;
    h.lastBlock = std::uint16_t(nBlocks);
}

std::uint64_t BlocksFor(std::uint64_t count, std::size_t itemSize, std::uint32_t blockSize)
{
    const std::uint64_t perBlock = (blockSize - kBlockHeader) / itemSize;
    return (count + perBlock - 1) / perBlock;
}

// A .PX or .Y over the data blocks whose first keys (of the first `keyCount` fields) are given.
void WriteTreeFile(OutputFile& out, const Prepared& t, std::uint8_t fileType, const std::string& fileName,
                   const std::vector<FileField>& fields, std::size_t keyCount, const BlockWriter& data)
{
    std::size_t keyLen = 0;
    for (std::size_t i = 0; i < keyCount; ++i) keyLen += fields[i].storage;
    Tree tree = BuildTree(data.firstKeys(), data.counts(), keyLen, t.blockSize);
    HeaderInfo h = CommonHeader(t);
    h.fileType = fileType;
    h.recordSize = std::uint16_t(keyLen + 6);
    std::uint32_t entries = 0;
    for (const Bytes& b : tree.blocks) entries += GetU16le(&b[4]) / h.recordSize + 1u;
    h.numRecords = entries;
    SetBlocks(h, tree.blocks.size());
    h.fields.assign(fields.begin(), fields.begin() + std::ptrdiff_t(keyCount));
    h.indexRoot = tree.root;
    h.indexLevels = tree.levels;
    h.tableName = fileName;
    out.append(BuildHeader(h));
    for (std::size_t k = 0; k < tree.blocks.size(); ++k) {
        if (t.encryption) EncryptDataBlock(tree.blocks[k], t.encryption, std::uint32_t(k + 1));
        out.append(tree.blocks[k]);
    }
}

// Writes the .Xnn/.XGn of an index whose entries are gathered, then its .Ynn/.YGn.
void WriteIndex(const Prepared& t, IndexBuild& b, OutputFile& x, OutputFile& y)
{
    const IndexPlan& p = *b.plan;
    const std::uint16_t xSize = std::uint16_t(b.order->entrySize());
    const std::uint64_t count = b.entries->size();
    const std::uint64_t nBlocks = BlocksFor(count, xSize, t.blockSize);
    const bool tooMany = nBlocks > 0xFFFF;

    HeaderInfo h = CommonHeader(t);
    h.fileType = p.single ? (p.maintained ? 5 : 3) : (p.maintained ? 8 : 6);
    h.recordSize = xSize;
    h.numRecords = std::uint32_t(count);
    SetBlocks(h, std::size_t(nBlocks));
    h.fields = b.fields;
    h.keyFields = std::int16_t(b.fields.size() - 1);
    h.indexFieldNumber = std::uint8_t(p.fields[0] + 1);
    h.options = std::uint8_t((p.caseInsensitive ? 0x01 : 0) | (p.descending ? 0x10 : 0) | (p.unique ? 0x20 : 0));
    for (std::size_t i = 0; i < b.fields.size(); ++i) {
        if (i < p.fields.size())
            h.fieldNumbers.push_back(std::uint16_t((p.fields[i] + 1) | (p.descending ? 0x8000 : 0)));
        else
            h.fieldNumbers.push_back(std::uint16_t(i + 1));
    }
    h.tableName = p.xName;
    // A name the code page cannot spell is reported after the entries' own refusals.
    std::exception_ptr nameError;
    if (!p.single) {
        try {
            Bytes name = FromUtf8(p.name, t.def().codePage);
            h.indexName = std::string(name.begin(), name.end());
        } catch (const EngineError&) {
            nameError = std::current_exception();
        }
    }
    const bool writing = !tooMany && !nameError;
    if (writing) x.append(BuildHeader(h));
    std::size_t keyLen = 0;
    for (std::size_t i = 0; i + 1 < b.fields.size(); ++i) keyLen += b.fields[i].storage;
    BlockWriter blocks(x, xSize, t.blockSize, keyLen, t.encryption);
    CheckedPass(
        *b.entries, [&](const std::uint8_t* a, const std::uint8_t* c) { b.order->check(a, c); },
        [&](const std::uint8_t* entry) {
            if (writing) blocks.add(entry);
        });
    b.entries.reset();
    if (tooMany) t.fail("The index file " + p.xName + " would need more than 65535 blocks");
    if (nameError) std::rethrow_exception(nameError);
    blocks.finish();
    WriteTreeFile(y, t, p.single ? 4 : 7, p.yName, b.fields, b.fields.size() - 1, blocks);
}

// Encodes the records of `t` and writes its .DB, .MB, .PX and secondary indexes into new
// outputs (made by `newOutput` in that order), spilling sorts into `spillDirectory`.
void WriteTableFiles(Prepared& t, const std::function<OutputFile&(const std::string&)>& newOutput,
                     const std::string& spillDirectory)
{
    const TableDefinition& d = t.def();
    const std::size_t n = t.fields.size();
    const std::size_t recordSize = t.recordSize;
    const bool keyed = t.keyFields > 0;
    const std::uint64_t maxRecords = 0xFFFF * std::uint64_t((t.blockSize - kBlockHeader) / t.recordSize);
    OutputFile& db = newOutput(d.tableName);

    // Auto-increment fields: blank values get the next number after the highest one given, in
    // record and field order, once every record was seen. A byte per such field after the record
    // and its row marks the blank ones. Without such fields, records go straight on.
    std::vector<std::size_t> counters;
    for (std::size_t f = 0; f < n; ++f)
        if (t.fields[f].letter == '+') counters.push_back(f);
    const bool numberLater = !counters.empty();
    const std::size_t itemSize = recordSize + kRowBytes + counters.size();
    std::int64_t counter = 0;
    std::uint64_t blanks = 0;

    // The data blocks in stored order (the header is written once the counts are known); each
    // record's entry of every secondary index is gathered for the index's own sort.
    std::unique_ptr<BlockWriter> data;
    std::vector<IndexBuild> indexes;
    Bytes entry;
    auto dbHeader = [&] {
        HeaderInfo h = CommonHeader(t);
        h.fileType = keyed ? 0 : 2;
        h.recordSize = t.recordSize;
        h.numRecords = std::uint32_t(t.recordCount);
        SetBlocks(h, std::size_t(BlocksFor(t.recordCount, t.recordSize, t.blockSize)));
        h.fields = t.fields;
        h.keyFields = std::int16_t(t.keyFields);
        h.autoInc = t.autoInc;
        h.tableName = d.tableName;
        return BuildHeader(h);
    };
    auto startData = [&] {
        db.append(dbHeader());
        data = std::make_unique<BlockWriter>(db, t.recordSize, t.blockSize, t.keyBytes, t.encryption);
        const std::size_t memory = gSortMemory / std::max<std::size_t>(1, t.indexes.size());
        for (const IndexPlan& p : t.indexes) {
            IndexBuild b = StartIndex(t, p, spillDirectory, memory);
            entry.resize(std::max(entry.size(), b.order->entrySize()));
            indexes.push_back(std::move(b));
        }
    };
    std::uint64_t stored = 0;
    auto store = [&](const std::uint8_t* record) {
        if (stored == maxRecords) return;  // refused once every record was seen
        const std::uint64_t block = stored / data->perBlock() + 1;
        const std::uint32_t place = std::uint32_t(stored % data->perBlock());
        for (IndexBuild& b : indexes) {
            MakeEntry(t, *b.plan, record, stored, block, place, entry.data());
            b.entries->add(entry.data());
        }
        data->add(record);
        ++stored;
    };

    // Records of a keyed table go through the key's sort; an unkeyed table's go straight into the
    // data blocks.
    std::unique_ptr<KeyOrdering> keyOrder;
    std::unique_ptr<SpillSorter> sorted;
    if (keyed) {
        keyOrder = std::make_unique<KeyOrdering>(t);
        const KeyOrdering* order = keyOrder.get();
        sorted = std::make_unique<SpillSorter>(
            spillDirectory, recordSize + kRowBytes,
            [order](const std::uint8_t* x, const std::uint8_t* y) { return order->less(x, y); }, gSortMemory);
    } else {
        startData();
    }
    auto passOn = [&](const std::uint8_t* record) {
        if (keyed)
            sorted->add(record);
        else
            store(record);
    };

    // First pass: each record encoded as it comes, its BLObs placed in the .MB; records with
    // blank counters wait in a spill for their numbers.
    std::unique_ptr<SpillSorter> encoded;
    if (numberLater) encoded = std::make_unique<SpillSorter>(spillDirectory, itemSize, nullptr, gSortMemory);
    std::unique_ptr<MbBuilder> mb;
    if (t.hasBlobs) mb = std::make_unique<MbBuilder>(newOutput(t.companion("MB")), t.encryption);
    Bytes item(itemSize);
    std::uint64_t rows = 0;
    t.data->forEachRecord([&](const Record& r, bool deleted) {
        const std::uint64_t row = rows;
        if (deleted) t.fail("Row " + std::to_string(row + 1) + " is marked deleted, which Paradox tables cannot hold");
        if (r.size() != n)
            t.fail("Row " + std::to_string(row + 1) + " has " + std::to_string(r.size()) + " values for " +
                   std::to_string(n) + " fields");
        std::fill(item.begin(), item.end(), 0);
        std::size_t counterField = 0;
        for (std::size_t f = 0; f < n; ++f) {
            const FileField& field = t.fields[f];
            std::uint8_t* out = item.data() + t.offsets[f];
            if (IsBlobLetter(field.letter)) {
                BlobPayload p = BlobPayloadFor(field, r[f], d.codePage, RowContext(t, f, row));
                BlobPlacement where;
                if (!p.inlineOnly) where = mb->add(p.stored, p.ownBlock);
                EncodeBlob(field, p, where, out);
            } else if (field.letter == '+' && r[f].isNull()) {
                item[recordSize + kRowBytes + counterField] = 1;
                ++blanks;
            } else {
                EncodeValue(field, r[f], d.codePage, out, RowContext(t, f, row));
                if (field.letter == '+' && r[f].kind == Value::Kind::Int) counter = std::max(counter, r[f].i);
            }
            if (field.letter == '+') ++counterField;
        }
        PutRow(item.data(), recordSize, row);
        if (numberLater)
            encoded->add(item.data());
        else
            passOn(item.data());
        rows = row + 1;
    });
    if (mb) mb->finish();
    t.recordCount = rows;
    t.autoInc = std::uint32_t(counter + std::int64_t(blanks));
    const bool tooMany = rows > maxRecords;

    // Second pass: blank counters numbered.
    if (numberLater) {
        std::int64_t next = counter;
        encoded->rewind();
        while (const std::uint8_t* it = encoded->next()) {
            std::memcpy(item.data(), it, itemSize);
            for (std::size_t c = 0; c < counters.size(); ++c) {
                if (!item[recordSize + kRowBytes + c]) continue;
                const std::size_t f = counters[c];
                EncodeValue(t.fields[f], Value::integer(++next), d.codePage, item.data() + t.offsets[f],
                            RowContext(t, f, RowOf(item.data(), recordSize)));
            }
            passOn(item.data());
        }
        encoded.reset();
        if (next > 0x7FFFFFFF) t.fail("The auto-increment counter overflows");
    }

    if (keyed) {
        if (!tooMany) startData();
        CheckedPass(
            *sorted,
            [&](const std::uint8_t* a, const std::uint8_t* b) {
                keyOrder->check(a, RowOf(a, recordSize), b, RowOf(b, recordSize));
            },
            [&](const std::uint8_t* record) {
                if (!tooMany) store(record);
            });
        sorted.reset();
    }
    if (tooMany) t.fail("The table has more records than 65535 blocks hold");
    data->finish();
    const Bytes header = dbHeader();
    db.patch(0, header.data(), header.size());

    if (keyed) WriteTreeFile(newOutput(t.companion("PX")), t, 1, t.companion("PX"), t.fields, t.keyFields, *data);
    for (IndexBuild& b : indexes) {
        OutputFile& x = newOutput(b.plan->xName);
        OutputFile& y = newOutput(b.plan->yName);
        WriteIndex(t, b, x, y);
    }
}

ValTable ValInputs(const Prepared& t)
{
    ValTable v;
    v.tableName = t.def().tableName;
    v.path = t.path;
    v.version = t.version;
    v.changeCount = 1;
    v.timestamp = t.def().timestamp;
    v.codePage = t.def().codePage;
    v.fields = t.fields;
    v.checks = t.def().checks;
    v.childLinks = t.childLinks;
    v.masterLinks = t.masterLinks;
    return v;
}

// Files of an earlier table with the same name would be taken for companions of the new one.
void RemoveOldCompanions(const std::string& directory, const Prepared& t)
{
    RemoveFilesOf(
        directory,
        [&](const std::string& name) {
            if (!EqualsIgnoreAsciiCase(BaseName(name), t.base) || name == t.def().tableName) return false;
            const std::string ext = AsciiLower(Extension(name));
            bool companion = ext == "db" || ext == "px" || ext == "mb" || ext == "val";
            if (ext.size() == 3 && (ext[0] == 'x' || ext[0] == 'y')) {
                bool twoDigits = std::isdigit(static_cast<unsigned char>(ext[1])) &&
                                 std::isxdigit(static_cast<unsigned char>(ext[2]));
                bool group = ext[1] == 'g' && std::isxdigit(static_cast<unsigned char>(ext[2]));
                companion = companion || twoDigits || group;
            }
            return companion;
        },
        false, "Removing the old file");
}

}  // namespace

void WriteParadoxTables(const std::string& directory, const std::vector<const TableData*>& tables, bool write)
{
    std::vector<Prepared> prepared(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        prepared[i].data = tables[i];
        PrepareFields(prepared[i], directory);
        for (std::size_t j = 0; j < i; ++j)
            if (EqualsIgnoreAsciiCase(BaseName(tables[j]->definition.tableName), prepared[i].base))
                prepared[i].fail("The table is given twice");
    }
    for (Prepared& t : prepared) PrepareIndexes(t);
    ResolveLinks(prepared);

    // Every file is written under a temporary name; they are given their names only once every
    // table is complete, and removed on any error. Sorts spill into the directory too (a dry run
    // creates nothing there).
    const std::string spillDirectory = write ? directory : std::filesystem::temp_directory_path().string();
    std::vector<std::vector<std::unique_ptr<OutputFile>>> outputs(prepared.size());
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        Prepared& t = prepared[i];
        auto& out = outputs[i];
        auto newOutput = [&](const std::string& name) -> OutputFile& {
            out.push_back(write ? std::make_unique<OutputFile>(directory, name) : std::make_unique<OutputFile>());
            return *out.back();
        };
        NameIndexFiles(t);
        WriteTableFiles(t, newOutput, spillDirectory);
        if (!t.def().checks.empty() || !t.childLinks.empty() || !t.masterLinks.empty()) {
            const Bytes val = BuildVal(ValInputs(t));
            newOutput(t.companion("VAL")).append(val);
        }
        for (auto& f : out) f->close();
    }
    if (!write) return;
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        RemoveOldCompanions(directory, prepared[i]);
        for (auto& f : outputs[i]) f->rename();
    }
}

std::size_t SetSortMemory(std::size_t bytes)
{
    return std::exchange(gSortMemory, bytes);
}

}  // namespace orvanta::engine::paradox
