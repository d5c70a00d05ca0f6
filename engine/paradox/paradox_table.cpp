// The Paradox driver's TableFile: structure from the headers and small companion files at open,
// records from the .DB block chain on first use.
#include "engine/paradox/paradox_table.h"

#include <algorithm>

#include "engine/base/engine_error.h"
#include "engine/paradox/crypt.h"
#include "engine/paradox/layouts.h"
#include "engine/paradox/mb_file.h"
#include "engine/paradox/px_build.h"
#include "engine/paradox/px_editor.h"
#include "engine/paradox/val_file.h"
#include "engine/paradox/values.h"
#include "engine/paradox/x_file.h"
#include "engine/base/text_codec.h"

namespace orvanta::engine::paradox {
namespace {

FieldDef MakeFieldDef(const FieldSpec& f, bool key)
{
    FieldDef d;
    d.name = f.name;
    d.type = LogicalType(f.code);
    d.physType = TypeLetter(f.code);
    d.physSize = f.storage;
    d.keyField = key;
    switch (f.code) {
    case 0x01: case 0x18: d.size = f.sizeByte; break;             // Alpha, Bytes: length
    case kBcdCode: d.size = f.sizeByte; d.decimals = f.sizeByte; break;  // BCD: decimals
    // BLObs: the declared size, which is the in-record leader; the size byte adds the 10 bytes
    // of the .MB pointer (the header check makes it at least 10).
    default: d.size = IsBlobCode(f.code) ? std::uint16_t(f.sizeByte - kBlobPointerSize) : 0; break;
    }
    return d;
}

class ParadoxTable final : public TableFile {
public:
    ParadoxTable(std::shared_ptr<const FileSource> source, const std::string& storedName)
        : source_(std::move(source)), header_(ReadFileHeader(*source_, storedName, HeaderKind::Table))
    {
        schema_.format = FormatName(header_.version);
        schema_.codePage = header_.textCodePage();
        schema_.encrypted = header_.encryption != 0;
        const bool keyed = header_.keyed();
        for (std::size_t i = 0; i < header_.fields.size(); ++i)
            schema_.fields.push_back(MakeFieldDef(header_.fields[i], keyed && i < header_.keyFields));

        std::string readOnly;
        if (keyed) {
            PrimaryIndexState px = CheckPrimaryIndex(*source_, header_);
            IndexDef primary;
            for (std::size_t i = 0; i < header_.keyFields; ++i) {
                if (i) primary.fields += ";";
                primary.fields += header_.fields[i].name;
            }
            primary.options = ixPrimary | ixUnique;
            primary.fileName = px.fileName;
            schema_.indexes.push_back(std::move(primary));
            readOnly = px.readOnlyReason;
        }
        for (auto& x : ReadSecondaryIndexes(*source_, header_)) schema_.indexes.push_back(std::move(x));

        ReadValFile(*source_, header_, schema_);
        for (const auto& c : schema_.checks)
            if (c.fieldNumber >= 1 && c.fieldNumber <= schema_.fields.size() && c.required && !c.hasDefault)
                schema_.fields[c.fieldNumber - 1].required = true;

        if (readOnly.empty()) readOnly = ParadoxEditRefusal(*source_, header_, &editIndexes_, &mbName_);
        if (keyed) pxName_ = schema_.indexes.front().fileName;
        schema_.readOnlyReason = readOnly;
    }

    const TableSchema& schema() const override { return schema_; }
    std::uint64_t recordCount() const override { return header_.numRecords; }
    std::uint64_t rowCount() override
    {
        buildBlockMap();
        return blocks_.empty() ? 0 : blocks_.back().firstRow + blocks_.back().count;
    }

    Record readRow(std::uint64_t row) override
    {
        buildBlockMap();
        auto it = std::upper_bound(blocks_.begin(), blocks_.end(), row,
                                   [](std::uint64_t r, const BlockInfo& b) { return r < b.firstRow; });
        if (it == blocks_.begin() || row >= it[-1].firstRow + it[-1].count)
            throw EngineError::invalid("Row " + std::to_string(row) + " out of range in " + header_.path);
        const BlockInfo& b = it[-1];
        const Bytes& data = loadBlock(b.number);
        const std::size_t at = kBlockHeaderSize + static_cast<std::size_t>(row - b.firstRow) * header_.recordSize;
        ByteSpan rec = ByteSpan(data).subspan(at, header_.recordSize);
        Record out;
        out.reserve(header_.fields.size());
        for (const auto& f : header_.fields) out.push_back(DecodeValue(f, rec.subspan(f.offset, f.storage), schema_.codePage));
        return out;
    }

    Bytes blobData(std::size_t field, const Value& value) override
    {
        if (field >= header_.fields.size() || !IsBlobCode(header_.fields[field].code))
            throw EngineError::invalid("Field " + std::to_string(field + 1) + " of " + header_.path + " is not a BLOb field");
        if (value.kind != Value::Kind::Blob || value.blob.size == 0) return {};
        const FieldSpec& f = header_.fields[field];
        const std::uint64_t leader = f.storage - 10u;
        const std::uint64_t stored = f.code == kGraphicCode ? value.blob.size + kGraphicPrefix : value.blob.size;
        if (stored <= leader) return value.blob.inlineData;
        const std::string expected = CompanionName(header_.storedName, "MB");
        auto mb = source_->find(expected);
        if (!mb) throw EngineError::notFound("Memo file", source_->pathOf(expected));
        return ReadMemoBlob(*source_, *mb, f, value.blob, header_.encryption);
    }

    std::unique_ptr<RecordEditor> editor(Pager& pager) override
    {
        if (!schema_.readOnlyReason.empty()) throw EngineError::readOnly(schema_.readOnlyReason, header_.path);
        EditContext c;
        c.table = this;
        c.header = &header_;
        c.codePage = schema_.codePage;
        c.pxName = pxName_;
        c.mbName = mbName_;
        c.indexes = editIndexes_;
        c.locate = [this](std::uint64_t row) -> std::pair<std::uint16_t, std::uint32_t> {
            buildBlockMap();
            auto it = std::upper_bound(blocks_.begin(), blocks_.end(), row,
                                       [](std::uint64_t r, const BlockInfo& b) { return r < b.firstRow; });
            if (it == blocks_.begin() || row >= it[-1].firstRow + it[-1].count)
                throw EngineError::invalid("Record " + std::to_string(row + 1) + " does not exist in " + header_.storedName);
            return {it[-1].number, std::uint32_t(row - it[-1].firstRow)};
        };
        return MakeParadoxEditor(pager, std::move(c));
    }

    StorageProperties storageProperties() override
    {
        StorageProperties p;
        p.blockSize = header_.blockSize();
        // Tables before 4.0 name no sort order (their headers end before the ID): the byte is all.
        if (header_.extended && !header_.sortOrderId.empty()) p.sortOrder = SortOrderSpec{header_.sortOrderId, header_.sortOrder};
        if (!header_.extended) p.sortOrder = SortOrderSpec{"", header_.sortOrder};
        p.encryption = header_.encryption;
        p.codePageUnnamed = header_.codePage == 0;
        return p;
    }
    std::optional<std::int64_t> nextAutoIncrement(std::size_t field) override
    {
        // The header keeps the last number issued.
        if (field >= schema_.fields.size() || schema_.fields[field].type != FieldType::AutoInc) return std::nullopt;
        return static_cast<std::int64_t>(header_.autoInc) + 1;
    }
    std::string fileName() const override { return header_.storedName; }
    std::string path() const override { return header_.path; }

    std::optional<RecordLocation> rowLocation(std::uint64_t row) override
    {
        // Encrypted blocks are scrambled as a whole: a record cannot be rewritten on its own.
        if (header_.encryption != 0) return std::nullopt;
        buildBlockMap();
        auto it = std::upper_bound(blocks_.begin(), blocks_.end(), row,
                                   [](std::uint64_t r, const BlockInfo& b) { return r < b.firstRow; });
        if (it == blocks_.begin() || row >= it[-1].firstRow + it[-1].count) return std::nullopt;
        const BlockInfo& b = it[-1];
        return RecordLocation{header_.storedName,
                              blockOffset(b.number) + kBlockHeaderSize + (row - b.firstRow) * header_.recordSize,
                              header_.recordSize};
    }

    std::optional<Bytes> encodeRecord(ByteSpan current, const Record& values,
                                      const std::vector<std::size_t>& fields) override
    {
        if (current.size() != header_.recordSize || values.size() != header_.fields.size()) return std::nullopt;
        Bytes out(current.begin(), current.end());
        for (std::size_t i : fields) {
            if (i >= header_.fields.size()) return std::nullopt;
            const FieldSpec& f = header_.fields[i];
            if (IsBlobCode(f.code) || TypeLetter(f.code) == 0) return std::nullopt;
            if (std::uint64_t(f.offset) + f.storage > out.size()) return std::nullopt;
            build::FileField field;
            field.name = f.name;
            field.letter = TypeLetter(f.code);
            field.code = f.code;
            field.sizeByte = f.sizeByte;
            field.storage = f.storage;
            build::EncodeValue(field, values[i], schema_.codePage, out.data() + f.offset,
                               "field \"" + f.name + "\": " + header_.path);
        }
        return out;
    }

private:
    struct BlockInfo {
        std::uint16_t number;
        std::uint32_t count;
        std::uint64_t firstRow;
    };

    std::uint64_t blockOffset(std::uint16_t number) const
    {
        return std::uint64_t(header_.headerSize) + std::uint64_t(number - 1) * header_.blockSize();
    }

    // Reads (and decrypts) one whole data block; the last one read is kept for sequential access.
    const Bytes& loadBlock(std::uint16_t number)
    {
        if (cachedNumber_ == number) return cached_;
        const std::uint32_t size = header_.blockSize();
        const std::uint64_t off = blockOffset(number);
        Bytes data = source_->read(header_.storedName, off, size);
        if (data.size() < size)
            throw EngineError::damagedAt("data block", "block " + std::to_string(number) + " runs past the end of the file",
                                         off, header_.path);
        if (header_.encryption != 0) DecryptDataBlock(data, header_.encryption, number);
        cached_ = std::move(data);
        cachedNumber_ = number;
        return cached_;
    }

    // Walks the chain from firstBlock reading only block headers. Every block number is checked
    // against the file, and a block seen twice means the chain loops.
    void buildBlockMap()
    {
        if (mapped_) return;
        std::vector<BlockInfo> blocks;
        std::vector<bool> seen(std::size_t(header_.fileBlocks) + 1, false);
        std::uint64_t rows = 0;
        const std::uint32_t capacity = (header_.blockSize() - kBlockHeaderSize) / header_.recordSize;
        std::uint16_t prev = 0;
        // One size for the whole walk: asking per block costs two stat calls each time.
        const std::uint64_t fileSize = source_->size(header_.storedName);
        const std::uint32_t kWindowBlocks = std::max<std::uint32_t>(1, (256u << 10) / header_.blockSize());
        std::uint32_t windowFirst = 0, windowBlocks = 0;
        Bytes window;
        for (std::uint16_t number = header_.firstBlock; number != 0;) {
            if (number > header_.fileBlocks)
                throw EngineError::damaged("block chain",
                                           "block " + std::to_string(number) + " after block " + std::to_string(prev) +
                                               " beyond the " + std::to_string(header_.fileBlocks) + " blocks of the file",
                                           header_.path);
            if (seen[number])
                throw EngineError::damaged("block chain", "block " + std::to_string(number) + " is linked twice",
                                           header_.path);
            seen[number] = true;
            const std::uint64_t off = blockOffset(number);
            std::uint16_t next = 0;
            std::int16_t lastOffset = 0;
            if (header_.encryption != 0) {
                const Bytes& data = loadBlock(number);
                next = GetU16le(data.data());
                lastOffset = static_cast<std::int16_t>(GetU16le(data.data() + 4));
            } else {
                // Chains run mostly forward through the file: read the block headers a window of
                // blocks at a time rather than six bytes per call.
                if (number < windowFirst || number >= windowFirst + windowBlocks) {
                    windowFirst = number;
                    windowBlocks = std::min<std::uint32_t>(kWindowBlocks, std::uint32_t(header_.fileBlocks) - number + 1);
                    window = source_->read(header_.storedName, off, std::size_t(windowBlocks) * header_.blockSize());
                }
                const std::size_t at = std::size_t(number - windowFirst) * header_.blockSize();
                if (window.size() < at + kBlockHeaderSize)
                    throw EngineError::damagedAt("data block", "block " + std::to_string(number) + " runs past the end of the file",
                                                 off, header_.path);
                next = GetU16le(&window[at]);
                lastOffset = static_cast<std::int16_t>(GetU16le(&window[at + 4]));
            }
            std::uint32_t count = 0;
            if (lastOffset >= 0) {
                if (std::uint32_t(lastOffset) / header_.recordSize + 1 > capacity)
                    throw EngineError::damagedAt("data block", "record area of " + std::to_string(lastOffset) + " bytes",
                                                 off + 4, header_.path);
                count = std::uint32_t(lastOffset) / header_.recordSize + 1;
                if (fileSize < off + kBlockHeaderSize + std::uint64_t(count) * header_.recordSize)
                    throw EngineError::damagedAt("data block", "block " + std::to_string(number) + " runs past the end of the file",
                                                 off, header_.path);
            }
            if (count > 0) blocks.push_back(BlockInfo{number, count, rows});
            rows += count;
            prev = number;
            number = next;
        }
        blocks_ = std::move(blocks);
        mapped_ = true;
    }

    std::shared_ptr<const FileSource> source_;
    FileHeader header_;
    TableSchema schema_;
    std::vector<EditIndex> editIndexes_;
    std::string mbName_;
    std::string pxName_;
    bool mapped_ = false;
    std::vector<BlockInfo> blocks_;
    std::uint16_t cachedNumber_ = 0;
    Bytes cached_;
};

}  // namespace

std::unique_ptr<TableFile> OpenParadoxTable(std::shared_ptr<const FileSource> source, const std::string& storedName)
{
    return std::make_unique<ParadoxTable>(std::move(source), storedName);
}

}  // namespace orvanta::engine::paradox
