#pragma once
// The blocks of a table-like Paradox file (.DB, .PX, X, Y) as the in-place editor sees them
// through the pager: block headers, record slots, the free list, new blocks at the end.
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/paradox/collation.h"
#include "engine/paradox/crypt.h"
#include "engine/paradox/layouts.h"
#include "engine/paradox/px_build.h"
#include "engine/storage/pager.h"

namespace orvanta::engine::paradox::edit {

constexpr std::size_t kBH = kBlockHeaderSize;
constexpr std::uint64_t kMbUnit = 4096;

inline std::uint16_t GetU16be(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
inline std::uint16_t GetFlipped16(const std::uint8_t* p) { return std::uint16_t(GetU16be(p) ^ 0x8000u); }
inline void PutFlipped16u(std::uint8_t* p, std::uint32_t v) { PutU16be(p, std::uint16_t(std::uint16_t(v) ^ 0x8000u)); }

// The pager's page for a file whose header and blocks both start on its boundaries.
inline std::size_t PageSizeFor(std::uint32_t headerSize, std::uint32_t blockSize)
{
    std::size_t p = blockSize;
    while (p > 512 && headerSize % p != 0) p /= 2;
    return p;
}

using Compare = std::function<KeyOrder(const std::uint8_t*, const std::uint8_t*)>;

// A search for the place of a key met a comparison the table's sort order does not settle
// (collation.h); the editor turns it into a refusal.
struct OrderUnknown {};

// A table-like Paradox file (.DB, .PX, X, Y) seen through the pager.
class BlockFile {
public:
    BlockFile(Pager& pager, std::string name) : pager_(pager), name_(std::move(name))
    {
        Bytes h = pager_.read(name_, 0, kFixedHeaderSize);
        if (h.size() < kFixedHeaderSize)
            throw EngineError::damaged("header", "file ends inside its header", pager_.pathOf(name_));
        recordSize_ = GetU16le(&h[0]);
        headerSize_ = GetU16le(&h[2]);
        blockSize_ = std::uint32_t(h[5]) * 1024u;
        if (recordSize_ == 0 || blockSize_ == 0 || headerSize_ < kFixedHeaderSize ||
            recordSize_ > blockSize_ - kBH)
            throw EngineError::damaged("header", "record size " + std::to_string(recordSize_), path());
        // Each file's own header says whether its blocks are scrambled, and with what (index
        // files of an encrypted table are often plain): 0x25, or 0x5C where 0x25 says it moved.
        encryption_ = GetU32le(&h[0x25]);
        if (encryption_ == kEncryptionMovedMarker)
            encryption_ = headerSize_ >= 0x60 ? GetU32le(pager_.read(name_, 0x5C, 4).data()) : 0;
    }
    const std::string& name() const { return name_; }
    std::string path() const { return pager_.pathOf(name_); }
    std::uint16_t recordSize() const { return recordSize_; }
    std::uint32_t blockSize() const { return blockSize_; }
    std::uint32_t capacity() const { return (blockSize_ - kBH) / recordSize_; }

    std::uint16_t u16(std::size_t off) { return GetU16le(pager_.read(name_, off, 2).data()); }
    std::uint8_t u8(std::size_t off) { return pager_.read(name_, off, 1)[0]; }
    std::uint32_t u32(std::size_t off) { return GetU32le(pager_.read(name_, off, 4).data()); }
    void put16(std::size_t off, std::uint16_t v)
    {
        std::uint8_t b[2];
        PutU16le(b, v);
        pager_.write(name_, off, ByteSpan(b, 2));
    }
    void put8(std::size_t off, std::uint8_t v) { pager_.write(name_, off, ByteSpan(&v, 1)); }
    void put32(std::size_t off, std::uint32_t v)
    {
        std::uint8_t b[4];
        PutU32le(b, v);
        pager_.write(name_, off, ByteSpan(b, 4));
    }

    std::uint16_t fileBlocks() { return u16(0x0C); }
    std::uint64_t offsetOf(std::uint16_t n) const { return headerSize_ + std::uint64_t(n - 1) * blockSize_; }

    // Blocks as the records see them: decrypted on the way in, scrambled again on the way out
    // with the file's own key and the block's number, as Paradox and pxlib keep them. The header
    // is never scrambled.
    Bytes block(std::uint16_t n)
    {
        if (n == 0 || n > fileBlocks())
            throw EngineError::damaged("block chain", "block " + std::to_string(n) + " is not in the file", path());
        Bytes b = pager_.read(name_, offsetOf(n), blockSize_);
        if (b.size() != blockSize_)
            throw EngineError::damaged("block chain", "block " + std::to_string(n) + " runs past the end of the file",
                                       path());
        if (encryption_) DecryptDataBlock(b, encryption_, n);
        return b;
    }
    void write(std::uint16_t n, const Bytes& b)
    {
        if (!encryption_) {
            pager_.write(name_, offsetOf(n), b);
            return;
        }
        Bytes scrambled = b;
        EncryptDataBlock(scrambled, encryption_, n);
        pager_.write(name_, offsetOf(n), scrambled);
    }
    void writeRange(std::uint16_t n, std::size_t at, const std::uint8_t* p, std::size_t len)
    {
        if (!encryption_) {
            pager_.write(name_, offsetOf(n) + at, ByteSpan(p, len));
            return;
        }
        // A byte of a scrambled block moves and depends on its neighbours' chunk: the whole
        // block is written again.
        Bytes b = block(n);
        std::memcpy(&b[at], p, len);
        write(n, b);
    }

    std::uint32_t count(const Bytes& b) const
    {
        const std::int16_t add = static_cast<std::int16_t>(GetU16le(&b[4]));
        if (add < 0) return 0;
        const std::uint32_t n = std::uint32_t(add) / recordSize_ + 1;
        if (n > capacity())
            throw EngineError::damaged("data block", "record area of " + std::to_string(add) + " bytes", path());
        return n;
    }
    void setCount(Bytes& b, std::uint32_t n) const
    {
        PutU16le(&b[4], n ? std::uint16_t((n - 1) * recordSize_) : std::uint16_t(-std::int32_t(recordSize_)));
    }
    const std::uint8_t* record(const Bytes& b, std::uint32_t i) const { return &b[kBH + std::size_t(i) * recordSize_]; }

    // A block for new records: the head of the free list, or a new one at the end of the file.
    std::uint16_t allocate()
    {
        const std::uint16_t blocks = fileBlocks();
        const std::uint16_t head = u16(0x4D);
        if (head != 0 && head <= blocks) {
            Bytes b = block(head);
            put16(0x4D, GetU16le(&b[0]));
            return head;
        }
        if (blocks == 0xFFFF) throw EngineError::invalid("The file has no room for another block: " + path());
        const std::uint16_t n = std::uint16_t(blocks + 1);
        write(n, Bytes(blockSize_, 0));
        if (u16(0x0A) == blocks) put16(0x0A, n);
        if (u16(0x3A) == blocks) put16(0x3A, n);
        put16(0x0C, n);
        return n;
    }
    void release(std::uint16_t n)
    {
        std::uint8_t head[kBH];
        PutU16le(head, u16(0x4D));
        PutU16le(head + 2, 0);
        PutU16le(head + 4, std::uint16_t(-std::int32_t(recordSize_)));
        writeRange(n, 0, head, kBH);
        put16(0x4D, n);
    }
    void setNext(std::uint16_t n, std::uint16_t next)
    {
        std::uint8_t b[2];
        PutU16le(b, next);
        writeRange(n, 0, b, 2);
    }
    void setPrev(std::uint16_t n, std::uint16_t prev)
    {
        std::uint8_t b[2];
        PutU16le(b, prev);
        writeRange(n, 2, b, 2);
    }
    void addRecords(std::int32_t delta) { put32(0x06, std::uint32_t(std::int64_t(u32(0x06)) + delta)); }

private:
    Pager& pager_;
    std::string name_;
    std::uint16_t recordSize_ = 0, headerSize_ = 0;
    std::uint32_t blockSize_ = 0;
    std::uint32_t encryption_ = 0;  // the file's password checksum, 0 = plain
};

inline Bytes Block(const BlockFile& f, std::uint16_t next, std::uint16_t prev, const std::vector<Bytes>& records)
{
    Bytes b(f.blockSize(), 0);
    PutU16le(&b[0], next);
    PutU16le(&b[2], prev);
    f.setCount(b, std::uint32_t(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) std::memcpy(&b[kBH + i * f.recordSize()], records[i].data(), f.recordSize());
    return b;
}

inline std::vector<Bytes> Records(const BlockFile& f, const Bytes& b)
{
    std::vector<Bytes> out;
    const std::uint32_t n = f.count(b);
    for (std::uint32_t i = 0; i < n; ++i) out.emplace_back(f.record(b, i), f.record(b, i) + f.recordSize());
    return out;
}

}  // namespace orvanta::engine::paradox::edit
