// Password-protected tables: the structure reads as usual, data blocks and .MB blocks are
// decrypted from the checksum in the header. The encrypted copies are made from samples with the
// engine's own block cipher, so these tests pin the wiring (which checksum, which block number,
// which part of the files); the cipher's agreement with pxlib's is checked where edits of
// encrypted tables are (tests/engine/paradox_dos_encrypted_edit_test.cpp).
#include <gtest/gtest.h>

#include "engine/base/engine_error.h"
#include "engine/paradox/crypt.h"
#include "tests/paradox/sample_paths.h"

using namespace orvanta::engine;
using namespace orvanta::engine::paradox;
using orvanta::engine::paradox::testing::SampleCopy;

namespace {

constexpr std::uint32_t kChecksum = 0x5A3CC3A5;

// Encrypts every data block of `table` and, when present, the BLOb blocks of `memo`; the header
// keeps its layout and gets the checksum where its version keeps it.
std::shared_ptr<MemorySource> EncryptedCopy(const std::string& folder, const std::string& base, const std::string& table,
                                            const std::string& memo)
{
    auto plain = SampleCopy(folder, base);
    auto out = std::make_shared<MemorySource>();
    for (const auto& name : plain->names()) {
        Bytes b = plain->readAll(name);
        if (name == table) {
            const std::uint16_t headerSize = GetU16le(b.data() + 2);
            const std::uint32_t blockSize = b[5] * 1024u;
            if (b[0x39] >= 5) {  // 4.0+: 0x25 says "moved", the checksum lives at 0x5C
                EXPECT_EQ(GetU32le(b.data() + 0x25), 0xFF00FF00u);
                PutU32le(b.data() + 0x5C, kChecksum);
            } else {
                PutU32le(b.data() + 0x25, kChecksum);
            }
            for (std::uint32_t n = 1; headerSize + n * blockSize <= b.size(); ++n)
                EncryptDataBlock(std::span(b.data() + headerSize + (n - 1) * blockSize, blockSize), kChecksum, n);
        } else if (name == memo) {
            // The first 4 KiB unit is the .MB header, which the reader never decodes.
            EncryptMemoBlock(std::span(b.data() + 4096, b.size() - 4096), kChecksum);
        }
        out->put(name, std::move(b));
    }
    return out;
}

}  // namespace

TEST(ParadoxEncryption, BlockCipherRoundTripsAndDependsOnItsKey)
{
    Bytes plain(2048);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 37 + 11);
    Bytes a = plain;
    EncryptDataBlock(a, kChecksum, 3);
    EXPECT_NE(a, plain);
    Bytes b = plain;
    EncryptDataBlock(b, kChecksum, 4);
    EXPECT_NE(a, b);  // the block number is part of the key
    DecryptDataBlock(a, kChecksum, 3);
    EXPECT_EQ(a, plain);
    Bytes m = plain;
    EncryptMemoBlock(m, kChecksum);
    EXPECT_NE(m, plain);
    // Memo chunks do not depend on their position.
    EXPECT_TRUE(std::equal(m.begin(), m.begin() + 256, m.begin() + 256) ==
                std::equal(plain.begin(), plain.begin() + 256, plain.begin() + 256));
    DecryptMemoBlock(m, kChecksum);
    EXPECT_EQ(m, plain);
}

TEST(ParadoxEncryption, EncryptedTablesReadLikeTheirPlainCopies)
{
    struct Case { const char* folder; const char* base; const char* table; const char* memo; } cases[] = {
        {"fields", "long", "long.db", ""},
        {"fields", "memo", "memo.db", "memo.mb"},
        {"fields", "graphic240", "graphic240.db", "graphic240.mb"},
        {"joins", "C", "C.DB", ""},
        {"fields", "date35", "date35.db", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        auto plain = OpenParadoxTable(SampleCopy(c.folder, c.base), c.table);
        auto enc = OpenParadoxTable(EncryptedCopy(c.folder, c.base, c.table, c.memo), c.table);
        EXPECT_TRUE(enc->schema().encrypted);
        EXPECT_FALSE(plain->schema().encrypted);
        EXPECT_EQ(enc->schema().readOnlyReason, plain->schema().readOnlyReason);  // as changeable as its plain copy
        EXPECT_EQ(enc->schema().fields.size(), plain->schema().fields.size());
        EXPECT_EQ(enc->schema().indexes.size(), plain->schema().indexes.size());
        ASSERT_EQ(enc->rowCount(), plain->rowCount());
        for (std::uint64_t r = 0; r < plain->rowCount(); ++r) {
            SCOPED_TRACE(r);
            Record a = plain->readRow(r), b = enc->readRow(r);
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t f = 0; f < a.size(); ++f) {
                EXPECT_EQ(a[f], b[f]);
                if (a[f].kind == Value::Kind::Blob) {
                    EXPECT_EQ(plain->blobData(f, a[f]), enc->blobData(f, b[f]));
                }
            }
        }
    }
}
