#include "engine/model/table_file.h"

#include "engine/model/record_editor.h"
#include "engine/base/text_codec.h"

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

std::vector<Record> TableFile::readStoredRecords(std::uint64_t first, std::size_t count, std::vector<bool>& deleted)
{
    std::vector<Record> out = readRows(first, count);
    deleted.assign(out.size(), false);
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

}  // namespace orvanta::engine
