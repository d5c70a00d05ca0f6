#include "engine/dbase/dbt_file.h"

#include <algorithm>
#include <iterator>

#include "engine/base/byte_cursor.h"
#include "engine/dbase/layouts.h"

namespace orvanta::engine::dbase {
namespace {

// The same ceiling FileSource::readAll puts on a whole file: no memo may make us allocate more.
constexpr std::uint64_t kMaxMemo = 64u << 20;
constexpr std::size_t kScanChunk = 64 * 1024;

}  // namespace

DbtFile::DbtFile(std::shared_ptr<const FileSource> source, std::string storedName, bool ivLayout)
    : source_(std::move(source)), name_(std::move(storedName)), path_(source_->pathOf(name_)), iv_(ivLayout)
{
    fileSize_ = source_->size(name_);
    if (!iv_) {
        blockSize_ = dbt::kIIIBlockSize;  // III ignores the header's size field (0 or 512 seen)
        return;
    }
    Bytes head = source_->read(name_, 0, dbt::kBlockSize + 2);
    ByteCursor c(head, path_, "memo file header");
    c.seek(dbt::kBlockSize);
    std::uint16_t size = c.u16le();
    if (size == 0) size = 512;  // some writers leave it unset; dBASE's default
    if (size < dbt::kIVBlockHeader)
        throw EngineError::damagedAt("memo file header", "block size " + std::to_string(size), dbt::kBlockSize, path_);
    blockSize_ = size;
}

std::uint64_t DbtFile::blockOffset(std::uint64_t block) const
{
    // Block numbers come from up to 10 ASCII digits and block sizes from a u16: no overflow.
    std::uint64_t off = block * blockSize_;
    if (off >= fileSize_)
        throw EngineError::damagedAt("memo file", "block " + std::to_string(block) + " past end of file", off, path_);
    return off;
}

std::uint64_t DbtFile::length(std::uint64_t block)
{
    auto it = lengths_.find(block);
    if (it != lengths_.end()) return it->second;
    const std::uint64_t off = blockOffset(block);
    std::uint64_t len = 0;
    if (iv_) {
        Bytes head = source_->read(name_, off, dbt::kIVBlockHeader);
        ByteCursor c(head, path_, "memo file", off);
        std::uint32_t sig = c.u32le();
        std::uint32_t stored = c.u32le();
        if (sig != 0x0008FFFFu)
            throw EngineError::damagedAt("memo file", "block " + std::to_string(block) + " has no memo header", off, path_);
        if (stored < dbt::kIVBlockHeader || off + stored > fileSize_)
            throw EngineError::damagedAt("memo file", "block " + std::to_string(block) + " length " + std::to_string(stored) +
                                                          " past end of file",
                                         off + 4, path_);
        len = stored - dbt::kIVBlockHeader;
    } else {
        // III memos run until 0x1A (0x1A 0x1A as written; a single one is accepted) or the end
        // of the file. A stretch already scanned is not scanned again, so pointers into the
        // middle of one long memo cannot make the work grow with the square of the file size.
        std::uint64_t pos = off;
        auto known = scannedTo_.upper_bound(off);
        if (known != scannedTo_.begin() && std::prev(known)->second >= off) {
            pos = std::prev(known)->second;
        } else {
            bool found = false;
            while (pos < fileSize_ && !found && pos - off <= kMaxMemo) {
                Bytes chunk = source_->read(name_, pos, static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, fileSize_ - pos)));
                if (chunk.empty()) break;
                auto end = std::find(chunk.begin(), chunk.end(), dbt::kIIIEnd);
                pos += static_cast<std::uint64_t>(end - chunk.begin());
                found = end != chunk.end();
            }
            scannedTo_[off] = pos;
        }
        len = pos - off;
    }
    if (len > kMaxMemo)
        throw EngineError::damagedAt("memo file", "block " + std::to_string(block) + " holds more than 64 MiB", off, path_);
    lengths_.emplace(block, len);
    return len;
}

Bytes DbtFile::read(std::uint64_t block)
{
    std::uint64_t len = length(block);
    std::uint64_t off = blockOffset(block) + (iv_ ? dbt::kIVBlockHeader : 0);
    Bytes data = source_->read(name_, off, static_cast<std::size_t>(len));
    if (data.size() != len)
        throw EngineError::damagedAt("memo file", "block " + std::to_string(block) + " ends early", off, path_);
    return data;
}

}  // namespace orvanta::engine::dbase
