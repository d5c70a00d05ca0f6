#include "engine/dbase/dbase_table.h"

#include <algorithm>

#include "engine/base/byte_cursor.h"
#include "engine/base/table_name.h"
#include "engine/dbase/dbase_edit.h"
#include "engine/dbase/dbase_writer.h"
#include "engine/dbase/dbf_file.h"
#include "engine/dbase/dbt_file.h"
#include "engine/dbase/layouts.h"
#include "engine/dbase/mdx_file.h"
#include "engine/dbase/properties.h"
#include "engine/dbase/values.h"
#include "engine/model/record_editor.h"

namespace orvanta::engine::dbase {
namespace {

// Records are fetched in runs of about this many bytes: one read serves a screenful of rows, and
// the deleted-flag scan touches a large table in few reads.
constexpr std::size_t kChunkBytes = 256 * 1024;

const MdxTag* FindTag(const std::vector<MdxTag>& tags, const std::string& name)
{
    for (const auto& t : tags)
        if (EqualsIgnoreAsciiCase(t.name, name)) return &t;
    return nullptr;
}

int FieldNumber(const std::vector<DbfField>& fields, const std::string& name)
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (EqualsIgnoreAsciiCase(fields[i].name, name)) return int(i) + 1;
    return 0;
}

class DbaseTable : public TableFile {
public:
    DbaseTable(std::shared_ptr<const FileSource> source, std::string storedName);

    const TableSchema& schema() const override { return schema_; }
    std::uint64_t recordCount() const override { return records_; }
    std::uint64_t rowCount() override;
    Record readRow(std::uint64_t row) override;
    std::uint64_t storedRecordCount() override { return records_; }
    std::vector<Record> readStoredRecords(std::uint64_t first, std::size_t count, std::vector<bool>& deleted) override;
    Bytes blobData(std::size_t field, const Value& value) override;
    std::optional<std::int64_t> nextAutoIncrement(std::size_t field) override;
    StorageProperties storageProperties() override;
    std::string fileName() const override { return name_; }
    std::string path() const override { return path_; }
    std::optional<RecordLocation> rowLocation(std::uint64_t row) override;
    std::optional<Bytes> encodeRecord(ByteSpan current, const Record& values,
                                      const std::vector<std::size_t>& fields) override;
    std::unique_ptr<RecordEditor> editor(Pager& pager) override;

private:
    void readIndexes();
    void readProperties(const Bytes& headerBytes);
    // Field numbers (1-based) of a linking key named by tag `tag` of the table `dbfName`.
    std::vector<std::uint16_t> linkFields(const std::string& dbfName, const DbfHeader& header,
                                          const std::vector<MdxTag>* tags, const std::string& tag);
    void buildRowMap();
    Record decode(std::uint64_t rec);
    ByteSpan record(std::uint64_t rec);
    DbtFile* memo();

    std::shared_ptr<const FileSource> source_;
    std::string name_, path_;
    DbfHeader header_;
    TableSchema schema_;
    std::uint64_t records_ = 0;

    std::optional<std::string> mdxName_;
    std::vector<MdxTag> tags_;
    bool tagsRead_ = false;

    bool mapBuilt_ = false;
    std::uint64_t rows_ = 0;
    bool identity_ = true;             // no record deleted: row n is record n
    std::vector<std::uint32_t> live_;  // record numbers of the rows otherwise

    std::optional<std::string> dbtName_;
    std::unique_ptr<DbtFile> dbt_;

    std::uint64_t chunkFirst_ = 0, chunkCount_ = 0;
    Bytes chunk_;
};

DbaseTable::DbaseTable(std::shared_ptr<const FileSource> source, std::string storedName)
    : source_(std::move(source)), name_(std::move(storedName)), path_(source_->pathOf(name_))
{
    Bytes headerBytes;
    header_ = ReadDbfHeader(*source_, name_, &headerBytes);
    const std::uint64_t size = source_->size(name_);
    // A file cut short keeps the whole records it still holds (§2 [doc][file]).
    const std::uint64_t body = size > header_.headerLength ? size - header_.headerLength : 0;
    records_ = std::min<std::uint64_t>(header_.recordCount, body / header_.recordLength);

    schema_.format = header_.format;
    schema_.codePage = header_.codePage;
    schema_.encrypted = header_.encrypted;
    bool hasMemo = false;
    for (const auto& f : header_.fields) {
        schema_.fields.push_back(FieldDefOf(f));
        hasMemo = hasMemo || f.type == 'M' || f.type == 'B' || f.type == 'G';
    }
    if (hasMemo) dbtName_ = FindCompanion(*source_, name_, "dbt");

    readIndexes();
    readProperties(headerBytes);

    if (schema_.readOnlyReason.empty()) {
        if (header_.encrypted)
            schema_.readOnlyReason = "table is encrypted";
        else if (header_.transaction)
            schema_.readOnlyReason = "an incomplete transaction is pending";
        else if (hasMemo && !dbtName_)
            schema_.readOnlyReason = "memo file is missing";
    }
}

void DbaseTable::readIndexes()
{
    if (!header_.productionMdx) return;
    mdxName_ = FindCompanion(*source_, name_, "mdx");
    if (!mdxName_) {
        // A common field fault: the table stays readable, but writing would leave the index
        // behind (§1.1 [doc]).
        schema_.readOnlyReason = "production index is missing";
        return;
    }
    tags_ = ReadMdxTags(*source_, *mdxName_, header_.codePage);
    tagsRead_ = true;
    for (const auto& t : tags_) {
        IndexDef d;
        d.name = t.name;
        d.expression = t.expression;
        d.forExpression = t.forExpression;
        d.fileName = *mdxName_;
        std::vector<std::string> names = KeyExpressionNames(t.expression);
        int fno = names.size() == 1 ? FieldNumber(header_.fields, names[0]) : 0;
        if (fno > 0)
            d.fields = header_.fields[fno - 1].name;
        else
            d.options |= ixExpression;
        if (t.unique) d.options |= ixUnique;
        if (t.descending) d.options |= ixDescending;
        schema_.indexes.push_back(std::move(d));
    }
    // A change must keep every tag in step; a tag whose keys this engine cannot compute makes
    // the table read-only rather than leave that tag behind.
    std::vector<FieldLayout> layouts;
    for (const auto& f : header_.fields)
        layouts.push_back({f.name, f.type, f.width, f.decimals, static_cast<std::uint16_t>(f.offset)});
    for (const auto& t : tags_) {
        if (!schema_.readOnlyReason.empty()) break;
        try {
            TagKeyMaker check(t.name, t.expression, t.forExpression, layouts, header_.codePage, source_->pathOf(*mdxName_));
        } catch (const EngineError& e) {
            schema_.readOnlyReason = "index tag '" + t.name + "' cannot be maintained (" + e.what() + ")";
        }
    }
}

std::vector<std::uint16_t> DbaseTable::linkFields(const std::string& dbfName, const DbfHeader& header,
                                                  const std::vector<MdxTag>* tags, const std::string& tag)
{
    const std::string mdxPath = source_->pathOf(CompanionName(dbfName, "mdx"));
    std::vector<MdxTag> read;
    std::string mdxName;
    if (!tags) {
        auto found = FindCompanion(*source_, dbfName, "mdx");
        if (!found) throw EngineError::notFound("Production index", mdxPath);
        read = ReadMdxTags(*source_, *found, header.codePage);
        tags = &read;
        mdxName = *found;
    } else {
        mdxName = mdxName_ ? *mdxName_ : CompanionName(dbfName, "mdx");
    }
    const MdxTag* t = FindTag(*tags, tag);
    if (!t) throw EngineError::notFound("Index tag '" + tag + "'", source_->pathOf(mdxName));
    std::vector<std::string> names = KeyExpressionNames(t->expression);
    std::vector<std::uint16_t> numbers;
    for (const auto& n : names) {
        int fno = FieldNumber(header.fields, n);
        if (fno == 0) {
            numbers.clear();
            break;
        }
        numbers.push_back(std::uint16_t(fno));
    }
    if (numbers.empty() || numbers.size() > 16)
        throw EngineError::unsupported("linking key '" + t->expression + "' of index tag '" + t->name + "'",
                                       source_->pathOf(mdxName));
    return numbers;
}

void DbaseTable::readProperties(const Bytes& headerBytes)
{
    if (header_.level != 7 || header_.propertiesLength == 0) return;
    ByteSpan block = ByteSpan(headerBytes).subspan(header_.propertiesOffset, header_.propertiesLength);
    FieldProperties p = ParseFieldProperties(block, header_.propertiesOffset, header_, path_);
    for (const auto& c : p.checks) schema_.fields[c.fieldNumber - 1].required = c.required && !c.hasDefault;
    schema_.checks = std::move(p.checks);

    for (const auto& r : p.rules) {
        RefIntDesc d;
        d.seqNo = std::uint16_t(schema_.constraints.size() + 1);
        d.name = r.name.substr(0, 31);
        d.kind = r.kind == 0x07 ? rintMaster : rintDependent;
        d.otherTable = r.otherTable;
        d.modifyRule = (r.behaviour & 0x10) ? rintCascade : rintRestrict;
        d.deleteRule = (r.behaviour & 0x01) ? rintCascade : rintRestrict;

        // dBASE links tables by tag names; the fields are those of the tags' key expressions.
        std::vector<std::uint16_t> mine = linkFields(name_, header_, tagsRead_ ? &tags_ : nullptr, r.localTag);
        const std::string other = DbaseLinkedTableFile(r.otherTable);
        auto otherStored = source_->find(other);
        if (!otherStored) throw EngineError::tableNotFound(source_->pathOf(other));
        DbfHeader otherHeader = ReadDbfHeader(*source_, *otherStored);
        std::vector<std::uint16_t> theirs = linkFields(*otherStored, otherHeader, nullptr, r.foreignTag);
        if (mine.size() != theirs.size())
            throw EngineError::damagedAt("field properties",
                                         "integrity rule '" + r.name + "' links " + std::to_string(mine.size()) + " to " +
                                             std::to_string(theirs.size()) + " fields",
                                         header_.propertiesOffset, path_);
        d.fieldCount = std::uint16_t(mine.size());
        std::copy(mine.begin(), mine.end(), d.thisFields.begin());
        std::copy(theirs.begin(), theirs.end(), d.otherFields.begin());
        schema_.constraints.push_back(std::move(d));
    }
}

ByteSpan DbaseTable::record(std::uint64_t rec)
{
    const std::size_t len = header_.recordLength;
    if (rec < chunkFirst_ || rec >= chunkFirst_ + chunkCount_) {
        std::uint64_t n = std::max<std::size_t>(1, kChunkBytes / len);
        n = std::min<std::uint64_t>(n, records_ - rec);
        chunk_ = source_->read(name_, header_.headerLength + rec * len, static_cast<std::size_t>(n * len));
        if (chunk_.size() != n * len) {
            chunkCount_ = 0;
            throw EngineError::damagedAt("record " + std::to_string(rec + 1), "file ends early",
                                         header_.headerLength + rec * len, path_);
        }
        chunkFirst_ = rec;
        chunkCount_ = n;
    }
    return ByteSpan(chunk_).subspan(static_cast<std::size_t>((rec - chunkFirst_) * len), len);
}

void DbaseTable::buildRowMap()
{
    if (mapBuilt_) return;
    // Only the deletion flags are looked at. While no record is deleted the map stays the
    // identity and costs no memory.
    std::uint64_t rows = 0;
    bool identity = true;
    for (std::uint64_t rec = 0; rec < records_; ++rec) {
        bool deleted = record(rec)[0] == dbf::kDeleted;
        if (deleted && identity) {
            identity = false;
            live_.resize(static_cast<std::size_t>(rows));
            for (std::uint64_t i = 0; i < rows; ++i) live_[static_cast<std::size_t>(i)] = std::uint32_t(i);
        }
        if (deleted) continue;
        if (!identity) live_.push_back(std::uint32_t(rec));
        ++rows;
    }
    rows_ = rows;
    identity_ = identity;
    mapBuilt_ = true;
}

std::optional<std::int64_t> DbaseTable::nextAutoIncrement(std::size_t field)
{
    if (header_.level != 7 || field >= header_.fields.size() || header_.fields[field].type != '+') return std::nullopt;
    Bytes b = source_->read(name_, header_.fields[field].descriptorOffset + kLayoutLevel7.autoIncOffset, 4);
    if (b.size() != 4) return std::nullopt;
    return static_cast<std::int64_t>(GetU32le(b.data()));
}

StorageProperties DbaseTable::storageProperties()
{
    StorageProperties p;
    p.languageDriver = header_.languageDriver;
    p.languageDriverName = header_.driverName;
    // dBASE III memo files always have 512-byte blocks, whatever their header says.
    if (header_.ivMemo)
        if (DbtFile* m = memo()) p.memoBlockSize = m->blockSize();
    if (mdxName_) p.indexBlockSize = MdxBlockSize(*source_, *mdxName_);
    return p;
}

std::uint64_t DbaseTable::rowCount()
{
    buildRowMap();
    return rows_;
}

DbtFile* DbaseTable::memo()
{
    if (!dbtName_) return nullptr;
    if (!dbt_) dbt_ = std::make_unique<DbtFile>(source_, *dbtName_, header_.ivMemo);
    return dbt_.get();
}

Record DbaseTable::readRow(std::uint64_t row)
{
    buildRowMap();
    if (row >= rows_)
        throw EngineError::invalid("Row " + std::to_string(row) + " is past the last row (" + std::to_string(rows_) +
                                   " rows): " + path_);
    return decode(identity_ ? row : live_[static_cast<std::size_t>(row)]);
}

std::vector<Record> DbaseTable::readStoredRecords(std::uint64_t first, std::size_t count, std::vector<bool>& deleted)
{
    std::vector<Record> out;
    deleted.clear();
    for (std::uint64_t rec = first; rec < records_ && out.size() < count; ++rec) {
        deleted.push_back(record(rec)[0] == dbf::kDeleted);
        out.push_back(decode(rec));
    }
    return out;
}

Record DbaseTable::decode(std::uint64_t rec)
{
    if (header_.encrypted) throw EngineError::unsupported("encrypted dBASE table", path_);
    ByteSpan bytes = record(rec);
    const std::uint64_t recOffset = header_.headerLength + rec * header_.recordLength;
    const std::string part = "record " + std::to_string(rec + 1);
    Record out;
    out.reserve(header_.fields.size());
    for (const auto& f : header_.fields) {
        Value v = DecodeField(f, bytes.subspan(f.offset, f.width), header_.codePage, part, recOffset + f.offset, path_);
        if (v.kind == Value::Kind::Blob) {
            // The size comes from the memo file; without one the value keeps its block number and
            // blobData reports the missing file.
            if (DbtFile* m = memo()) v.blob.size = m->length(v.blob.location);
        }
        out.push_back(std::move(v));
    }
    return out;
}

Bytes DbaseTable::blobData(std::size_t field, const Value& value)
{
    if (field >= header_.fields.size())
        throw EngineError::invalid("Field number " + std::to_string(field) + " out of range: " + path_);
    if (value.kind != Value::Kind::Blob || value.blob.location == 0) return {};
    DbtFile* m = memo();
    if (!m) throw EngineError::notFound("Memo file", source_->pathOf(CompanionName(name_, "dbt")));
    return m->read(value.blob.location);
}

std::optional<RecordLocation> DbaseTable::rowLocation(std::uint64_t row)
{
    if (header_.encrypted) return std::nullopt;
    buildRowMap();
    if (row >= rows_) return std::nullopt;
    const std::uint64_t rec = identity_ ? row : live_[static_cast<std::size_t>(row)];
    return RecordLocation{name_, header_.headerLength + rec * header_.recordLength, header_.recordLength};
}

std::optional<Bytes> DbaseTable::encodeRecord(ByteSpan current, const Record& values,
                                              const std::vector<std::size_t>& fields)
{
    if (current.size() != header_.recordLength || values.size() != header_.fields.size()) return std::nullopt;
    Bytes out(current.begin(), current.end());
    for (std::size_t i : fields) {
        if (i >= header_.fields.size()) return std::nullopt;
        const DbfField& f = header_.fields[i];
        if (f.type == 'M' || f.type == 'B' || f.type == 'G') return std::nullopt;
        if (std::uint64_t(f.offset) + f.width > out.size()) return std::nullopt;
        FieldLayout layout;
        layout.name = f.name;
        layout.type = f.type;
        layout.width = f.width;
        layout.decimals = f.decimals;
        layout.offset = static_cast<std::uint16_t>(f.offset);
        EncodeFieldValue(layout, values[i], header_.codePage, path_, out.data() + f.offset);
    }
    return out;
}

std::unique_ptr<RecordEditor> DbaseTable::editor(Pager& pager)
{
    DbaseFiles files{name_, dbtName_, mdxName_};
    return MakeDbaseEditor(pager, *source_, files, [this](std::uint64_t row) -> std::optional<std::uint64_t> {
        std::optional<RecordLocation> at = rowLocation(row);
        if (!at) return std::nullopt;
        return (at->offset - header_.headerLength) / header_.recordLength;
    });
}

}  // namespace

std::unique_ptr<TableFile> OpenDbaseTable(std::shared_ptr<const FileSource> source, const std::string& storedName)
{
    return std::make_unique<DbaseTable>(std::move(source), storedName);
}

}  // namespace orvanta::engine::dbase
