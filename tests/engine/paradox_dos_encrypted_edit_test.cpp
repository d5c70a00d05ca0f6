// Paradox 3.0 and 3.5 tables and encrypted tables changed in place, case by case: each kind of
// edit on each kind of table (level, key, maintained or non-maintained secondary index, plain or
// encrypted), then pxlib reads every record back (decrypting with the checksum in each file's
// header), the block chain and trees check out, an encrypted file stays scrambled, and the bytes
// the edit had no reason to touch are as they were. Copies of the real 3.5 table and of a real
// memo table (encrypted here) are edited the same way. The block cipher itself is checked
// against pxlib's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "engine/access/table.h"
#include "engine/base/engine_error.h"
#include "engine/opener/table_opener.h"
#include "engine/paradox/crypt.h"
#include "tests/engine/paradox_check.h"
#include "tests/support/pxlib_rows.h"
#include "tests/support/samples_dir.h"
#include "tests/support/temp_dir.h"

extern "C" {
void px_encrypt_db_block(unsigned char* src, unsigned char* dest, unsigned long encryption, unsigned long blocksize,
                         unsigned long blockno);
void px_encrypt_mb_block(unsigned char* src, unsigned char* dest, unsigned long encryption, unsigned long blocksize);
}

using namespace orvanta::engine;
namespace fs = std::filesystem;
using orvanta::test::TempDir;

namespace {

constexpr std::size_t kCode = 8;
constexpr int kRows = 200;  // 22-byte records, 92 to a block: three data blocks

std::string Code(int i)
{
    char b[16];
    std::snprintf(b, sizeof b, "C%04d", i);
    return b;
}

// One record as the engine and pxlib both give it: code, quantity, price, due day (0 = blank).
struct Row {
    std::string code;
    int qty = 0;
    double price = 0;
    long due = 0;
    bool operator==(const Row&) const = default;
    bool operator<(const Row& o) const { return code < o.code; }
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.code << "/" << r.qty << "/" << r.price << "/" << r.due; }

Record ToRecord(const Row& r)
{
    return {Value::string(r.code), Value::integer(r.qty), Value::dbl(r.price), r.due ? Value::date(r.due) : Value::null()};
}

Row Initial(int i) { return {Code(i * 3), i % 7, i * 1.25, i % 5 ? 730000L + i : 0L}; }

std::vector<Row> PxlibRows(const fs::path& db)
{
    std::vector<Row> out;
    orvanta::test::ForEachPxlibRecord(db.string(), [&](pxdoc_t* doc, char* p) {
        Row r;
        short q = 0;
        double d = 0;
        long l = 0;
        r.code = orvanta::test::PxlibAlpha(doc, p, kCode);
        if (PX_get_data_short(doc, p + kCode, 2, &q) > 0) r.qty = q;
        if (PX_get_data_double(doc, p + kCode + 2, 8, &d) > 0) r.price = d;
        // Debian's pxlib tests a blank long for zero through an 8-byte load on 64-bit systems and
        // then gives the flipped zero, -2^31, which no date can be: that is its blank.
        if (PX_get_data_long(doc, p + kCode + 10, 4, &l) > 0 && l != -2147483648L) r.due = l;
        out.push_back(r);
    });
    return out;
}

std::vector<Row> EngineRows(Table& t)
{
    std::vector<Row> out;
    for (std::uint64_t i = 0; i < t.file().rowCount(); ++i) {
        const Record r = t.file().readRow(i);
        out.push_back({r[0].text, int(r[1].i), r[2].d, r[3].isNull() ? 0L : long(r[3].i)});
    }
    return out;
}

bool Contains(const std::string& bytes, const std::string& text) { return bytes.find(text) != std::string::npos; }

enum class Edit { UpdatePrice, UpdateIndexed, UpdateKey, Insert, Delete };

struct Case {
    const char* name;
    TableFormat format;
    bool keyed;
    std::uint32_t encryption;
};

const char* EditName(Edit e)
{
    switch (e) {
    case Edit::UpdatePrice: return "update of a plain field";
    case Edit::UpdateIndexed: return "update of the indexed field";
    case Edit::UpdateKey: return "update of the first field";
    case Edit::Insert: return "insert";
    case Edit::Delete: return "delete";
    }
    return "";
}

}  // namespace

TEST(ParadoxDosAndEncryptedEdits, EveryEditOnEveryKindOfTable)
{
    pxcheck::gDecryptBlock = orvanta::test::PxlibDecryptBlock;
    const Case cases[] = {
        {"3.0 keyed", TableFormat::Paradox3, true, 0},
        {"3.0 unkeyed", TableFormat::Paradox3, false, 0},
        {"3.5 keyed", TableFormat::Paradox35, true, 0},
        {"3.5 unkeyed, encrypted", TableFormat::Paradox35, false, 0x5D0C17A2},
        {"3.0 keyed, encrypted", TableFormat::Paradox3, true, 0x000091E4},
        {"5 keyed, encrypted", TableFormat::Paradox5, true, 0x8B3DC2F1},
        {"7 unkeyed, encrypted", TableFormat::Paradox7, false, 0x13579BDF},
    };
    const Edit edits[] = {Edit::UpdatePrice, Edit::UpdateIndexed, Edit::UpdateKey, Edit::Insert, Edit::Delete};
    for (const Case& c : cases)
        for (Edit e : edits) {
            SCOPED_TRACE(std::string(c.name) + ": " + EditName(e));
            TempDir dir("orvanta-dosedit");
            TableData d;
            d.definition.format = c.format;
            d.definition.tableName = "PARTS.DB";
            d.definition.fields = {{"Code", 'A', kCode, 0}, {"Qty", 'S', 0, 0}, {"Price", '$', 0, 0}, {"Due", 'D', 0, 0}};
            d.definition.keyFields = c.keyed ? 1 : 0;
            d.definition.codePage = "CP437";
            d.definition.storage.encryption = c.encryption;
            // Maintained in a keyed table; an unkeyed table's index is Paradox's to rebuild.
            d.definition.indexes = {{"", {"Qty"}, "", false, false, false, c.keyed}};
            std::vector<Row> model;
            for (int i = 0; i < kRows; ++i) {
                model.push_back(Initial(i));
                d.records.push_back(ToRecord(model.back()));
            }
            WriteTables(dir.path.string(), {d});
            std::map<std::string, std::string> before;
            for (const auto& f : fs::directory_iterator(dir.path))
                before[f.path().filename().string()] = orvanta::test::ReadFile(f.path());

            Table t;
            t.setDatabaseName(dir.path.string());
            t.setTableName("PARTS.DB");
            t.open();
            ASSERT_EQ(t.editRefusal(), "");
            ASSERT_EQ(t.file().schema().encrypted, c.encryption != 0);
            const std::uint64_t row = 150;  // in the second block
            Row r = model[row];
            switch (e) {
            case Edit::UpdatePrice: r.price = 99.5; break;
            case Edit::UpdateIndexed: r.qty = 42; break;
            case Edit::UpdateKey: r.code = Code(1); break;  // from the middle of the table to its start
            case Edit::Insert: r = {Code(7), 3, 7.75, 731000}; break;
            case Edit::Delete: break;
            }
            if (e == Edit::Insert) t.insertRow(ToRecord(r));
            else if (e == Edit::Delete) t.deleteRow(row);
            else t.updateRow(row, ToRecord(r));
            if (e == Edit::Insert) model.push_back(r);
            else if (e == Edit::Delete) model.erase(model.begin() + row);
            else model[row] = r;
            if (c.keyed) std::sort(model.begin(), model.end());
            t.close();

            // Every record, through the engine (opened again) and through pxlib.
            Table again;
            again.setDatabaseName(dir.path.string());
            again.setTableName("PARTS.DB");
            again.open();
            EXPECT_EQ(EngineRows(again), model);
            again.close();
            std::vector<Row> theirs = PxlibRows(dir.path / "PARTS.DB"), want = model;
            if (!c.keyed) {
                std::sort(theirs.begin(), theirs.end());
                std::sort(want.begin(), want.end());
            }
            EXPECT_EQ(theirs, want);
            if (c.keyed) {
                pxcheck::Index qty{"PARTS.X02", "PARTS.Y02", {{kCode, 2}}, false, {false}};
                EXPECT_EQ(pxcheck::CheckParadoxTable(dir.path, "PARTS.DB", "PARTS.PX", kCode, {qty}),
                          std::vector<std::string>{});
            }

            std::map<std::string, std::string> after;
            for (const auto& f : fs::directory_iterator(dir.path))
                after[f.path().filename().string()] = orvanta::test::ReadFile(f.path());
            ASSERT_EQ(after.size(), before.size()) << "files came or went";
            // Encrypted files stay scrambled: no code of a record shows in their bytes.
            for (const auto& [name, bytes] : after)
                if (c.encryption) EXPECT_FALSE(Contains(bytes, Code(3)) || Contains(bytes, r.code)) << name;
            // A non-maintained index is left as it was; a plain field's new value touches the one
            // block that holds the record and nothing else.
            if (!c.keyed) {
                EXPECT_EQ(after["PARTS.X02"], before["PARTS.X02"]);
                EXPECT_EQ(after["PARTS.Y02"], before["PARTS.Y02"]);
            }
            if (e == Edit::UpdatePrice || (e == Edit::UpdateIndexed && !c.keyed)) {
                for (const auto& [name, bytes] : after)
                    if (name != "PARTS.DB") EXPECT_EQ(bytes, before[name]) << name;
                const std::string& db = after["PARTS.DB"];
                const std::string& old = before["PARTS.DB"];
                ASSERT_EQ(db.size(), old.size());
                const std::size_t header = pxcheck::U16(pxcheck::Bytes(old.begin(), old.begin() + 4), 2);
                std::size_t first = 0, last = 0;
                for (std::size_t i = 0; i < db.size(); ++i)
                    if (db[i] != old[i]) {
                        if (!first) first = i;
                        last = i;
                    }
                ASSERT_NE(first, 0u) << "nothing written";
                EXPECT_EQ((first - header) / 2048, (last - header) / 2048) << "bytes outside the record's block changed";
                EXPECT_GE(first, header) << "the header changed";
            }
        }
}

// Copies of real tables: the Paradox 3.5 table of the samples, and the Paradox 5 memo table
// encrypted here; each is edited (a value, a new record, a record gone) and read back by pxlib,
// memos included.
TEST(ParadoxDosAndEncryptedEdits, CopiesOfRealTables)
{
    const fs::path samples = fs::path(orvanta::test::SamplesDir()) / "paradox/fields";
    {
        SCOPED_TRACE("date35.db");
        TempDir dir("orvanta-date35");
        fs::copy_file(samples / "date35.db", dir.path / "date35.db");
        Table t;
        t.setDatabaseName(dir.path.string());
        t.setTableName("date35.db");
        t.open();
        ASSERT_EQ(t.editRefusal(), "");
        t.updateRow(1, {Value::date(736727)});  // 2018-02-01 -> 2018-02-02
        t.insertRow({Value::date(737060)});     // 2019-01-01
        t.deleteRow(0);
        t.close();
        std::vector<long> days;
        orvanta::test::ForEachPxlibRecord((dir.path / "date35.db").string(), [&](pxdoc_t* doc, char* p) {
            long l = 0;
            PX_get_data_long(doc, p, 4, &l);
            days.push_back(l);
        });
        EXPECT_EQ(days, (std::vector<long>{736727, 736696, 737060}));
        // The header keeps its own bytes but for the record count and the change counter.
        const std::string was = orvanta::test::ReadFile(samples / "date35.db");
        const std::string now = orvanta::test::ReadFile(dir.path / "date35.db");
        for (std::size_t i = 0; i < 0x800; ++i)
            if (i != 0x06 && i != 0x2D) EXPECT_EQ(now[i], was[i]) << "header byte 0x" << std::hex << i;
    }
    {
        SCOPED_TRACE("memo.db, encrypted");
        constexpr std::uint32_t kChecksum = 0x4E21B07C;
        TempDir dir("orvanta-memoenc");
        for (const char* f : {"memo.db", "memo.px", "memo.mb"}) fs::copy_file(samples / f, dir.path / f);
        // Encrypted as Paradox would have it: the checksum at 0x5C of the 4.0+ table header, every
        // data block of the table, and the .MB's blocks after its header unit.
        {
            std::string db = orvanta::test::ReadFile(dir.path / "memo.db");
            pxcheck::Bytes b(db.begin(), db.end());
            const std::size_t header = pxcheck::U16(b, 2), block = b[5] * 1024u;
            for (int k = 0; k < 4; ++k) b[0x5C + k] = std::uint8_t(kChecksum >> (8 * k));
            for (std::size_t n = 1; header + n * block <= b.size(); ++n)
                px_encrypt_db_block(b.data() + header + (n - 1) * block, b.data() + header + (n - 1) * block, kChecksum, block, n);
            std::ofstream(dir.path / "memo.db", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
            std::string mb = orvanta::test::ReadFile(dir.path / "memo.mb");
            pxcheck::Bytes m(mb.begin(), mb.end());
            px_encrypt_mb_block(m.data() + 4096, m.data() + 4096, kChecksum, m.size() - 4096);
            std::ofstream(dir.path / "memo.mb", std::ios::binary).write(reinterpret_cast<const char*>(m.data()), std::streamsize(m.size()));
        }
        Table t;
        t.setDatabaseName(dir.path.string());
        t.setTableName("memo.db");
        t.open();
        ASSERT_TRUE(t.file().schema().encrypted);
        ASSERT_EQ(t.editRefusal(), "");
        const std::string longer(3000, 'q');
        Record r = t.file().readRow(1);
        r[1] = Value::string("now a memo of the .MB: " + std::string(300, 'm'));
        t.updateRow(1, r);
        t.insertRow({Value::null(), Value::string(longer)});
        t.deleteRow(0);
        t.close();
        std::vector<std::string> memos;
        orvanta::test::ForEachPxlibRecordWithBlobs((dir.path / "memo.db").string(), (dir.path / "memo.mb").string(),
                                                   [&](pxdoc_t* doc, char* p) { memos.push_back(orvanta::test::PxlibBlob(doc, p + 4, 250)); });
        EXPECT_EQ(memos, (std::vector<std::string>{"now a memo of the .MB: " + std::string(300, 'm'), longer}));
        EXPECT_FALSE(Contains(orvanta::test::ReadFile(dir.path / "memo.mb"), std::string(300, 'm')));
    }
}

// The engine's block cipher gives pxlib's bytes, for table and memo blocks alike.
TEST(ParadoxDosAndEncryptedEdits, BlockCipherAgreesWithPxlib)
{
    std::mt19937 rng(11);
    for (std::uint32_t checksum : {0x00000001u, 0x0000FFFFu, 0x5A3CC3A5u, 0xFFFFFFFFu}) {
        for (std::uint32_t size : {1024u, 4096u}) {
            pxcheck::Bytes plain(size);
            for (auto& b : plain) b = std::uint8_t(rng());
            for (std::uint32_t number : {1u, 2u, 255u, 256u, 40000u}) {
                pxcheck::Bytes ours = plain, theirs = plain;
                paradox::EncryptDataBlock(ours, checksum, number);
                px_encrypt_db_block(theirs.data(), theirs.data(), checksum, size, number);
                EXPECT_EQ(ours, theirs) << std::hex << checksum << " block " << std::dec << number;
            }
            pxcheck::Bytes ours = plain, theirs = plain;
            paradox::EncryptMemoBlock(ours, checksum);
            px_encrypt_mb_block(theirs.data(), theirs.data(), checksum, size);
            EXPECT_EQ(ours, theirs) << std::hex << checksum << " memo";
        }
    }
}
