#pragma once
// Checks of a Paradox table's files written from the format notes, independently of the engine's
// reader and editor: the .DB block chain and free list, the .PX B-tree over it, and every
// maintained secondary index (X entries in order, one per record, naming the record's block;
// the Y tree over them). Returns the problems found (empty when none).
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace pxcheck {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    return Bytes(s.begin(), s.end());
}

inline std::uint16_t U16(const Bytes& b, std::size_t o) { return std::uint16_t(b[o] | (b[o + 1] << 8)); }
inline std::uint32_t U32(const Bytes& b, std::size_t o) { return U16(b, o) | (std::uint32_t(U16(b, o + 2)) << 16); }
inline std::uint16_t Flip16(const std::uint8_t* p) { return std::uint16_t(((p[0] << 8) | p[1]) ^ 0x8000); }

// Tests that link pxlib set this to pxlib's block decryption (pxlib_rows.h), so that the blocks of
// an encrypted file are checked as pxlib reads them, without the engine's own cipher.
using DecryptBlock = void (*)(std::uint8_t* block, std::uint32_t checksum, std::size_t size, std::uint16_t number);
inline DecryptBlock gDecryptBlock = nullptr;

struct File {
    Bytes bytes;
    std::uint16_t recordSize = 0, headerSize = 0;
    std::uint32_t blockSize = 0;
    std::uint32_t encryption = 0;  // the file's password checksum (0x25, or 0x5C where 0x25 says it moved)
    explicit File(const std::filesystem::path& p) : bytes(ReadFile(p))
    {
        if (bytes.size() < 0x58) return;
        recordSize = U16(bytes, 0);
        headerSize = U16(bytes, 2);
        blockSize = bytes[5] * 1024u;
        encryption = U32(bytes, 0x25);
        if (encryption == 0xFF00FF00u) encryption = bytes.size() >= 0x60 ? U32(bytes, 0x5C) : 0;
        if (encryption == 0 || !gDecryptBlock || blockSize == 0) return;
        for (std::uint16_t n = 1; n <= fileBlocks() && headerSize + std::size_t(n) * blockSize <= bytes.size(); ++n)
            gDecryptBlock(bytes.data() + headerSize + std::size_t(n - 1) * blockSize, encryption, blockSize, n);
    }
    std::uint16_t fileBlocks() const { return U16(bytes, 0x0C); }
    const std::uint8_t* block(std::uint16_t n) const { return bytes.data() + headerSize + std::size_t(n - 1) * blockSize; }
    bool has(std::uint16_t n) const
    {
        return n >= 1 && n <= fileBlocks() && headerSize + std::size_t(n) * blockSize <= bytes.size();
    }
    int count(std::uint16_t n) const
    {
        std::int16_t add = std::int16_t(U16(bytes, headerSize + std::size_t(n - 1) * blockSize + 4));
        return add < 0 ? 0 : add / recordSize + 1;
    }
};

struct ChainBlock {
    std::uint16_t number;
    std::vector<Bytes> records;
};

// The chain from `first`, checking links, the header's last block and that no block repeats.
inline std::vector<ChainBlock> Chain(const File& f, std::uint16_t first, std::vector<std::string>& problems,
                                    const std::string& what, std::set<std::uint16_t>* seenOut = nullptr)
{
    std::vector<ChainBlock> out;
    std::set<std::uint16_t> seen;
    std::uint16_t prev = 0;
    for (std::uint16_t n = first; n != 0;) {
        if (!f.has(n) || !seen.insert(n).second) {
            problems.push_back(what + ": bad or repeated block " + std::to_string(n));
            break;
        }
        const std::uint8_t* b = f.block(n);
        if (U16(Bytes(b, b + 6), 2) != prev)
            problems.push_back(what + ": block " + std::to_string(n) + " has a wrong previous block");
        ChainBlock cb{n, {}};
        const int c = f.count(n);
        if (c == 0) problems.push_back(what + ": empty block " + std::to_string(n) + " in the chain");
        for (int i = 0; i < c; ++i) cb.records.emplace_back(b + 6 + i * f.recordSize, b + 6 + (i + 1) * f.recordSize);
        out.push_back(std::move(cb));
        prev = n;
        n = U16(Bytes(b, b + 6), 0);
    }
    if (seenOut) *seenOut = seen;
    return out;
}

using Compare = std::function<int(const std::uint8_t*, const std::uint8_t*)>;

// The tree in `tree` over the chain `data`: level-1 entries list the data blocks in chain order
// with their first keys and counts; higher levels their children's first keys and sums.
inline void CheckTree(const File& tree, const std::vector<ChainBlock>& data, std::size_t keyLength, const Compare& cmp,
                      std::vector<std::string>& problems, const std::string& what)
{
    const std::uint8_t levels = tree.bytes[0x20];
    const std::uint16_t root = U16(tree.bytes, 0x1E);
    if (data.empty()) {
        if (levels != 0) problems.push_back(what + ": levels over an empty table");
        return;
    }
    if (levels == 0) {
        problems.push_back(what + ": no levels over a table with records");
        return;
    }
    std::vector<std::uint16_t> leaves;
    std::function<std::uint32_t(std::uint16_t, int, Bytes&)> walk = [&](std::uint16_t n, int level, Bytes& firstKey) -> std::uint32_t {
        if (!tree.has(n)) {
            problems.push_back(what + ": bad tree block " + std::to_string(n));
            return 0;
        }
        const int c = tree.count(n);
        if (c == 0) problems.push_back(what + ": empty tree block " + std::to_string(n));
        const std::uint8_t* b = tree.block(n);
        std::uint32_t sum = 0;
        for (int i = 0; i < c; ++i) {
            const std::uint8_t* e = b + 6 + i * tree.recordSize;
            const std::uint16_t child = Flip16(e + keyLength);
            const std::uint32_t count = Flip16(e + keyLength + 2);
            if (i == 0) firstKey.assign(e, e + keyLength);
            if (i > 0 && cmp(e - tree.recordSize, e) >= 0) problems.push_back(what + ": tree entries out of order");
            if (level == 1) {
                leaves.push_back(child);
                std::size_t k = leaves.size() - 1;
                if (k < data.size()) {
                    if (data[k].number != child) problems.push_back(what + ": leaf entry names block " + std::to_string(child) + " where the chain has " + std::to_string(data[k].number));
                    else {
                        if (std::memcmp(e, data[k].records[0].data(), keyLength) != 0)
                            problems.push_back(what + ": leaf key is not the first key of block " + std::to_string(child));
                        if (count != data[k].records.size())
                            problems.push_back(what + ": leaf count of block " + std::to_string(child) + " is " + std::to_string(count));
                    }
                }
                sum += count;
            } else {
                Bytes childKey;
                std::uint32_t childSum = walk(child, level - 1, childKey);
                if (childKey.size() == keyLength && std::memcmp(e, childKey.data(), keyLength) != 0)
                    problems.push_back(what + ": entry key differs from the first key of tree block " + std::to_string(child));
                if (count != std::min<std::uint32_t>(childSum, 0x7FFF))
                    problems.push_back(what + ": entry count " + std::to_string(count) + " for a subtree of " + std::to_string(childSum));
                sum += childSum;
            }
        }
        return sum;
    };
    Bytes k;
    walk(root, levels, k);
    if (leaves.size() != data.size())
        problems.push_back(what + ": " + std::to_string(leaves.size()) + " leaf entries for " + std::to_string(data.size()) + " blocks");
}

struct Index {
    std::string x, y;                      // file names
    std::vector<std::pair<std::size_t, std::size_t>> fields;  // (offset in the .DB record, size)
    bool caseInsensitive = false;
    std::vector<bool> alpha;               // per field
    Compare order;                         // the entries' order, when not the bytes' (folded as asked)
};

inline std::vector<std::string> CheckParadoxTable(const std::filesystem::path& dir, const std::string& db,
                                                  const std::string& px, std::size_t keyBytes,
                                                  const std::vector<Index>& indexes, Compare keyOrder = nullptr)
{
    std::vector<std::string> problems;
    File t(dir / db);
    if (t.bytes.size() < 0x58) return {"table file too short"};
    std::set<std::uint16_t> inChain;
    auto chain = Chain(t, U16(t.bytes, 0x0E), problems, db, &inChain);
    std::uint32_t total = 0;
    for (const auto& b : chain) total += std::uint32_t(b.records.size());
    if (total != U32(t.bytes, 6)) problems.push_back(db + ": header counts " + std::to_string(U32(t.bytes, 6)) + " records, the chain holds " + std::to_string(total));
    if (!chain.empty() && chain.back().number != U16(t.bytes, 0x10)) problems.push_back(db + ": header's last block is wrong");
    if (chain.empty() && U16(t.bytes, 0x0E) != 0) problems.push_back(db + ": first block of an empty chain");
    // The free list holds blocks outside the chain only.
    std::set<std::uint16_t> freeSeen;
    for (std::uint16_t n = U16(t.bytes, 0x4D); n != 0;) {
        if (!t.has(n) || inChain.count(n) || !freeSeen.insert(n).second) {
            problems.push_back(db + ": bad free block " + std::to_string(n));
            break;
        }
        n = U16(t.bytes, t.headerSize + std::size_t(n - 1) * t.blockSize);
    }
    if (t.headerSize + std::size_t(t.fileBlocks()) * t.blockSize > t.bytes.size()) problems.push_back(db + ": file shorter than its blocks");
    if (keyBytes == 0) return problems;

    Compare keyCmp = keyOrder ? keyOrder
                              : Compare([keyBytes](const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, keyBytes); });
    const std::uint8_t* prev = nullptr;
    std::map<Bytes, std::uint16_t> blockOf;
    for (const auto& b : chain)
        for (const auto& r : b.records) {
            if (prev && keyCmp(prev, r.data()) >= 0) problems.push_back(db + ": records out of key order");
            prev = r.data();
            blockOf[Bytes(r.begin(), r.begin() + std::ptrdiff_t(keyBytes))] = b.number;
        }
    File p(dir / px);
    CheckTree(p, chain, keyBytes, keyCmp, problems, px);

    for (const Index& ix : indexes) {
        File x(dir / ix.x);
        auto xchain = Chain(x, U16(x.bytes, 0x0E), problems, ix.x);
        std::size_t partLen = 0;
        for (auto& f : ix.fields) partLen += f.second;
        const std::size_t keyLen = x.recordSize - 2u;
        Compare cmp = ix.order ? ix.order : [&ix, partLen, keyLen](const std::uint8_t* a, const std::uint8_t* b) {
            std::size_t off = 0;
            for (std::size_t j = 0; j < ix.fields.size(); ++j) {
                for (std::size_t k = 0; k < ix.fields[j].second; ++k) {
                    std::uint8_t ca = a[off + k], cb = b[off + k];
                    if (ix.caseInsensitive && ix.alpha[j]) {
                        if (ca >= 'a' && ca <= 'z') ca = std::uint8_t(ca - 32);
                        if (cb >= 'a' && cb <= 'z') cb = std::uint8_t(cb - 32);
                    }
                    if (ca != cb) return int(ca) - int(cb);
                }
                off += ix.fields[j].second;
            }
            return std::memcmp(a + partLen, b + partLen, keyLen - partLen);
        };
        std::multiset<Bytes> want, got;
        for (const auto& b : chain)
            for (const auto& r : b.records) {
                Bytes e;
                for (auto& f : ix.fields) e.insert(e.end(), r.begin() + std::ptrdiff_t(f.first), r.begin() + std::ptrdiff_t(f.first + f.second));
                e.insert(e.end(), r.begin(), r.begin() + std::ptrdiff_t(keyBytes));
                e.push_back(std::uint8_t((b.number >> 8) ^ 0x80));
                e.push_back(std::uint8_t(b.number));
                want.insert(e);
            }
        const std::uint8_t* xprev = nullptr;
        for (const auto& b : xchain)
            for (const auto& r : b.records) {
                if (xprev && cmp(xprev, r.data()) >= 0) problems.push_back(ix.x + ": entries out of order");
                xprev = r.data();
                got.insert(r);
            }
        if (got != want) problems.push_back(ix.x + ": entries differ from the table's records (" + std::to_string(got.size()) + " for " + std::to_string(want.size()) + ")");
        if (U32(x.bytes, 6) != got.size()) problems.push_back(ix.x + ": header count is wrong");
        File y(dir / ix.y);
        CheckTree(y, xchain, keyLen, cmp, problems, ix.y);
    }
    return problems;
}

}  // namespace pxcheck
