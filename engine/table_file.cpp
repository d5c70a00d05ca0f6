#include "engine/table_file.h"

#include "engine/dbase/dbase_table.h"
#include "engine/paradox/paradox_table.h"
#include "engine/record_editor.h"
#include "engine/snapshot.h"
#include "engine/text_codec.h"

namespace orvanta::engine {

std::string TableFile::memoText(std::size_t field, const Value& value)
{
    if (value.kind != Value::Kind::Blob || value.blob.size == 0) return {};
    Bytes data = blobData(field, value);
    return ToUtf8(data, schema().codePage);
}

std::vector<Record> TableFile::readRows(std::uint64_t first, std::size_t count)
{
    std::vector<Record> out;
    std::uint64_t n = rowCount();
    for (std::uint64_t r = first; r < n && out.size() < count; ++r) out.push_back(readRow(r));
    return out;
}

std::optional<RecordLocation> TableFile::rowLocation(std::uint64_t) { return std::nullopt; }
std::optional<Bytes> TableFile::encodeRecord(ByteSpan, const Record&, const std::vector<std::size_t>&)
{
    return std::nullopt;
}

std::unique_ptr<RecordEditor> TableFile::editor(Pager&) { return nullptr; }
std::optional<std::int64_t> TableFile::nextAutoIncrement(std::size_t) { return std::nullopt; }
StorageProperties TableFile::storageProperties() { return {}; }

std::unique_ptr<TableFile> OpenTableFile(std::shared_ptr<const FileSource> source, const std::string& tableName)
{
    auto stored = source->find(tableName);
    if (!stored) {
        source->refresh();  // the directory may have changed since it was listed
        stored = source->find(tableName);
    }
    if (!stored) throw EngineError::tableNotFound(source->pathOf(tableName));
    if (auto* snapshot = dynamic_cast<const SnapshotSource*>(source.get())) return snapshot->openTable(*stored);
    std::string ext = AsciiLower(Extension(*stored));
    if (ext == "db") return paradox::OpenParadoxTable(source, *stored);
    if (ext == "dbf") return dbase::OpenDbaseTable(source, *stored);
    throw EngineError::unsupported("table type '." + Extension(*stored) + "'", source->pathOf(*stored));
}

}  // namespace orvanta::engine
