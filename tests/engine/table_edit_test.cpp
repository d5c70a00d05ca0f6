// Changing records through the engine: the change reaches the table and its indexes, refused
// changes leave every file as it was, and an interrupted change is completed or discarded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "engine/base/engine_error.h"
#include "engine/storage/pager.h"
#include "engine/access/session.h"
#include "engine/access/table.h"
#include "engine/model/table_definition.h"
#include "engine/access/table_edit.h"
#include "engine/opener/table_opener.h"
#include "tests/support/temp_dir.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

using orvanta::test::TempDir;

std::vector<std::string> Column(Table& t, std::size_t field)
{
    std::vector<std::string> out;
    for (t.first(); !t.eof(); t.next()) out.push_back(t.fieldText(field));
    return out;
}

// Keys of a tag in index order, as Perl XBase's index_dump lists them (empty when not installed).
std::vector<std::string> IndexDumpKeys(const fs::path& mdx, const std::string& tag)
{
    if (::access("/usr/bin/index_dump", X_OK) != 0) return {};
    std::string cmd = "/usr/bin/index_dump '" + mdx.string() + "' " + tag + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::vector<std::string> keys;
    char line[512];
    while (p && std::fgets(line, sizeof line, p)) {
        std::string l(line);
        auto tab = l.find_first_of("\t ");
        keys.push_back(l.substr(0, tab));
    }
    if (p) ::pclose(p);
    return keys;
}

TableData Customers(TableFormat format)
{
    TableData t;
    t.definition.format = format;
    t.definition.tableName = "CUST.DBF";
    t.definition.fields = {{"CODE", 'C', 6, 0}, {"QTY", 'N', 8, 2}, {"SINCE", 'D', 8, 0}, {"NOTE", 'M', 10, 0}};
    IndexSpec code;
    code.name = "CODE";
    code.fields = {"CODE"};
    code.unique = true;
    t.definition.indexes = {code};
    t.records = {
        {Value::string("C"), Value::decimal("1.50"), Value::date(DayNumber(2020, 1, 2)), Value::string("first")},
        {Value::string("A"), Value::decimal("2.00"), Value::null(), Value::null()},
        {Value::string("B"), Value::decimal("3.25"), Value::date(DayNumber(2021, 5, 6)), Value::string("third")},
    };
    return t;
}

class TableEdit : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteTables(dir.path.string(), {Customers(TableFormat::DBase4)});
        db.setDriverName("STANDARD");
        db.setParams({"PATH=" + dir.path.string()});
        table.setDatabaseName("EDITDB");
        table.setTableName("CUST.DBF");
        table.open();
        ASSERT_EQ(table.editRefusal(), "");
    }
    Record Row(std::uint64_t r) { return table.file().readRow(r); }

    TempDir dir;
    Database db{"EDITDB"};
    Table table;
};

}  // namespace

TEST_F(TableEdit, ChangesReachTheTableItsMemosAndItsIndex)
{
    Record r = Row(1);
    r[0] = Value::string("Z");
    r[3] = Value::string("a new memo");
    table.updateRow(1, r);
    table.insertRow({Value::string("D"), Value::decimal("9.00"), Value::null(), Value::null()});
    table.deleteRow(0);

    EXPECT_EQ(Column(table, 0), (std::vector<std::string>{"Z", "B", "D"}));
    EXPECT_EQ(Column(table, 3), (std::vector<std::string>{"a new memo", "third", ""}));
    auto keys = IndexDumpKeys(dir.path / "CUST.mdx", "CODE");
    if (!keys.empty()) {
        EXPECT_EQ(keys, (std::vector<std::string>{"B", "D", "Z"}));
    }
    // Nothing of the change is left lying about.
    for (const auto& e : fs::directory_iterator(dir.path))
        EXPECT_EQ(e.path().filename().string().find("orvanta"), std::string::npos) << e.path();
}

// (A key its unique tag already holds is no refusal for dBASE: the tag lists the first record of
// each key, and the table keeps the others.)
TEST_F(TableEdit, RefusedChangesLeaveEveryFileAsItWas)
{
    auto before = orvanta::test::DirectoryBytes(dir.path);
    Record tooLong = Row(0);
    tooLong[0] = Value::string("SEVENCH");
    try {
        table.updateRow(0, tooLong);
        ADD_FAILURE() << "a value wider than its field accepted";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Invalid);
        EXPECT_NE(std::string(e.what()).find("does not fit"), std::string::npos) << e.what();
    }
    EXPECT_THROW(table.deleteRow(7), EngineError);
    EXPECT_EQ(orvanta::test::DirectoryBytes(dir.path), before);
}

TEST(TableEditRules, ValidityChecksAreEnforcedOnPost)
{
    TempDir dir;
    TableData t;
    t.definition.format = TableFormat::DBase7;
    t.definition.tableName = "ITEMS.DBF";
    t.definition.fields = {{"NAME", 'C', 10, 0}, {"QTY", 'I', 4, 0}};
    CheckSpec qty;
    qty.field = "QTY";
    qty.minimum = Value::integer(0);
    qty.maximum = Value::integer(100);
    CheckSpec name;
    name.field = "NAME";
    name.required = true;
    t.definition.checks = {qty, name};
    t.records = {{Value::string("bolt"), Value::integer(5)}};
    WriteTables(dir.path.string(), {t});
    Database db("RULESDB");
    db.setDriverName("STANDARD");
    db.setParams({"PATH=" + dir.path.string()});
    Table table;
    table.setDatabaseName("RULESDB");
    table.setTableName("items.dbf");
    table.open();
    auto before = orvanta::test::DirectoryBytes(dir.path);
    struct Case { Record rec; const char* message; } cases[] = {
        {{Value::string("nut"), Value::integer(-1)}, "Field 'QTY' must be at least 0"},
        {{Value::string("nut"), Value::integer(101)}, "Field 'QTY' must be at most 100"},
        {{Value::null(), Value::integer(1)}, "Field 'NAME' requires a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            table.insertRow(c.rec);
            ADD_FAILURE() << "accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Invalid);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(orvanta::test::DirectoryBytes(dir.path), before);
    table.insertRow({Value::string("nut"), Value::integer(100)});
    EXPECT_EQ(table.recordCount(), 2u);
    EXPECT_EQ(table.cursorProperties().validityChecks, 2u);  // the properties survive the change
}

TEST(TableEditRecovery, CompleteJournalRollsForwardAndAPartialOneIsDiscarded)
{
    TempDir dir;
    WriteTables(dir.path.string(), {Customers(TableFormat::DBase4)});
    auto original = orvanta::test::DirectoryBytes(dir.path);

    // A staging folder without a journal: the crash came before the swap began.
    fs::create_directory(dir.path / ".orvanta-stage-CUST.DBF");
    std::ofstream(dir.path / ".orvanta-stage-CUST.DBF" / "CUST.DBF") << "half written";
    RecoverInterruptedChange(dir.path.string(), "CUST.DBF");
    EXPECT_EQ(orvanta::test::DirectoryBytes(dir.path), original);

    // A complete journal with one file moved and one still staged: the swap is finished.
    fs::create_directory(dir.path / ".orvanta-stage-CUST.DBF");
    std::ofstream(dir.path / ".orvanta-stage-CUST.DBF" / "CUST.DBT") << "new memo file";
    std::ofstream(dir.path / "CUST.DBF.ojn") << "ORVANTA-JOURNAL 1\nMOVE CUST.DBF\nMOVE CUST.DBT\nEND\n";
    RecoverInterruptedChange(dir.path.string(), "CUST.DBF");
    auto after = orvanta::test::DirectoryBytes(dir.path);
    EXPECT_EQ(after["CUST.DBT"], "new memo file");
    EXPECT_EQ(after["CUST.DBF"], original["CUST.DBF"]);
    EXPECT_EQ(after.count("CUST.DBF.ojn"), 0u);
    EXPECT_FALSE(fs::exists(dir.path / ".orvanta-stage-CUST.DBF"));
}

// What opening a table mended after a crash is told once, to the table it concerns, whichever
// table's opening did the mending: a change undone from its page journal, a swap completed.
TEST(TableEditRecovery, WhatAnOpenMendedIsReportedOnce)
{
    TempDir dir;
    TableData other = Customers(TableFormat::DBase4);
    other.definition.tableName = "OTHER.DBF";
    WriteTables(dir.path.string(), {Customers(TableFormat::DBase4), other});
    const auto original = orvanta::test::DirectoryBytes(dir.path);
    auto open = [&](const char* name) {
        auto t = std::make_unique<Table>();
        t->setDatabaseName(dir.path.string());
        t->setTableName(name);
        t->open();
        return t;
    };
    // A change killed while it overwrites the table's pages.
    pid_t pid = ::fork();
    if (pid == 0) {
        SetPagerStepHookForTests([](int step) {
            if (step == 2) ::_exit(0);
        });
        auto t = open("CUST.DBF");
        t->updateRow(0, {Value::string("Z"), Value::decimal("9.00"), Value::null(), Value::null()});
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the change was not cut short";
    ASSERT_TRUE(fs::exists(dir.path / "CUST.ojr"));
    EXPECT_TRUE(open("OTHER.DBF")->takeRecoveryNotices().empty());  // this open played it back
    EXPECT_EQ(orvanta::test::DirectoryBytes(dir.path), original);
    auto cust = open("cust.dbf");
    EXPECT_EQ(cust->takeRecoveryNotices(),
              std::vector<std::string>({"An interrupted change to CUST.DBF was rolled back when the table was opened"}));
    EXPECT_TRUE(cust->takeRecoveryNotices().empty());
    EXPECT_TRUE(open("CUST.DBF")->takeRecoveryNotices().empty());

    // A swap whose journal is complete is carried out.
    fs::create_directory(dir.path / ".orvanta-stage-CUST.DBF");
    std::ofstream(dir.path / ".orvanta-stage-CUST.DBF" / "CUST.DBT") << "new memo file";
    std::ofstream(dir.path / "CUST.DBF.ojn") << "ORVANTA-JOURNAL 1\nMOVE CUST.DBT\nEND\n";
    EXPECT_EQ(open("CUST.DBF")->takeRecoveryNotices(),
              std::vector<std::string>({"An interrupted change to CUST.DBF was completed when the table was opened"}));
    // One that never got its journal was not made: nothing to tell.
    fs::create_directory(dir.path / ".orvanta-stage-CUST.DBF");
    std::ofstream(dir.path / ".orvanta-stage-CUST.DBF" / "CUST.DBF") << "half written";
    EXPECT_TRUE(open("CUST.DBF")->takeRecoveryNotices().empty());
}

TEST(TableEditRecovery, AChangeStillRunningInAnotherProcessIsLeftAlone)
{
    TempDir dir;
    WriteTables(dir.path.string(), {Customers(TableFormat::DBase4)});
    // The writer's lock (another open file description counts as another process) while it is
    // still staging: a torn journal, a half-written journal and a staging folder.
    int fd = ::open((dir.path / "CUST.DBF").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(TryLockFile(fd));
    fs::create_directory(dir.path / ".orvanta-stage-CUST.DBF");
    std::ofstream(dir.path / ".orvanta-stage-CUST.DBF" / "CUST.DBF") << "being written";
    std::ofstream(dir.path / "CUST.DBF.ojn.tmp") << "ORVANTA-JOURNAL 1\nMOVE CUST.DBF\n";
    std::ofstream(dir.path / "CUST.DBF.ojn") << "ORVANTA-JOURNAL 1\nMOVE CUST.DBF\n";
    const auto during = orvanta::test::DirectoryBytes(dir.path);
    RecoverInterruptedChange(dir.path.string(), "CUST.DBF");
    EXPECT_EQ(orvanta::test::DirectoryBytes(dir.path), during);
    EXPECT_TRUE(fs::exists(dir.path / ".orvanta-stage-CUST.DBF" / "CUST.DBF"));
    ::close(fd);  // the writer died: its torn journal and staging go
    RecoverInterruptedChange(dir.path.string(), "CUST.DBF");
    EXPECT_FALSE(fs::exists(dir.path / ".orvanta-stage-CUST.DBF"));
    EXPECT_FALSE(fs::exists(dir.path / "CUST.DBF.ojn"));
    EXPECT_FALSE(fs::exists(dir.path / "CUST.DBF.ojn.tmp"));
}

TEST(TableEditRefusal, ReadOnlyFilesAndUnchangeableKindsAreNamed)
{
    TempDir dir;
    WriteTables(dir.path.string(), {Customers(TableFormat::DBase4)});
    Database db("ROZ");
    db.setDriverName("STANDARD");
    db.setParams({"PATH=" + dir.path.string()});
    Table table;
    table.setDatabaseName("ROZ");
    table.setTableName("CUST.DBF");
    // A file or folder without write permission is read-only for every user, root included, and
    // a change refused for it writes nothing.
    struct Case {
        const char* path;  // in the directory; "" for the directory itself
        mode_t mode;
        const char* refusal;
    } cases[] = {
        {"CUST.DBF", 0444, "the table file has no write permission"},
        {"", 0555, "its directory has no write permission"},
        {"CUST.MDX", 0444, ""},  // a companion: the change's own check names it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.mode));
        const fs::path target = dir.path / c.path;
        struct stat st{};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        ::chmod(target.c_str(), c.mode);
        const auto before = orvanta::test::DirectoryBytes(dir.path);
        table.open();
        const std::string why = table.editRefusal();
        if (*c.refusal) EXPECT_EQ(why, c.refusal);
        else EXPECT_EQ(why, "Table is read-only (CUST.MDX has no write permission): " + target.string());
        try {
            table.postUpdate(0, table.file().readRow(0), {Value::string("Z"), Value::decimal("9.00"), Value::null(), Value::null()});
            ADD_FAILURE() << "written";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::ReadOnly) << e.what();
        }
        table.close();
        ::chmod(target.c_str(), st.st_mode & 07777);
        EXPECT_EQ(orvanta::test::DirectoryBytes(dir.path), before);
    }
}
