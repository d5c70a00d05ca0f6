// Repairing damaged tables from their records: what the records determine is rebuilt and the
// check then calls the table sound, every record reads as before through the engine and through
// pxlib (and python3 dbfread, Perl XBase's index_dump for dBASE); what they do not determine is
// refused with the table untouched; --salvage carries the readable records and lists the rest; a
// kill at any moment leaves the table before or after.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "engine/access/session.h"
#include "engine/check/table_repair.h"
#include "engine/storage/file_swap.h"
#include "tests/check/check_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/pxlib_rows.h"

namespace orvanta::engine::check {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using test::TempDir;

// Every file of the directory by name (the backup folder left out), to prove what a refusal left.
std::map<std::string, std::string> Files(const fs::path& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().filename()] = test::ReadFile(e.path());
    return out;
}

// The records as the engine reads them, memos as text, in cursor order.
std::vector<std::string> Rows(const fs::path& dir, const std::string& table)
{
    auto file = OpenTableFile(std::make_shared<DirectorySource>(dir.string()), table);
    std::vector<std::string> out;
    for (std::uint64_t r = 0; r < file->rowCount(); ++r) {
        std::string line;
        Record rec = file->readRow(r);
        for (std::size_t f = 0; f < rec.size(); ++f) {
            const FieldDef& d = file->schema().fields[f];
            line += (d.type == FieldType::Memo && rec[f].kind == Value::Kind::Blob) ? file->memoText(f, rec[f])
                                                                                    : ValueText(rec[f], d.type);
            line += '|';
        }
        out.push_back(line);
    }
    return out;
}

// ID, NAME and NOTE of every record as pxlib reads them.
std::vector<std::string> PxlibRows(const fs::path& dir)
{
    std::vector<std::string> out;
    test::ForEachPxlibRecordWithBlobs((dir / "ORDERS.DB").string(), (dir / "ORDERS.MB").string(), [&](pxdoc_t* doc, char* rec) {
        long id = 0;
        PX_get_data_long(doc, rec, 4, &id);
        out.push_back(std::to_string(id) + "|" + test::PxlibAlpha(doc, rec + 4, 20) + "|" + test::PxlibBlob(doc, rec + 24, 20));
    });
    return out;
}

struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
};

// Damage the records determine: after the repair the table is sound and reads as before.
const Case kRebuilt[] = {
    {"the primary index deleted", [](const fs::path& d) { fs::remove(d / "ORDERS.PX"); }},
    {"the primary index of another table", [](const fs::path& d) { fs::copy_file(d / "LINES.PX", d / "ORDERS.PX", fs::copy_options::overwrite_existing); }},
    {"a primary index entry's key changed",
     [](const fs::path& d) { Patch(d / "ORDERS.PX", [](Bytes& b) { b[RecordAt(b, 1, 1) + 3] ^= 0x07; }); }},
    {"the header counts one record more",
     [](const fs::path& d) { Patch(d / "ORDERS.DB", [](Bytes& b) { PutU32le(&b[6], GetU32le(&b[6]) + 1); }); }},
    {"a secondary index entry removed",
     [](const fs::path& d) {
         Patch(d / "ORDERS.X02", [](Bytes& b) {
             const std::size_t at = BlockAt(b, 1) + 4;
             PutU16le(&b[at], std::uint16_t(GetU16le(&b[at]) - GetU16le(&b[0])));
         });
     }},
    {"two records swapped in their block",
     [](const fs::path& d) {
         Patch(d / "ORDERS.DB", [](Bytes& b) {
             const std::size_t rs = GetU16le(&b[0]);
             std::swap_ranges(b.begin() + std::ptrdiff_t(RecordAt(b, 1, 3)), b.begin() + std::ptrdiff_t(RecordAt(b, 1, 3) + rs),
                              b.begin() + std::ptrdiff_t(RecordAt(b, 1, 4)));
         });
     }},
};

TEST(RepairTable, RebuildsWhatTheRecordsDetermine)
{
    TempDir clean("repair");
    WriteParadox(clean.path);
    const std::vector<std::string> before = Rows(clean.path, "ORDERS.DB");
    const std::vector<std::string> pxlibBefore = PxlibRows(clean.path);
    ASSERT_EQ(before.size(), std::size_t(kOrders));
    ASSERT_EQ(pxlibBefore.size(), std::size_t(kOrders));
    for (const Case& c : kRebuilt) {
        SCOPED_TRACE(c.name);
        TempDir dir("repair");
        WriteParadox(dir.path);
        c.damage(dir.path);
        const auto damaged = Files(dir.path);
        const std::string lines = test::ReadFile(dir.path / "LINES.DB");

        RepairOptions dry;
        dry.dryRun = true;
        RepairReport r = RepairTable(dir.path.string(), "ORDERS.DB", dry);
        EXPECT_EQ(r.outcome, RepairOutcome::WouldRepair) << r.failure;
        EXPECT_FALSE(r.mended.empty());
        EXPECT_TRUE(Files(dir.path) == damaged) << "a dry run wrote";

        RepairOptions options;
        options.backupDirectory = (dir.path / "backup").string();
        r = RepairTable(dir.path.string(), "ORDERS.DB", options);
        ASSERT_EQ(r.outcome, RepairOutcome::Repaired) << r.failure;
        EXPECT_EQ(r.records, std::uint64_t(kOrders));
        const TableReport after = CheckTable(std::make_shared<DirectorySource>(dir.path.string()), "ORDERS.DB");
        EXPECT_EQ(after.status, TableStatus::Ok) << Describe(after);
        // Record order is the key's whatever the damage did to it.
        std::vector<std::string> rows = Rows(dir.path, "ORDERS.DB");
        EXPECT_EQ(rows, before);
        EXPECT_EQ(PxlibRows(dir.path), pxlibBefore);
        // The backup holds the files as they were; the other table is untouched.
        for (const auto& [name, bytes] : damaged) {
            if (name.rfind("ORDERS.", 0) == 0) {
                EXPECT_TRUE(test::ReadFile(dir.path / "backup" / name) == bytes) << name;
            }
        }
        EXPECT_TRUE(test::ReadFile(dir.path / "LINES.DB") == lines);
        // The validity checks still belong to the table.
        const TableReport val = CheckTable(std::make_shared<DirectorySource>(dir.path.string()), "LINES.DB");
        EXPECT_EQ(val.status, TableStatus::Ok) << Describe(val);
        EXPECT_EQ(RepairTable(dir.path.string(), "ORDERS.DB", options).outcome, RepairOutcome::NothingToDo);
    }
}

// A cut block chain and a bent memo pointer lose records or values: refused, the table left as it
// was; --salvage carries what reads and lists the rest. A dependent without its master and a .VAL
// of another state are not the records' to mend: refused even when salvaging.
TEST(RepairTable, RefusesWhatWouldLoseRecordsUnlessSalvaging)
{
    struct Refusal {
        const char* name;
        const char* table;
        std::function<void(const fs::path&)> damage;
        bool salvageable;
        const char* leftOut;  // part of the first line a salvage lists
        std::size_t rowsAfter;
    };
    const Refusal cases[] = {
        {"the block chain cut after block 2", "ORDERS.DB",
         [](const fs::path& d) { Patch(d / "ORDERS.DB", [](Bytes& b) { PutU16le(&b[BlockAt(b, 2)], 0); }); }, true,
         "of the 200 records the header counts are not in the block chain", 84},
        {"a memo pointer bent", "ORDERS.DB",
         [](const fs::path& d) { Patch(d / "ORDERS.DB", [](Bytes& b) { b[RecordAt(b, 1, 2) + 4 + 20 + 10 + 1] ^= 0x40; }); },
         true, "record 3: field \"NOTE\" left blank", kOrders},
        {"a dependent without a master", "LINES.DB",
         [](const fs::path& d) { Patch(d / "LINES.DB", [](Bytes& b) { PutU32be(&b[RecordAt(b, 1, 4) + 4], 0x80000000u + 999); }); },
         false, "", 0},
        {"the .VAL of another state", "ORDERS.DB",
         [](const fs::path& d) { Patch(d / "ORDERS.VAL", [](Bytes& b) { b[0] ^= 0x55; }); }, false, "", 0},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("repair");
        WriteParadox(dir.path);
        c.damage(dir.path);
        const auto damaged = Files(dir.path);
        RepairOptions options;
        options.backupDirectory = (dir.path / "backup").string();
        RepairReport r = RepairTable(dir.path.string(), c.table, options);
        EXPECT_EQ(r.outcome, RepairOutcome::Refused) << r.failure;
        EXPECT_FALSE(r.refusals.empty());
        EXPECT_TRUE(Files(dir.path) == damaged) << "a refused repair wrote";
        EXPECT_FALSE(fs::exists(dir.path / "backup"));

        options.salvage = true;
        r = RepairTable(dir.path.string(), c.table, options);
        if (!c.salvageable) {
            EXPECT_EQ(r.outcome, RepairOutcome::Refused);
            EXPECT_TRUE(Files(dir.path) == damaged);
            continue;
        }
        ASSERT_EQ(r.outcome, RepairOutcome::Repaired) << r.failure;
        ASSERT_FALSE(r.leftOut.empty());
        EXPECT_NE(r.leftOut.front().find(c.leftOut), std::string::npos) << r.leftOut.front();
        const TableReport after = CheckTable(std::make_shared<DirectorySource>(dir.path.string()), c.table);
        EXPECT_EQ(after.status, TableStatus::Ok) << Describe(after);
        EXPECT_EQ(Rows(dir.path, c.table).size(), c.rowsAfter);
    }
}

TEST(RepairTable, RebuildsTheTagsOfADbaseProductionIndex)
{
    TempDir clean("repair");
    WriteDbase(clean.path);
    const std::vector<std::string> before = Rows(clean.path, "PEOPLE.DBF");
    const Case cases[] = {
        {"a name changed in the index only",
         [](const fs::path& d) {
             // The first NAME key of the index: the tag's leaf holds "person 380" and on.
             Patch(d / "PEOPLE.MDX", [](Bytes& b) {
                 const std::string key = "person 499";
                 auto at = std::search(b.begin(), b.end(), key.begin(), key.end());
                 ASSERT_NE(at, b.end());
                 at[7] = 'X';
             });
         }},
        {"the header counts records the file does not hold",
         [](const fs::path& d) { Patch(d / "PEOPLE.DBF", [](Bytes& b) { PutU32le(&b[4], 125); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("repair");
        WriteDbase(dir.path);
        c.damage(dir.path);
        ASSERT_NE(CheckTable(std::make_shared<DirectorySource>(dir.path.string()), "PEOPLE.DBF").status, TableStatus::Ok);
        RepairOptions options;
        options.backupDirectory = (dir.path / "backup").string();
        RepairReport r = RepairTable(dir.path.string(), "PEOPLE.DBF", options);
        ASSERT_EQ(r.outcome, RepairOutcome::Repaired) << r.failure;
        const TableReport after = CheckTable(std::make_shared<DirectorySource>(dir.path.string()), "PEOPLE.DBF");
        EXPECT_EQ(after.status, TableStatus::Ok) << Describe(after);
        EXPECT_EQ(Rows(dir.path, "PEOPLE.DBF"), before);
        if (test::Have("/usr/bin/python3 -c 'import dbfread'")) {
            EXPECT_EQ(test::Capture("/usr/bin/python3 -c 'import dbfread,sys; print(len(list(dbfread.DBF(sys.argv[1]))))' '" +
                                    (dir.path / "PEOPLE.DBF").string() + "'"),
                      "120\n");
        }
        if (test::Have("command -v index_dump")) {
            const std::string dump = test::Capture("index_dump '" + (dir.path / "PEOPLE.MDX").string() + "' NAME");
            EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 120);
            EXPECT_EQ(dump.find("perXon"), std::string::npos);
        }
    }
}

// A repair killed at any moment leaves the table as it was or repaired, never between: after the
// next open's recovery its files are the damaged ones byte for byte, or a sound table with every
// record.
TEST(RepairTable, AKillLeavesTheTableBeforeOrAfter)
{
    TempDir model("repair");
    TableData t;
    t.definition.format = TableFormat::Paradox7;
    t.definition.tableName = "BIG.DB";
    t.definition.fields = {{"ID", 'I', 0, 0}, {"TEXT", 'A', 60, 0}};
    t.definition.keyFields = 1;
    IndexSpec byText;
    byText.fields = {"TEXT"};
    t.definition.indexes = {byText};
    for (int i = 0; i < 30000; ++i) t.records.push_back({Value::integer(i), Value::string("row " + std::to_string(i * 7919 % 30011))});
    WriteTables(model.path.string(), {t});
    const std::vector<std::string> rows = Rows(model.path, "BIG.DB");
    fs::remove(model.path / "BIG.PX");
    const auto damaged = Files(model.path);

    // Killed after a delay, and (-1) the moment the change's journal is complete, before any file
    // moved: the next open must then finish the repair.
    int before = 0, after = 0;
    for (int delayMs : {-1, 0, 5, 20, 50, 100, 200, 400, 800, 1600}) {
        SCOPED_TRACE(delayMs);
        TempDir dir("repair");
        for (const auto& [name, bytes] : damaged) Save(dir.path / name, Bytes(bytes.begin(), bytes.end()));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (delayMs < 0) SetReplaceHookForTests([] { ::raise(SIGKILL); });
            RepairOptions options;
            options.backupDirectory = (dir.path / "backup").string();
            const RepairReport r = RepairTable(dir.path.string(), "BIG.DB", options);
            ::_exit(r.outcome == RepairOutcome::Repaired ? 0 : 1);
        }
        if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        if (delayMs >= 0) ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        RecoverInterruptedChange(dir.path.string(), "BIG.DB");
        // Nothing of the change is left beside the table but the backup.
        for (const auto& e : fs::directory_iterator(dir.path)) {
            const std::string name = e.path().filename();
            EXPECT_TRUE(name == "backup" || name.rfind("BIG.", 0) == 0) << name;
        }
        if (Files(dir.path) == damaged) {
            EXPECT_NE(delayMs, -1) << "a complete journal was not carried out";
            ++before;
            continue;
        }
        ++after;
        const TableReport r = CheckTable(std::make_shared<DirectorySource>(dir.path.string()), "BIG.DB");
        EXPECT_EQ(r.status, TableStatus::Ok) << Describe(r);
        EXPECT_TRUE(Rows(dir.path, "BIG.DB") == rows);
    }
    EXPECT_GT(before + after, 0);
    std::printf("kill test: %d runs left the table as it was, %d repaired\n", before, after);
}

}  // namespace
}  // namespace orvanta::engine::check
