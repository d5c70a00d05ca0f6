#include "engine/paradox/mb_file.h"

#include "engine/base/byte_cursor.h"
#include "engine/base/engine_error.h"
#include "engine/paradox/crypt.h"
#include "engine/paradox/values.h"

namespace orvanta::engine::paradox {
namespace {

constexpr std::uint64_t kUnit = 4096;
constexpr std::uint8_t kSingleBlob = 2;
constexpr std::uint8_t kSubAllocated = 3;
constexpr std::uint32_t kSingleSlot = 0xFF;
constexpr std::size_t kSlotTable = 0x0C;
constexpr std::size_t kSlotCount = 64;

// Reads [offset, offset+length) of the .MB, decrypting the 256-byte chunks it spans (memo
// chunks do not depend on their position, only on their alignment to the block start).
Bytes ReadPlain(const FileSource& source, const std::string& name, std::uint64_t blockStart, std::uint64_t offset,
                std::uint64_t length, std::uint32_t encryption, const std::string& path)
{
    const std::uint64_t fileSize = source.size(name);
    if (offset > fileSize || length > fileSize - offset)
        throw EngineError::damagedAt("memo file", "BLOb of " + std::to_string(length) + " bytes runs past the end",
                                     offset, path);
    if (encryption == 0) return source.read(name, offset, static_cast<std::size_t>(length));
    const std::uint64_t from = blockStart + ((offset - blockStart) / 256) * 256;
    const std::uint64_t to = blockStart + ((offset + length - blockStart + 255) / 256) * 256;
    Bytes chunk = source.read(name, from, static_cast<std::size_t>(to - from));
    chunk.resize(static_cast<std::size_t>(to - from), 0);
    DecryptMemoBlock(chunk, encryption);
    return Bytes(chunk.begin() + static_cast<std::ptrdiff_t>(offset - from),
                 chunk.begin() + static_cast<std::ptrdiff_t>(offset - from + length));
}

// The parts of the header unit seen alike in every real .MB (formats/paradox.md §5): block type
// 0, one unit, and 0x1000 at 0x0B.
bool LooksLikeHeader(ByteSpan b) { return b.size() >= 0x0D && b[0] == 0 && GetU16le(&b[1]) == 1 && GetU16le(&b[0x0B]) == 0x1000; }

}  // namespace

std::optional<bool> MemoHeaderScrambled(ByteSpan first, std::uint32_t encryption)
{
    if (first.size() < 256) return std::nullopt;
    if (LooksLikeHeader(first)) return false;
    Bytes chunk(first.begin(), first.begin() + 256);
    DecryptMemoBlock(chunk, encryption);
    if (LooksLikeHeader(chunk)) return true;
    return std::nullopt;
}

Bytes ReadMemoBlob(const FileSource& source, const std::string& mbName, const FieldSpec& field, const BlobRef& ref,
                   std::uint32_t encryption)
{
    const std::string path = source.pathOf(mbName);
    const bool graphic = field.code == kGraphicCode;
    const std::uint64_t length = graphic ? ref.size + kGraphicPrefix : ref.size;
    const std::uint64_t blockStart = ref.location & ~std::uint64_t(0xFF);
    const std::uint32_t slot = ref.location & 0xFF;
    if (blockStart == 0)
        throw EngineError::damaged("memo file", "BLOb pointer 0 for a value of " + std::to_string(length) + " bytes",
                                   path);

    Bytes head = ReadPlain(source, mbName, blockStart, blockStart, 3, encryption,
                           path);
    ByteCursor hc(head, path, "memo file", blockStart);
    const std::uint8_t type = hc.u8();
    const std::uint16_t units = hc.u16le();

    std::uint64_t dataOffset = 0;
    if (slot == kSingleSlot) {
        if (type != kSingleBlob)
            throw EngineError::damagedAt("memo file", "block type " + std::to_string(type) + " where a BLOb block belongs",
                                         blockStart, path);
        Bytes h = ReadPlain(source, mbName, blockStart, blockStart, 9, encryption, path);
        ByteCursor c(h, path, "memo file", blockStart);
        c.seek(3);
        const std::uint32_t stored = c.u32le();
        if (stored != length)
            throw EngineError::damagedAt("memo file",
                                         "BLOb length " + std::to_string(stored) + " where the record says " +
                                             std::to_string(length),
                                         blockStart + 3, path);
        if (9 + length > std::uint64_t(units) * kUnit)
            throw EngineError::damagedAt("memo file", "BLOb of " + std::to_string(length) + " bytes in " +
                                                          std::to_string(units) + " blocks",
                                         blockStart, path);
        dataOffset = blockStart + 9;
    } else {
        if (type != kSubAllocated)
            throw EngineError::damagedAt("memo file", "block type " + std::to_string(type) + " where a BLOb block belongs",
                                         blockStart, path);
        if (slot >= kSlotCount)
            throw EngineError::damagedAt("memo file", "slot " + std::to_string(slot), blockStart, path);
        Bytes e = ReadPlain(source, mbName, blockStart, blockStart + kSlotTable + slot * 5, 5, encryption, path);
        const std::uint64_t off = std::uint64_t(e[0]) * 16;
        const std::uint32_t chunks = e[1];
        const std::uint32_t last = e[4];
        if (chunks == 0 || last == 0 || last > 16)
            throw EngineError::damagedAt("memo file", "empty slot " + std::to_string(slot), blockStart, path);
        const std::uint64_t stored = (chunks - 1) * 16ull + last;
        if (stored != length)
            throw EngineError::damagedAt("memo file",
                                         "BLOb length " + std::to_string(stored) + " where the record says " +
                                             std::to_string(length),
                                         blockStart + kSlotTable + slot * 5, path);
        if (off + length > kUnit)
            throw EngineError::damagedAt("memo file", "slot " + std::to_string(slot) + " runs past its block",
                                         blockStart, path);
        dataOffset = blockStart + off;
    }
    if (graphic) {
        if (length < kGraphicPrefix)
            throw EngineError::damagedAt("memo file", "graphic shorter than its prefix", dataOffset, path);
        return ReadPlain(source, mbName, blockStart, dataOffset + kGraphicPrefix, length - kGraphicPrefix, encryption,
                         path);
    }
    return ReadPlain(source, mbName, blockStart, dataOffset, length, encryption, path);
}

}  // namespace orvanta::engine::paradox
