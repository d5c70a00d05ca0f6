#pragma once
// The .MB allocator of the in-place editor: where new BLOb values go and how freed space is
// reused (the notes below), through the pager.
#include <algorithm>

#include "engine/paradox/mb_file.h"
#include "engine/paradox/px_block_file.h"

namespace orvanta::engine::paradox::edit {

// BLOb values in the .MB. Values are never changed where they lie: a new value gets new space
// and the old value's space is freed, as Paradox does [D]: a single-BLOb block (type 2) becomes a
// free block by its type byte (4, "free, n units": the count stays) [D, and pxlib frees the
// same way]; a slot of a sub-allocated block (type 3) is freed by zeroing its entry (the bytes
// used in the last chunk: 0 = free) [D, pxlib].
//
// Freed space is used again before the file grows. A small value takes a free slot with room in
// the block the old value lived in, else in another sub-allocated block, else a free block's
// first unit made a sub-allocated block; a large value takes the first free block of enough
// units, whose rest stays a free block of the remaining units (its own type and count, as every
// block starts). The free space is found by one walk over the blocks' headers from unit 1
// (type, count) per change; a header the notes do not describe (another type, a count that
// runs past the file, a sub-allocated block of more than one unit) ends the walk, and only what
// lies before it is used. The walk stops after kWalkLimit blocks: space beyond is not reused;
// and a small value tries a few sub-allocated blocks only.
//
// In an encrypted table every 256-byte chunk after the header unit is scrambled with the table's
// key (the header unit too when the file keeps it so, MemoHeaderScrambled): the store reads and
// writes whole chunks through get()/put(), which decrypt and scramble again.
class MbStore {
public:
    MbStore(Pager& pager, std::string name, std::uint32_t encryption = 0)
        : pager_(pager), name_(std::move(name)), encryption_(encryption)
    {
        if (encryption_) {
            const std::optional<bool> scrambled = MemoHeaderScrambled(pager_.read(name_, 0, 256), encryption_);
            if (!scrambled) throw damaged("the header of an encrypted memo file is not recognised");
            headerScrambled_ = *scrambled;
        }
    }

    static constexpr std::size_t kWalkLimit = 16384;

    std::uint16_t nextModification()
    {
        if (!mod_) {
            const Bytes head = get(3, 2);
            if (head.size() < 2)
                throw EngineError::damagedAt("BLOb file header", "file too short", 0, pager_.pathOf(name_));
            std::uint16_t m = GetU16le(head.data());
            m = std::uint16_t(m + 1 == 0 ? 1 : m + 1);
            std::uint8_t b[2];
            PutU16le(b, m);
            put(3, ByteSpan(b, 2));
            mod_ = m;
        }
        return *mod_;
    }

    void release(std::uint32_t pointer)
    {
        const std::uint64_t block = pointer & ~std::uint64_t(0xFF);
        const std::uint32_t slot = pointer & 0xFF;
        Bytes head = get(block, 3);
        if (head.size() < 3 || block == 0) throw damaged("BLOb pointer to " + HexOffset(block));
        if (slot == 0xFF) {
            if (head[0] != 2) throw damaged("block type " + std::to_string(head[0]) + " at " + HexOffset(block));
            const std::uint8_t freeType = 4;
            put(block, ByteSpan(&freeType, 1));
            const std::uint16_t units = GetU16le(&head[1]);
            if (walked_ && units > 0 && block + std::uint64_t(units) * kMbUnit <= pager_.size(name_))
                free_.push_back({block, units});
            return;
        }
        if (head[0] != 3 || slot >= 64) throw damaged("slot " + std::to_string(slot) + " at " + HexOffset(block));
        const std::uint8_t zero[5] = {};
        put(block + 0x0C + slot * 5, ByteSpan(zero, 5));
        if (walked_ && std::find(sub_.begin(), sub_.end(), block) == sub_.end()) sub_.push_back(block);
    }

    // Places `stored`; `near` is the pointer of the value it replaces (0 = none).
    std::uint32_t place(const Bytes& stored, bool ownBlock, std::uint32_t near)
    {
        const std::uint16_t mod = nextModification();
        if (stored.size() < 0x800 && !ownBlock) {
            const std::size_t chunks = (stored.size() + 15) / 16;
            if (near != 0 && (near & 0xFF) != 0xFF)
                if (auto p = placeInBlock(near & ~std::uint32_t(0xFF), stored, chunks, mod)) return *p;
            walk();
            // A few candidates at most (each is a block read); one without room leaves the list.
            for (std::size_t tries = 0; tries < 32 && !sub_.empty(); ++tries) {
                const std::size_t i = sub_.size() - 1;  // the latest first: freed in this change, or near the end
                if (auto p = placeInBlock(std::uint32_t(sub_[i]), stored, chunks, mod)) return *p;
                sub_.erase(sub_.begin() + std::ptrdiff_t(i));
            }
            std::uint64_t at = 0;
            if (auto f = takeFree(1)) at = *f;
            else at = end();
            Bytes block(kMbUnit, 0);
            block[0] = 3;
            PutU16le(&block[1], 1);
            put(at, block);
            sub_.push_back(at);
            if (auto p = placeInBlock(std::uint32_t(at), stored, chunks, mod)) return *p;
            throw damaged("no room in a new block");
        }
        const std::uint64_t units = (9 + stored.size() + kMbUnit - 1) / kMbUnit;
        if (units > 0xFFFF)
            throw EngineError::invalid("The memo file cannot address another BLOb of " + std::to_string(stored.size()) +
                                       " bytes: " + pager_.pathOf(name_));
        walk();
        std::uint64_t at = 0;
        if (auto f = takeFree(std::uint16_t(units))) at = *f;
        else at = end();
        if (at + units * kMbUnit > 0xFFFFFF00u)
            throw EngineError::invalid("The memo file cannot address another BLOb of " + std::to_string(stored.size()) +
                                       " bytes: " + pager_.pathOf(name_));
        Bytes block(std::size_t(units * kMbUnit), 0);
        block[0] = 2;
        PutU16le(&block[1], std::uint16_t(units));
        PutU32le(&block[3], std::uint32_t(stored.size()));
        PutU16le(&block[7], mod);
        std::memcpy(&block[9], stored.data(), stored.size());
        put(at, block);
        return std::uint32_t(at) | 0xFF;
    }
    std::uint16_t modification() { return nextModification(); }

    // What the store knows beyond the files (the counter taken, the free space walked), to
    // return to when an operation is undone.
    std::optional<std::uint16_t> state() const { return mod_; }
    void restore(std::optional<std::uint16_t> mod)
    {
        mod_ = mod;
        walked_ = false;
        free_.clear();
        sub_.clear();
    }

private:
    struct FreeBlock {
        std::uint64_t at;
        std::uint16_t units;
    };

    EngineError damaged(const std::string& detail) const
    {
        return EngineError::damaged("memo file", detail, pager_.pathOf(name_));
    }
    std::uint64_t end() const { return (pager_.size(name_) + kMbUnit - 1) / kMbUnit * kMbUnit; }

    bool scrambled(std::uint64_t at) const { return encryption_ && (at >= kMbUnit || headerScrambled_); }
    // [at, at + length) as plain bytes (short at the end of the file, as the pager reads).
    Bytes get(std::uint64_t at, std::size_t length)
    {
        if (!encryption_) return pager_.read(name_, at, length);
        const std::uint64_t from = at / 256 * 256, to = (at + length + 255) / 256 * 256;
        Bytes raw = pager_.read(name_, from, std::size_t(to - from));
        const std::size_t have = raw.size();
        raw.resize(std::size_t(to - from), 0);
        for (std::uint64_t c = from; c < to; c += 256)
            if (scrambled(c)) DecryptMemoBlock(std::span(raw.data() + (c - from), 256), encryption_);
        const std::size_t start = std::size_t(at - from);
        const std::size_t n = have > start ? std::min(length, have - start) : 0;
        return Bytes(raw.begin() + std::ptrdiff_t(start), raw.begin() + std::ptrdiff_t(start + n));
    }
    // Writes `bytes` at `at`, scrambling the chunks they touch.
    void put(std::uint64_t at, ByteSpan bytes)
    {
        if (!encryption_) {
            pager_.write(name_, at, bytes);
            return;
        }
        const std::uint64_t from = at / 256 * 256, to = (at + bytes.size() + 255) / 256 * 256;
        Bytes chunk = pager_.read(name_, from, std::size_t(to - from));
        chunk.resize(std::size_t(to - from), 0);
        for (std::uint64_t c = from; c < to; c += 256)
            if (scrambled(c)) DecryptMemoBlock(std::span(chunk.data() + (c - from), 256), encryption_);
        std::memcpy(chunk.data() + (at - from), bytes.data(), bytes.size());
        for (std::uint64_t c = from; c < to; c += 256)
            if (scrambled(c)) EncryptMemoBlock(std::span(chunk.data() + (c - from), 256), encryption_);
        pager_.write(name_, from, chunk);
    }

    // The free blocks and the sub-allocated blocks with a free slot, from the block headers.
    void walk()
    {
        if (walked_) return;
        walked_ = true;
        const std::uint64_t size = pager_.size(name_);
        std::uint64_t at = kMbUnit;
        for (std::size_t n = 0; n < kWalkLimit && at + 3 <= size; ++n) {
            const Bytes head = get(at, 0x0C + 64 * 5);
            if (head.size() < 3) break;
            const std::uint8_t type = head[0];
            const std::uint16_t units = GetU16le(&head[1]);
            if (units == 0 || at + std::uint64_t(units) * kMbUnit > size) break;
            if (type == 4) {
                free_.push_back({at, units});
            } else if (type == 3) {
                if (units != 1 || head.size() < 0x0C + 64 * 5) break;
                for (int slot = 0; slot < 64; ++slot) {
                    const std::uint8_t* e = &head[0x0C + std::size_t(slot) * 5];
                    if (e[1] == 0 || e[4] == 0) {
                        sub_.push_back(at);
                        break;
                    }
                }
            } else if (type != 2) {
                break;
            }
            at += std::uint64_t(units) * kMbUnit;
        }
    }

    // The first free block of at least `units` units, taken; its rest stays free.
    std::optional<std::uint64_t> takeFree(std::uint16_t units)
    {
        for (std::size_t i = 0; i < free_.size(); ++i) {
            FreeBlock f = free_[i];
            if (f.units < units) continue;
            free_.erase(free_.begin() + std::ptrdiff_t(i));
            if (f.units > units) {
                FreeBlock rest{f.at + std::uint64_t(units) * kMbUnit, std::uint16_t(f.units - units)};
                std::uint8_t h[3] = {4, 0, 0};
                PutU16le(h + 1, rest.units);
                put(rest.at, ByteSpan(h, 3));
                free_.insert(free_.begin() + std::ptrdiff_t(i), rest);
            }
            return f.at;
        }
        return std::nullopt;
    }

    std::optional<std::uint32_t> placeInBlock(std::uint32_t block, const Bytes& stored, std::size_t chunks,
                                              std::uint16_t mod)
    {
        Bytes b = get(block, kMbUnit);
        if (b.size() < kMbUnit || b[0] != 3) return std::nullopt;
        std::vector<std::pair<std::size_t, std::size_t>> used;
        int freeSlot = -1;
        for (int s = 63; s >= 0; --s) {
            const std::uint8_t* e = &b[0x0C + std::size_t(s) * 5];
            if (e[1] == 0 || e[4] == 0) {
                if (freeSlot < 0) freeSlot = s;
                continue;
            }
            used.push_back({std::size_t(e[0]) * 16, std::size_t(e[0]) * 16 + std::size_t(e[1]) * 16});
        }
        if (freeSlot < 0) return std::nullopt;
        std::sort(used.begin(), used.end());
        std::size_t at = 0x150;
        std::optional<std::size_t> gap;
        for (const auto& [from, to] : used) {
            if (from >= at + chunks * 16) break;
            at = std::max(at, to);
        }
        if (at + chunks * 16 <= kMbUnit) gap = at;
        if (!gap) return std::nullopt;
        std::uint8_t e[5];
        e[0] = std::uint8_t(*gap / 16);
        e[1] = std::uint8_t(chunks);
        PutU16le(e + 2, mod);
        e[4] = std::uint8_t(stored.size() - (chunks - 1) * 16);
        put(block + *gap, stored);
        put(block + 0x0C + std::size_t(freeSlot) * 5, ByteSpan(e, 5));
        return block | std::uint32_t(freeSlot);
    }

    Pager& pager_;
    std::string name_;
    std::uint32_t encryption_ = 0;   // the table's password checksum, 0 = plain
    bool headerScrambled_ = false;
    std::optional<std::uint16_t> mod_;
    bool walked_ = false;
    std::vector<FreeBlock> free_;
    std::vector<std::uint64_t> sub_;  // sub-allocated blocks that had a free slot
};

}  // namespace orvanta::engine::paradox::edit
