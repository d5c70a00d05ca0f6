// Headers, data blocks, B-trees and the .MB layout for the Paradox writer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/base/engine_error.h"
#include "engine/paradox/crypt.h"
#include "engine/paradox/px_build.h"

namespace orvanta::engine::paradox::build {

bool HasExtendedHeader(std::uint8_t fileType)
{
    // .PX and .Y files never carry the extension or field names, at any level.
    switch (fileType) {
    case 0: case 2: case 3: case 5: case 6: case 8: return true;
    default: return false;
    }
}

namespace {

class Writer {
public:
    explicit Writer(Bytes& b) : b_(b) {}
    void at(std::size_t off) { pos_ = off; }
    std::size_t pos() const { return pos_; }
    void u8(std::uint8_t v) { grow(1); b_[pos_++] = v; }
    void u16(std::uint16_t v) { grow(2); PutU16le(&b_[pos_], v); pos_ += 2; }
    void u32(std::uint32_t v) { grow(4); PutU32le(&b_[pos_], v); pos_ += 4; }
    void bytes(const Bytes& v) { grow(v.size()); std::memcpy(&b_[pos_], v.data(), v.size()); pos_ += v.size(); }
    void zeros(std::size_t n) { grow(n); pos_ += n; }
    // Text padded with NULs to exactly n bytes (always leaving one NUL).
    void fixed(const std::string& s, std::size_t n)
    {
        grow(n);
        std::memcpy(&b_[pos_], s.data(), std::min(s.size(), n - 1));
        pos_ += n;
    }

private:
    void grow(std::size_t n)
    {
        if (b_.size() < pos_ + n) b_.resize(pos_ + n, 0);
    }
    Bytes& b_;
    std::size_t pos_ = 0;
};

}  // namespace

Bytes BuildHeader(const HeaderInfo& h)
{
    // Tables and X files carry field names at every level; the 0x58-0x77 extension, field numbers
    // and sortOrderID came with level 4 (3.x headers end after the field names).
    const bool named = HasExtendedHeader(h.fileType);
    const bool extended = named && h.version >= 5;
    const std::size_t n = h.fields.size();
    const std::size_t nameArea = h.version >= 12 ? 261 : 79;
    Bytes b(kHeaderUnit, 0);
    Writer w(b);

    // Variable part first: its size decides the header size.
    std::size_t base = extended ? 0x78 : 0x58;
    w.at(base);
    for (const auto& f : h.fields) {
        w.u8(f.code);
        w.u8(f.sizeByte);
    }
    w.zeros(4);                 // tableNamePtr (runtime)
    if (named) w.zeros(4 * n);  // fieldNamePtr[] (runtime)
    w.fixed(h.tableName, nameArea);
    std::size_t namesLen = 0, fieldNumbersAt = 0, indexNameAt = 0;
    if (named) {
        for (const auto& f : h.fields) {
            w.bytes(f.nameBytes);
            w.u8(0);
            namesLen += f.nameBytes.size() + 1;
        }
    }
    if (extended) {
        fieldNumbersAt = w.pos();
        for (std::size_t i = 0; i < n; ++i) w.u16(i < h.fieldNumbers.size() ? h.fieldNumbers[i] : std::uint16_t(i + 1));
        w.bytes(Bytes(h.sortOrder.id.begin(), h.sortOrder.id.end()));
        w.u8(0);
        if (h.indexName && !h.indexName->empty()) {
            indexNameAt = w.pos();
            w.bytes(Bytes(h.indexName->begin(), h.indexName->end()));
            w.u8(0);
        }
    }
    const std::size_t used = w.pos();
    // Paradox 3.0 headers are as long as their contents (173-359 bytes in real files); the
    // others take whole 2 KiB units.
    const std::size_t headerSize =
        h.version <= 3 ? used : (used + kHeaderUnit - 1) / kHeaderUnit * kHeaderUnit;
    b.resize(headerSize, 0);
    // 0x51: 0 in real 3.0 files; the one real 3.5 table (fields/date35.db) says six bytes more
    // than its names end at, zeros all [G].
    std::size_t realHeaderSize = used;
    if (h.version <= 3) realHeaderSize = 0;
    else if (!extended && named) realHeaderSize = used + 6;

    w.at(0x00); w.u16(h.recordSize);
    w.u16(std::uint16_t(headerSize));
    w.u8(h.fileType);
    w.u8(std::uint8_t(h.blockSize / 1024));
    w.u32(h.numRecords);
    w.u16(h.fileBlocks);           // 0x0A blocks in use
    w.u16(h.fileBlocks);           // 0x0C
    w.u16(h.firstBlock);
    w.u16(h.lastBlock);
    w.u16(1);                      // 0x12 change counter
    w.at(0x15); w.u8(h.indexFieldNumber);
    w.at(0x1E); w.u16(h.indexRoot);
    w.u8(h.indexLevels);
    w.u16(std::uint16_t(n));
    w.u16(std::uint16_t(h.keyFields));
    // 4.0+ tables and X files keep 0xFF00FF00 here and the checksum at 0x5C; 3.x files and
    // .PX/Y files keep the checksum here.
    w.u32(extended ? 0xFF00FF00u : h.encryption);
    w.u8(h.sortOrder.byte);        // 0x29
    if (named) {
        w.at(0x2D); w.u8(h.changeCount1); w.u8(h.changeCount2);
    } else {
        w.at(0x2C); w.u8(h.changeCount1);  // index files echo the table's counter here
    }
    w.at(0x39); w.u8(h.version);
    w.u16(h.fileBlocks);           // 0x3A maxBlocks
    if (named) { w.at(0x3E); w.u8(0x1F); w.u8(0x0F); }  // also in the 3.5 table date35.db
    if (h.fileType == 0 || h.fileType == 2) { w.at(0x49); w.u32(h.autoInc); }
    w.at(0x51); w.u16(std::uint16_t(realHeaderSize));
    w.at(0x55); w.u8(h.options);
    if (extended) {
        w.u8(0x20);                // 0x56, every 4.0+ .DB and X file
        w.at(0x58);
        w.u16(std::uint16_t(0x100 + h.version));
        w.u16(std::uint16_t(0x100 + h.version));
        w.u32(h.encryption);       // 0x5C password checksum, 0 = plain
        w.u32(h.timestamp);        // 0x60
        w.u16(std::uint16_t(n + 1));  // 0x64 hiFieldID of a fresh table
        w.u16(std::uint16_t(fieldNumbersAt - 0x58));
        // 0x68 points at the index name in X files that have one (fk4.XG0, indexed.xg0).
        w.u16(indexNameAt ? std::uint16_t(indexNameAt - 0x58) : 0);
        w.u16(h.codePage);         // 0x6A
        w.u8(1); w.u8(1);          // 0x6C
        w.u16(std::uint16_t(0x18 + n * 8 + 4 + nameArea + namesLen + 8));  // 0x6E
        w.u16(h.fileType == 0 || h.fileType == 2 ? 1 : 0);                 // 0x70
    }
    return b;
}

// --- Data blocks -------------------------------------------------------------------------

BlockWriter::BlockWriter(OutputFile& out, std::uint16_t recordSize, std::uint32_t blockSize, std::size_t keyLength,
                         std::uint32_t encryption)
    : out_(out), recordSize_(recordSize), perBlock_((blockSize - kBlockHeader) / recordSize), keyLength_(keyLength),
      encryption_(encryption), block_(blockSize, 0)
{
}

void BlockWriter::add(const std::uint8_t* record)
{
    if (inBlock_ == perBlock_) flushBlock(false);
    if (inBlock_ == 0) firstKeys_.insert(firstKeys_.end(), record, record + keyLength_);
    std::memcpy(&block_[kBlockHeader + std::size_t(inBlock_) * recordSize_], record, recordSize_);
    ++inBlock_;
}

void BlockWriter::flushBlock(bool last)
{
    if (inBlock_ == 0) return;
    const std::uint64_t k = written_;
    PutU16le(&block_[0], last ? 0 : std::uint16_t(k + 2));                // next
    PutU16le(&block_[2], std::uint16_t(k));                              // previous (0 = first)
    PutU16le(&block_[4], std::uint16_t((inBlock_ - 1) * recordSize_));   // addDataSize
    if (encryption_) EncryptDataBlock(block_, encryption_, std::uint32_t(k + 1));
    out_.append(block_);
    counts_.push_back(inBlock_);
    ++written_;
    inBlock_ = 0;
    std::fill(block_.begin(), block_.end(), 0);
}

void BlockWriter::finish() { flushBlock(true); }

Tree BuildTree(const std::vector<std::uint8_t>& firstKeys, const std::vector<std::uint32_t>& counts,
               std::size_t keyLength, std::uint32_t blockSize)
{
    Tree t;
    if (counts.empty()) return t;  // an empty table's index: root 1, no levels (joins/fk1.px)
    const std::size_t entrySize = keyLength + 6;
    const std::size_t perBlock = (blockSize - kBlockHeader) / entrySize;

    struct Entry {
        const std::uint8_t* key;
        std::uint16_t block;
        std::uint32_t count;
    };
    std::vector<Entry> level;
    for (std::size_t k = 0; k < counts.size(); ++k)
        level.push_back({firstKeys.data() + k * keyLength, std::uint16_t(k + 1), counts[k]});  // its first record
    // Each level is a chain of its own; the level above holds the first key of each block of the
    // one below. Level-1 entries count records; higher levels add up their children [D, V].
    for (;;) {
        ++t.levels;
        const std::size_t nBlocks = (level.size() + perBlock - 1) / perBlock;
        const std::uint16_t firstNumber = std::uint16_t(t.blocks.size() + 1);
        std::vector<Entry> above;
        for (std::size_t k = 0; k < nBlocks; ++k) {
            Bytes block(blockSize, 0);
            std::size_t first = k * perBlock;
            std::size_t inBlock = std::min(perBlock, level.size() - first);
            std::uint16_t number = std::uint16_t(firstNumber + k);
            PutU16le(&block[0], k + 1 < nBlocks ? std::uint16_t(number + 1) : 0);
            PutU16le(&block[2], k > 0 ? std::uint16_t(number - 1) : 0);
            PutU16le(&block[4], std::uint16_t((inBlock - 1) * entrySize));
            std::uint32_t sum = 0;
            for (std::size_t e = 0; e < inBlock; ++e) {
                const Entry& en = level[first + e];
                std::uint8_t* p = &block[kBlockHeader + e * entrySize];
                std::memcpy(p, en.key, keyLength);
                PutFlipped16(p + keyLength, en.block);
                // The count is a flipped s16; what Paradox stores for a subtree of more than
                // 32767 records is not known, so it is capped [G].
                PutFlipped16(p + keyLength + 2, std::int32_t(std::min<std::uint32_t>(en.count, 0x7FFF)));
                PutFlipped16(p + keyLength + 4, 0);
                sum += en.count;
            }
            above.push_back({level[first].key, number, sum});
            t.blocks.push_back(std::move(block));
        }
        if (nBlocks == 1) {
            t.root = firstNumber;
            return t;
        }
        level = std::move(above);
    }
}

// --- .MB ---------------------------------------------------------------------------------

namespace {
constexpr std::size_t kMbUnit = 4096;
constexpr std::size_t kSlotTable = 0x0C;
constexpr std::size_t kSubData = 0x150;     // data of a sub-allocated block starts after 64 slots
constexpr std::size_t kSmallLimit = 0x800;  // the header's threshold between small and large BLObs
}  // namespace

MbBuilder::MbBuilder(OutputFile& out, std::uint32_t encryption) : out_(out), encryption_(encryption)
{
    // Header block: only the values seen constant in every real .MB (fields/*.mb) are written.
    Bytes head(kMbUnit, 0);
    head[0] = 0;
    PutU16le(&head[1], 1);
    PutU16le(&head[3], modNumber_);
    const std::uint8_t fixed[] = {0x82, 0x73, 0x02, 0x00, 0x29, 0x00};
    std::memcpy(&head[5], fixed, sizeof fixed);
    PutU16le(&head[0x0B], 0x1000);
    PutU16le(&head[0x0D], 0x1000);
    head[0x10] = 0x10;
    PutU16le(&head[0x11], 0x40);
    PutU16le(&head[0x13], kSmallLimit);
    // The header unit stays plain, as a table's header does; pxlib and paradoxdriver read it
    // through their decryption, but only its counter, which nothing checks [G].
    out_.append(head);
}

void MbBuilder::finish()
{
    if (subBlock_ == 0) return;
    if (!encryption_) {
        out_.patch(subBlock_, sub_.data(), sub_.size());
        return;
    }
    Bytes scrambled = sub_;
    EncryptMemoBlock(scrambled, encryption_);
    out_.patch(subBlock_, scrambled.data(), scrambled.size());
}

BlobPlacement MbBuilder::add(const Bytes& stored, bool ownBlock)
{
    BlobPlacement where;
    where.modNumber = modNumber_;
    if (stored.size() < kSmallLimit && !ownBlock) {
        const std::size_t chunks = (stored.size() + 15) / 16;
        if (subBlock_ == 0 || nextSlot_ < 0 || nextData_ + chunks * 16 > kMbUnit) {
            // The block's place is taken now; its bytes are written when it is full.
            finish();
            subBlock_ = out_.size();
            out_.zeros(kMbUnit);
            sub_.assign(kMbUnit, 0);
            sub_[0] = 3;
            PutU16le(&sub_[1], 1);
            nextSlot_ = 63;  // slots are used from the last one down, as Paradox does
            nextData_ = kSubData;
        }
        std::uint8_t* slot = &sub_[kSlotTable + std::size_t(nextSlot_) * 5];
        slot[0] = std::uint8_t(nextData_ / 16);
        slot[1] = std::uint8_t(chunks);
        PutU16le(slot + 2, modNumber_);
        slot[4] = std::uint8_t(stored.size() - (chunks - 1) * 16);
        if (!stored.empty()) std::memcpy(&sub_[nextData_], stored.data(), stored.size());
        where.pointer = std::uint32_t(subBlock_) | std::uint32_t(nextSlot_);
        --nextSlot_;
        nextData_ += chunks * 16;
        return where;
    }
    const std::uint64_t at = out_.size();
    const std::size_t units = (9 + stored.size() + kMbUnit - 1) / kMbUnit;
    if (units > 0xFFFF || at + units * kMbUnit > 0xFFFFFF00u)
        throw EngineError::invalid("The BLOb data of one table exceeds what a .MB file can address");
    std::uint8_t head[9] = {2};
    PutU16le(&head[1], std::uint16_t(units));
    PutU32le(&head[3], std::uint32_t(stored.size()));
    PutU16le(&head[7], modNumber_);
    if (encryption_) {
        Bytes block(units * kMbUnit, 0);
        std::memcpy(block.data(), head, sizeof head);
        std::memcpy(block.data() + sizeof head, stored.data(), stored.size());
        EncryptMemoBlock(block, encryption_);
        out_.append(block);
    } else {
        out_.append(head, sizeof head);
        out_.append(stored);
        out_.zeros(units * kMbUnit - 9 - stored.size());
    }
    where.pointer = std::uint32_t(at) | 0xFF;
    return where;
}

}  // namespace orvanta::engine::paradox::build
