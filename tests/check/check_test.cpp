// Checking tables for damage: tables written by the engine's own writer are sound; each kind of
// damage made to their bytes is found, naming the file, the place and what is wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/base/byte_cursor.h"
#include "engine/check/table_check.h"
#include "engine/opener/table_opener.h"
#include "tests/support/temp_dir.h"

namespace orvanta::engine::check {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

Bytes Load(const fs::path& p)
{
    std::string s = test::ReadFile(p);
    return Bytes(s.begin(), s.end());
}
void Save(const fs::path& p, const Bytes& b)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
void Patch(const fs::path& p, const std::function<void(Bytes&)>& change)
{
    Bytes b = Load(p);
    change(b);
    Save(p, b);
}

constexpr int kOrders = 200;

// ORDERS.DB: ID (the key), NAME with a maintained index, a memo, a date; 200 records in several
// 2 KiB blocks. LINES.DB depends on ORDERS through ORDER_ID. Validity checks make a .VAL.
void WriteParadox(const fs::path& dir)
{
    TableData orders, lines;
    orders.definition.format = lines.definition.format = TableFormat::Paradox7;
    orders.definition.tableName = "ORDERS.DB";
    orders.definition.fields = {{"ID", 'I', 0, 0}, {"NAME", 'A', 20, 0}, {"NOTE", 'M', 10, 0}, {"DAY", 'D', 0, 0}};
    orders.definition.keyFields = 1;
    IndexSpec byName;
    byName.fields = {"NAME"};
    orders.definition.indexes = {byName};
    CheckSpec required;
    required.field = "NAME";
    required.required = true;
    orders.definition.checks = {required};
    for (int i = 1; i <= kOrders; ++i)
        orders.records.push_back({Value::integer(i), Value::string("customer " + std::to_string(1000 - i)),
                                  i % 3 == 0 ? Value::string("a note longer than its leader, number " + std::to_string(i))
                                             : Value::null(),
                                  Value::date(738000 + i)});
    lines.definition.tableName = "LINES.DB";
    lines.definition.fields = {{"LINE", 'I', 0, 0}, {"ORDER_ID", 'I', 0, 0}};
    lines.definition.keyFields = 1;
    RefIntSpec link;
    link.name = "OrderLines";
    link.masterTable = "ORDERS.DB";
    link.childFields = {"ORDER_ID"};
    lines.definition.refInts = {link};
    for (int i = 1; i <= 30; ++i) lines.records.push_back({Value::integer(i), Value::integer(i % 7 + 1)});
    WriteTables(dir.string(), {orders, lines});
}

// The offset of block `n` of a Paradox file, and of record `r` (0-based) in it.
std::size_t BlockAt(const Bytes& f, int n) { return GetU16le(&f[2]) + std::size_t(n - 1) * f[5] * 1024u; }
std::size_t RecordAt(const Bytes& f, int n, int r) { return BlockAt(f, n) + 6 + std::size_t(r) * GetU16le(&f[0]); }

std::string Describe(const TableReport& r)
{
    std::string out = r.table + ": " + StatusName(r.status) + "\n";
    for (const auto& p : r.problems) out += "  " + p.file + " | " + p.where + " | " + p.what + "\n";
    return out;
}

bool Has(const TableReport& r, const std::string& file, const std::string& where, const std::string& what)
{
    for (const auto& p : r.problems)
        if (p.file == file && p.where.find(where) != std::string::npos && p.what.find(what) != std::string::npos)
            return true;
    return false;
}

TableReport Check(const fs::path& dir, const std::string& table)
{
    return CheckTable(std::make_shared<DirectorySource>(dir.string()), table);
}

TEST(CheckTable, TablesTheWriterMadeAreSound)
{
    TempDir dir("check");
    WriteParadox(dir.path);
    for (const char* t : {"ORDERS.DB", "LINES.DB"}) {
        TableReport r = Check(dir.path, t);
        EXPECT_EQ(r.status, TableStatus::Ok) << Describe(r);
    }
}

struct Damage {
    const char* name;
    const char* table;
    std::function<void(const fs::path& dir)> make;
    const char* file;   // the file the problem names
    const char* where;  // part of its place
    const char* what;   // part of its text
};

const Damage kParadoxDamage[] = {
    {"the header counts one record more", "ORDERS.DB",
     [](const fs::path& d) { Patch(d / "ORDERS.DB", [](Bytes& b) { PutU32le(&b[6], GetU32le(&b[6]) + 1); }); },
     "ORDERS.DB", "offset 0x6", "the header counts 201 records, the block chain holds 200"},
    {"the block chain is cut after block 2", "ORDERS.DB",
     [](const fs::path& d) { Patch(d / "ORDERS.DB", [](Bytes& b) { PutU16le(&b[BlockAt(b, 2)], 0); }); },
     "ORDERS.DB", "offset 0x6", "the block chain holds"},
    {"the block chain loops", "ORDERS.DB",
     [](const fs::path& d) { Patch(d / "ORDERS.DB", [](Bytes& b) { PutU16le(&b[BlockAt(b, 3)], 2); }); },
     "ORDERS.DB", "block 2", "linked twice"},
    {"the file is shorter than its header says", "ORDERS.DB",
     [](const fs::path& d) { fs::resize_file(d / "ORDERS.DB", fs::file_size(d / "ORDERS.DB") - 100); },
     "ORDERS.DB", "offset 0xC", "the file has"},
    {"two records swapped in their block", "ORDERS.DB",
     [](const fs::path& d) {
         Patch(d / "ORDERS.DB", [](Bytes& b) {
             const std::size_t rs = GetU16le(&b[0]);
             std::swap_ranges(b.begin() + std::ptrdiff_t(RecordAt(b, 1, 3)), b.begin() + std::ptrdiff_t(RecordAt(b, 1, 3) + rs),
                              b.begin() + std::ptrdiff_t(RecordAt(b, 1, 4)));
         });
     },
     "ORDERS.DB", "record 5", "comes before the key of the record before it"},
    {"a key changed in the data only", "ORDERS.DB",
     [](const fs::path& d) { Patch(d / "ORDERS.DB", [](Bytes& b) { b[RecordAt(b, 2, 0) + 3] ^= 0x01; }); },
     "ORDERS.PX", "entry 2", "not the key of the first record in block 2"},
    {"a name changed in the data only", "ORDERS.DB",
     [](const fs::path& d) { Patch(d / "ORDERS.DB", [](Bytes& b) { b[RecordAt(b, 1, 0) + 4] = 'X'; }); },
     "ORDERS.X02", "record 1 of ORDERS.DB", "has no entry in index \"NAME\""},
    {"an index entry removed", "ORDERS.DB",
     [](const fs::path& d) {
         Patch(d / "ORDERS.X02", [](Bytes& b) {
             const std::size_t at = BlockAt(b, 1) + 4;
             PutU16le(&b[at], std::uint16_t(GetU16le(&b[at]) - GetU16le(&b[0])));
         });
     },
     "ORDERS.X02", "of ORDERS.DB", "has no entry in index"},
    {"a primary index entry counts wrong", "ORDERS.DB",
     [](const fs::path& d) { Patch(d / "ORDERS.PX", [](Bytes& b) { b[RecordAt(b, 1, 0) + 4 + 3] ^= 0x02; }); },
     "ORDERS.PX", "block 1 entry 1", "counts"},
    {"the primary index deleted", "ORDERS.DB", [](const fs::path& d) { fs::remove(d / "ORDERS.PX"); },
     "ORDERS.PX", "", "the primary index file is missing"},
    {"a memo pointer bent", "ORDERS.DB",
     [](const fs::path& d) {
         // Record 3 (ID 3) has a memo; its pointer follows the 10-byte leader.
         Patch(d / "ORDERS.DB", [](Bytes& b) { b[RecordAt(b, 1, 2) + 4 + 20 + 10 + 1] ^= 0x40; });
     },
     "ORDERS.MB", "record 3", "field \"NOTE\""},
    {"a date out of range", "ORDERS.DB",
     [](const fs::path& d) { Patch(d / "ORDERS.DB", [](Bytes& b) { PutU32be(&b[RecordAt(b, 1, 1) + 4 + 20 + 20], 0xFFFFFFF0u); }); },
     "ORDERS.DB", "record 2", "field \"DAY\" holds day number"},
    {"the .VAL of another state of the table", "ORDERS.DB",
     [](const fs::path& d) { Patch(d / "ORDERS.VAL", [](Bytes& b) { b[0] ^= 0x55; }); },
     "ORDERS.VAL", "offset 0x0", "belongs to another state of the table"},
    {"dependents without a master record", "LINES.DB",
     [](const fs::path& d) {
         Patch(d / "LINES.DB", [](Bytes& b) { PutU32be(&b[RecordAt(b, 1, 4) + 4], 0x80000000u + 999); });
     },
     "LINES.DB", "record 5", "no record of ORDERS.DB has ORDER_ID = 999"},
};

TEST(CheckTable, DamageToAParadoxTableIsFoundWithItsFileAndPlace)
{
    for (const Damage& c : kParadoxDamage) {
        SCOPED_TRACE(c.name);
        TempDir dir("check");
        WriteParadox(dir.path);
        c.make(dir.path);
        TableReport r = Check(dir.path, c.table);
        EXPECT_EQ(r.status, TableStatus::Problems) << Describe(r);
        EXPECT_TRUE(Has(r, c.file, c.where, c.what)) << Describe(r);
    }
}

TEST(CheckTable, AThousandBadRecordsAreListedTwentyAndCounted)
{
    TempDir dir("check");
    TableData t;
    t.definition.format = TableFormat::Paradox7;
    t.definition.tableName = "DAYS.DB";
    t.definition.fields = {{"DAY", 'D', 0, 0}};
    for (int i = 0; i < 1000; ++i) t.records.push_back({Value::date(700000 + i)});
    WriteTables(dir.path.string(), {t});
    Patch(dir.path / "DAYS.DB", [](Bytes& b) {
        // 510 four-byte records fill a 2 KiB block.
        for (int i = 0; i < 1000; ++i) PutU32be(&b[RecordAt(b, 1 + i / 510, i % 510)], 0x80000000u - 5);
    });
    TableReport r = Check(dir.path, "DAYS.DB");
    ASSERT_EQ(r.problems.size(), ProblemList::kMaxListed + 1) << Describe(r);
    EXPECT_EQ(r.problems.back().what, "980 more: record values in DAYS.DB (1000 in all)");
}

// dBASE IV: NAME and a memo, tags on ID and NAME.
void WriteDbase(const fs::path& dir)
{
    TableData t;
    t.definition.format = TableFormat::DBase4;
    t.definition.tableName = "PEOPLE.DBF";
    t.definition.fields = {{"ID", 'N', 6, 0}, {"NAME", 'C', 16, 0}, {"BORN", 'D', 8, 0}, {"NOTE", 'M', 10, 0}};
    IndexSpec id, name;
    id.name = "ID";
    id.fields = {"ID"};
    name.name = "NAME";
    name.fields = {"NAME"};
    t.definition.indexes = {id, name};
    for (int i = 1; i <= 120; ++i)
        t.records.push_back({Value::integer(i), Value::string("person " + std::to_string(500 - i)), Value::date(720000 + i),
                             i % 2 ? Value::string("memo of person " + std::to_string(i)) : Value::null()});
    WriteTables(dir.string(), {t});
}

std::size_t DbfRecordAt(const Bytes& f, int r) { return GetU16le(&f[8]) + std::size_t(r) * GetU16le(&f[10]); }

const Damage kDbaseDamage[] = {
    {"the header counts records the file does not hold", "PEOPLE.DBF",
     [](const fs::path& d) { Patch(d / "PEOPLE.DBF", [](Bytes& b) { PutU32le(&b[4], 125); }); },
     "PEOPLE.DBF", "offset 0x4", "the header counts 125 records, the file holds 120"},
    {"a memo pointer past the memo file", "PEOPLE.DBF",
     [](const fs::path& d) { Patch(d / "PEOPLE.DBF", [](Bytes& b) { std::memcpy(&b[DbfRecordAt(b, 0) + 1 + 6 + 16 + 8], "    999999", 10); }); },
     "PEOPLE.DBT", "record 1", "past end of file"},
    {"two records sharing one memo", "PEOPLE.DBF",
     [](const fs::path& d) {
         Patch(d / "PEOPLE.DBF", [](Bytes& b) {
             const std::size_t memo = 1 + 6 + 16 + 8;
             std::memcpy(&b[DbfRecordAt(b, 2) + memo], &b[DbfRecordAt(b, 0) + memo], 10);
         });
     },
     "PEOPLE.DBT", "block", "is also record"},
    {"a name changed in the data only", "PEOPLE.DBF",
     [](const fs::path& d) { Patch(d / "PEOPLE.DBF", [](Bytes& b) { b[DbfRecordAt(b, 4) + 1 + 6] = 'Q'; }); },
     "PEOPLE.MDX", "tag NAME, record 5", "has no entry with its key"},
    {"the production index deleted", "PEOPLE.DBF", [](const fs::path& d) { fs::remove(d / "PEOPLE.MDX"); },
     "PEOPLE.MDX", "", "the file is missing"},
    {"a date that is no date", "PEOPLE.DBF",
     [](const fs::path& d) { Patch(d / "PEOPLE.DBF", [](Bytes& b) { std::memcpy(&b[DbfRecordAt(b, 1) + 1 + 6 + 16], "2024x301", 8); }); },
     "PEOPLE.DBF", "record 2", "field \"BORN\" holds \"2024x301\""},
    {"a deletion flag that is neither", "PEOPLE.DBF",
     [](const fs::path& d) { Patch(d / "PEOPLE.DBF", [](Bytes& b) { b[DbfRecordAt(b, 6)] = 'Z'; }); },
     "PEOPLE.DBF", "record 7", "deletion flag"},
};

TEST(CheckTable, DamageToADbaseTableIsFoundWithItsFileAndPlace)
{
    {
        TempDir dir("check");
        WriteDbase(dir.path);
        TableReport r = Check(dir.path, "PEOPLE.DBF");
        ASSERT_EQ(r.status, TableStatus::Ok) << Describe(r);
    }
    for (const Damage& c : kDbaseDamage) {
        SCOPED_TRACE(c.name);
        TempDir dir("check");
        WriteDbase(dir.path);
        c.make(dir.path);
        TableReport r = Check(dir.path, c.table);
        EXPECT_EQ(r.status, TableStatus::Problems) << Describe(r);
        EXPECT_TRUE(Has(r, c.file, c.where, c.what)) << Describe(r);
    }
}

TEST(CheckTable, AHeaderThatCannotBeReadMakesTheTableUnreadable)
{
    TempDir dir("check");
    WriteParadox(dir.path);
    Patch(dir.path / "ORDERS.DB", [](Bytes& b) { PutU16le(&b[0], 0); });
    TableReport r = Check(dir.path, "ORDERS.DB");
    EXPECT_EQ(r.status, TableStatus::Unreadable) << Describe(r);
    EXPECT_FALSE(r.couldNotRun);
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.problems[0].file, "ORDERS.DB");
}

}  // namespace
}  // namespace orvanta::engine::check
