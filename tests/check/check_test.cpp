// Checking tables for damage: tables written by the engine's own writer are sound; each kind of
// damage made to their bytes is found, naming the file, the place and what is wrong.
#include <gtest/gtest.h>

#include "tests/check/check_fixtures.h"
#include "tests/support/samples_dir.h"

namespace orvanta::engine::check {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using test::TempDir;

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

// Each case on a fresh table from `write`: the damage is found with its file, place and text.
template <std::size_t N>
void ExpectFound(const Damage (&cases)[N], void (*write)(const fs::path&))
{
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("check");
        write(dir.path);
        c.make(dir.path);
        TableReport r = Check(dir.path, c.table);
        EXPECT_EQ(r.status, TableStatus::Problems) << Describe(r);
        EXPECT_TRUE(Has(r, c.file, c.where, c.what)) << Describe(r);
    }
}

TEST(CheckTable, DamageToAParadoxTableIsFoundWithItsFileAndPlace) { ExpectFound(kParadoxDamage, WriteParadox); }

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
    ExpectFound(kDbaseDamage, WriteDbase);
}

// The real samples read as written: every table sound but the dBASE 7 one whose .mdx and .dbt
// were not published with it.
TEST(CheckTable, RealSamples)
{
    const fs::path data = test::SamplesDir();
    for (const char* dir : {"paradox/fields", "paradox/joins", "dbase/infused", "dbase/php-xbase", "dbase/tdbf",
                            "dbase/jdbf/2010-03-25_dbase_5", "dbase/jdbf/2012-04-16_dbase_7"}) {
        auto source = std::make_shared<DirectorySource>((data / dir).string());
        for (const auto& name : source->names()) {
            const std::string ext = AsciiLower(Extension(name));
            if (ext != "db" && ext != "dbf") continue;
            SCOPED_TRACE(std::string(dir) + "/" + name);
            TableReport r = CheckTable(source, name);
            if (name == "dbase_8c.dbf") {
                EXPECT_TRUE(Has(r, "dbase_8c.mdx", "", "the header says the table has a production index, the file is missing"))
                    << Describe(r);
                EXPECT_TRUE(Has(r, "dbase_8c.dbt", "", "the memo file is missing; 20 memo values point into it")) << Describe(r);
            } else {
                EXPECT_EQ(r.status, TableStatus::Ok) << Describe(r);
            }
        }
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
