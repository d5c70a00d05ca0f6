// Tables in use by the programs that own them: every write (a post from the grid, a cascade into
// the other table of a link, a sync) refuses while the Paradox engine's lock files lie beside the
// table, or while another process holds a record or table lock in a .DBF, and writes nothing; the
// same change goes through once the program is gone. A table another program writes while it is
// read is read again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/access/table.h"
#include "engine/base/engine_error.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "engine/storage/file_source.h"
#include "engine/storage/file_swap.h"
#include "engine/storage/files_stamp.h"
#include "engine/storage/pager.h"
#include "engine/sync/table_apply.h"
#include "engine/sync/table_plan.h"
#include "tests/cli/process.h"
#include "tests/support/linked_tables.h"
#include "tests/support/refusal.h"
#include "tests/support/temp_dir.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

using orvanta::test::TempDir;

// The linked pair (tests/support/linked_tables.h) where a new customer number reaches the orders.
void WriteLinked(const fs::path& dir, bool paradox, int nameWidth = 12)
{
    orvanta::test::WriteCustomersAndOrders(dir, paradox, true, false, nameWidth);
}

// A database B to change and a database A whose CUSTOMER has a wider NAME (what a sync of
// CUSTOMER from A into B changes).
struct Databases {
    TempDir root{"orvanta-in-use"};
    fs::path a = root.path / "A", b = root.path / "B";
    explicit Databases(bool paradox)
    {
        WriteLinked(a, paradox, 20);
        WriteLinked(b, paradox);
    }
};

// One change to B: empty when it was made, else why it was refused.
struct Change {
    const char* name;
    std::function<std::string(const Databases&, const std::string& ext)> run;
};

using orvanta::test::Refusal;

std::string PostToCustomer(const fs::path& dir, const std::string& ext,
                           const std::function<void(Table&, const Record& abel, const Record& baker)>& post)
{
    Table customer;
    customer.setDatabaseName(dir.string());
    customer.setTableName("CUSTOMER" + ext);
    customer.open();
    const Record abel = customer.file().readRow(0), baker = customer.file().readRow(1);
    return Refusal([&] { post(customer, abel, baker); });
}

// What the sync command says of the table, and how it ends.
std::string SyncCustomer(const Databases& d, const std::string& ext)
{
    const std::string table = "CUSTOMER" + ext;
    auto r = orvanta::testing::RunProcess(
        ORVANTA_CLI, {"sync", "--backup", (d.root.path / "backup").string(), d.a.string(), d.b.string(), table},
        {{"ORVANTA_ENGINE_CONFIG", "/nonexistent"}});
    if (r.exitCode == 0) return {};
    // "<table>: refused (<why>)" on a line of its own.
    const std::string head = table + ": refused (";
    const auto at = r.out.find(head);
    if (at == std::string::npos) return "exit " + std::to_string(r.exitCode) + ": " + r.out + r.err;
    const auto end = r.out.find(")\n", at);
    return "exit " + std::to_string(r.exitCode) + ": " + r.out.substr(at + head.size(), end - at - head.size());
}

const std::vector<Change>& Changes()
{
    static const std::vector<Change> changes = {
        {"grid post: a changed record", [](const Databases& d, const std::string& ext) {
             return PostToCustomer(d.b, ext, [](Table& t, const Record&, const Record& baker) {
                 Record renamed = baker;
                 renamed[1] = Value::string("Becker");
                 t.postUpdate(1, baker, renamed);
             });
         }},
        {"grid post: a new record", [](const Databases& d, const std::string& ext) {
             return PostToCustomer(d.b, ext, [](Table& t, const Record&, const Record&) {
                 t.postInsert({Value::integer(3), Value::string("Cole")});
             });
         }},
        {"grid post: a deleted record", [](const Databases& d, const std::string& ext) {
             return PostToCustomer(d.b, ext, [](Table& t, const Record&, const Record& baker) { t.postDelete(1, baker); });
         }},
        {"cascade into ORDERS", [](const Databases& d, const std::string& ext) {
             return PostToCustomer(d.b, ext, [](Table& t, const Record& abel, const Record&) {
                 Record renumbered = abel;
                 renumbered[0] = Value::integer(7);
                 t.postUpdate(0, abel, renumbered);
             });
         }},
        {"sync", [](const Databases& d, const std::string& ext) { return SyncCustomer(d, ext); }},
    };
    return changes;
}

std::string InUseMessage(const std::string& table, const std::string& lockFile, const fs::path& dir)
{
    return table + " is in use by a program of the Paradox engine (lock file " + lockFile + " in " + dir.string() +
           "). Close the programs that use this database and try again; if none is running, the lock files were "
           "left by a crash and can be deleted.";
}

}  // namespace

// Each lock file of the Paradox engine, in any letter case, refuses every change with the message
// that names the table, the lock file and the directory; the lock file itself stays as it was.
// Without it the same change goes through.
TEST(InUse, ParadoxLockFilesRefuseEveryWrite)
{
    struct LockCase {
        const char* lockFile;
        const char* refusedTable;  // the table the refusal names
        bool onlyCascade;          // the lock file of the other table: only a cascade reaches it
    };
    const LockCase lockCases[] = {
        {"PDOXUSRS.LCK", "CUSTOMER.DB", false}, {"pdoxusrs.lck", "CUSTOMER.DB", false},
        {"PARADOX.LCK", "CUSTOMER.DB", false},  {"Paradox.Lck", "CUSTOMER.DB", false},
        {"CUSTOMER.LCK", "CUSTOMER.DB", false}, {"customer.lck", "CUSTOMER.DB", false},
        {"ORDERS.LCK", "ORDERS.DB", true},      {"orders.lck", "ORDERS.DB", true},
    };
    for (const LockCase& l : lockCases) {
        for (const Change& c : Changes()) {
            const bool cascade = std::string(c.name).rfind("cascade", 0) == 0;
            if (l.onlyCascade && !cascade) continue;
            SCOPED_TRACE(std::string(l.lockFile) + ", " + c.name);
            Databases d(true);
            // A lock file as the engine leaves it: bytes of its own, which must stay as they are.
            std::ofstream(d.b / l.lockFile, std::ios::binary) << std::string("\x01\x00\x02PDOX", 7);
            const auto before = orvanta::test::DirectoryBytes(d.b);
            std::string expected = InUseMessage(l.refusedTable, l.lockFile, d.b);
            if (std::string(c.name) == "sync") expected = "exit 2: B's table cannot be changed: " + expected;
            EXPECT_EQ(c.run(d, ".DB"), expected);
            EXPECT_TRUE(orvanta::test::DirectoryBytes(d.b) == before) << "a refused change wrote";

            fs::remove(d.b / l.lockFile);
            EXPECT_EQ(c.run(d, ".DB"), "") << "refused without the lock file";
        }
    }
}

// A record or table lock another process holds in a .DBF (as a file server passes on those of
// the programs on the workstations) refuses every change of that table at once, whatever
// region the program's engine locks; once it lets go, the change goes through.
TEST(InUse, AnotherProgramsLocksInADbfRefuseEveryWrite)
{
    struct Region {
        const char* name;
        std::uint64_t start, length;
    };
    // Record n's lock byte: dBASE IV and later count down from 0xEFFFFFFF, Clipper up from
    // 1,000,000,000, where a Clipper table lock covers the next 1,000,000,000 bytes, and FoxPro
    // down from 0x7FFFFFFE. None of them lies in the file's bytes, so readers are never blocked.
    const Region regions[] = {
        {"dBASE record 1", 0xEFFFFFFFull - 1, 1},
        {"dBASE record 2", 0xEFFFFFFFull - 2, 1},
        {"Clipper record 1", 1000000000ull + 1, 1},
        {"Clipper table lock", 1000000000ull + 1, 1000000000ull},
        {"FoxPro record 2", 0x7FFFFFFEull - 2, 1},
    };
    for (const Region& region : regions) {
        for (const Change& c : Changes()) {
            const bool cascade = std::string(c.name).rfind("cascade", 0) == 0;
            SCOPED_TRACE(std::string(region.name) + ", " + c.name);
            Databases d(false);
            const fs::path locked = d.b / (cascade ? "ORDERS.DBF" : "CUSTOMER.DBF");
            const auto before = orvanta::test::DirectoryBytes(d.b);

            // The other program: a process of its own holding the lock until told to go.
            int ready[2], release[2];
            ASSERT_EQ(::pipe(ready), 0);
            ASSERT_EQ(::pipe(release), 0);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(ready[0]);
                ::close(release[1]);
                const int fd = ::open(locked.c_str(), O_RDWR);
                struct flock fl{};
                fl.l_type = F_WRLCK;
                fl.l_whence = SEEK_SET;
                fl.l_start = static_cast<off_t>(region.start);
                fl.l_len = static_cast<off_t>(region.length);
                const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
                (void)!::write(ready[1], &ok, 1);
                char buf;
                (void)!::read(release[0], &buf, 1);  // returns when the test closes its end
                ::_exit(0);
            }
            ::close(ready[1]);
            ::close(release[0]);
            char ok = 0;
            (void)!::read(ready[0], &ok, 1);
            ::close(ready[0]);
            EXPECT_EQ(ok, 'y') << "the other program could not take its lock";

            const std::string why = c.run(d, ".DBF");
            if (std::string(c.name) == "sync")
                EXPECT_EQ(why, "exit 2: B's table cannot be changed: another program is using it");
            else
                EXPECT_EQ(why, "Table is in use (another program is using it): " + locked.string());
            EXPECT_TRUE(orvanta::test::DirectoryBytes(d.b) == before) << "a refused change wrote";

            ::close(release[1]);
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_EQ(c.run(d, ".DBF"), "") << "refused after the other program let go";
        }
    }
}

namespace {

// The directory's files as the engine reads them, with a hook called at the first touch of each
// file in each read of the table (the opener's refresh() starts the next read): another
// program's writes land exactly there, in the middle of a read.
class WatchedSource : public FileSource {
public:
    WatchedSource(const fs::path& dir, std::function<void(const std::string& name, int read)> hook)
        : inner_(std::make_shared<DirectorySource>(dir.string())), hook_(std::move(hook))
    {
    }
    std::vector<std::string> names() const override { return inner_->names(); }
    std::uint64_t size(const std::string& name) const override
    {
        touch(name);
        return inner_->size(name);
    }
    Bytes read(const std::string& name, std::uint64_t offset, std::size_t length) const override
    {
        touch(name);
        return inner_->read(name, offset, length);
    }
    std::string pathOf(const std::string& name) const override { return inner_->pathOf(name); }
    std::string directory() const override { return inner_->directory(); }
    void refresh() const override
    {
        inner_->refresh();
        ++read_;
        touched_.clear();
    }
    int reads() const { return read_; }

private:
    void touch(const std::string& name) const
    {
        if (touched_.insert(name).second) hook_(name, read_);
    }
    std::shared_ptr<DirectorySource> inner_;
    std::function<void(const std::string&, int)> hook_;
    mutable int read_ = 1;
    mutable std::set<std::string> touched_;
};

// ORDERS.DB keyed on ONO, with CUSTNO, and with `extra` a third field.
void WriteOrders(const fs::path& dir, bool extra)
{
    TableData orders;
    orders.definition.format = TableFormat::Paradox7;
    orders.definition.tableName = "ORDERS.DB";
    orders.definition.fields = {{"ONO", 'I', 4, 0}, {"CUSTNO", 'I', 4, 0}};
    if (extra) orders.definition.fields.push_back({"NOTE", 'A', 30, 0});
    orders.definition.keyFields = 1;
    for (int i = 0; i < 200; ++i) {
        Record r{Value::integer(i), Value::integer(i % 7)};
        if (extra) r.push_back(Value::string("note " + std::to_string(i)));
        orders.records.push_back(r);
    }
    WriteTables(dir.string(), {orders});
}

}  // namespace

// Another program rewrites the table (new files renamed over the old, as a restructure does)
// after its header was read and before its primary index is: the files the read began with and
// those it ended with are of two tables. The read is made again and gives the new table whole,
// neither called damaged nor read-only for an index that "does not match".
TEST(InUse, ATableRewrittenWhileItIsReadIsReadAgain)
{
    TempDir root("orvanta-in-use");
    const fs::path dir = root.path / "DB", next = root.path / "NEXT";
    WriteOrders(dir, false);
    WriteOrders(next, true);
    auto source = std::make_shared<WatchedSource>(dir, [&](const std::string& name, int read) {
        if (read != 1 || name != "ORDERS.PX") return;
        for (const char* f : {"ORDERS.DB", "ORDERS.PX"}) fs::rename(next / f, dir / f);
    });
    std::unique_ptr<TableFile> file = OpenTableFile(source, "ORDERS.DB");
    EXPECT_EQ(source->reads(), 2);
    EXPECT_EQ(file->schema().fields.size(), 3u);
    EXPECT_EQ(file->schema().readOnlyReason, "");
    EXPECT_EQ(file->rowCount(), 200u);
    EXPECT_EQ(file->readRow(199)[2], Value::string("note 199"));
}

// A table that changes at every read is read a few times and then called damaged, saying that it
// kept changing; one that is damaged and stays so is called damaged at once, as before.
TEST(InUse, ATableThatKeepsChangingIsDamagedSayingSo)
{
    for (const bool keepsChanging : {true, false}) {
        SCOPED_TRACE(keepsChanging ? "keeps changing" : "damaged once");
        TempDir root("orvanta-in-use");
        const fs::path dir = root.path / "DB";
        WriteOrders(dir, false);
        const std::string table = (dir / "ORDERS.DB").string();
        // The writer cuts the table file inside its header: a different length at each read.
        auto source = std::make_shared<WatchedSource>(dir, [&](const std::string& name, int read) {
            if (name != "ORDERS.DB" || (!keepsChanging && read > 1)) return;
            fs::resize_file(table, 100 + read);
        });
        std::string why;
        try {
            OpenTableFile(source, "ORDERS.DB");
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Damaged);
            why = e.what();
        }
        const std::string damage = "past the end of the file): " + table;
        EXPECT_NE(why.find(damage), std::string::npos) << why;
        const std::string ending = keepsChanging ? damage + " (the table kept changing while it was read)" : damage;
        EXPECT_TRUE(why.ends_with(ending)) << why;
        EXPECT_EQ(source->reads(), keepsChanging ? kReadAttempts : 2) << "read again while it changed, not more";
    }
}

namespace {

// PEOPLE with a key (Paradox), an index over NAME (a .Xnn/.Ynn pair; a .MDX tag), a memo (.MB;
// .DBT) and a check on AGE (.VAL): a table with every companion a change may write.
void WritePeople(const fs::path& dir, bool paradox, int nameWidth = 12)
{
    fs::create_directories(dir);
    TableData people;
    people.definition.format = paradox ? TableFormat::Paradox7 : TableFormat::DBase4;
    people.definition.tableName = paradox ? "PEOPLE.DB" : "PEOPLE.DBF";
    people.definition.fields = {{"ID", paradox ? 'I' : 'N', paradox ? 4 : 6, 0},
                                {"NAME", paradox ? 'A' : 'C', nameWidth, 0},
                                {"AGE", paradox ? 'S' : 'N', paradox ? 2 : 3, 0},
                                {"NOTES", 'M', 10, 0}};
    if (paradox) people.definition.keyFields = 1;
    IndexSpec byName;
    byName.name = paradox ? "" : "NAME";
    byName.fields = {"NAME"};
    people.definition.indexes = {byName};
    if (paradox) {
        CheckSpec age;
        age.field = "AGE";
        age.minimum = Value::integer(0);
        people.definition.checks = {age};
    }
    const auto id = [&](int n) { return paradox ? Value::integer(n) : Value::decimal(std::to_string(n)); };
    for (int i = 1; i <= 50; ++i)
        people.records.push_back({id(i), Value::string("name " + std::to_string(i)), id(20 + i % 40),
                                  Value::string("notes of " + std::to_string(i))});
    WriteTables(dir.string(), {people});
}

// Which of `names` in `dir` another process can lock (a byte of each, for writing) right now.
std::set<std::string> LockableByAnotherProcess(const std::string& dir, const std::vector<std::string>& names)
{
    int out[2];
    if (::pipe(out) != 0) return {"(no pipe)"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        for (const auto& n : names) {
            const int fd = ::open((dir + "/" + n).c_str(), O_RDWR);
            struct flock fl{};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_len = 1;
            if (fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0) (void)!::write(out[1], (n + "\n").data(), n.size() + 1);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    std::set<std::string> lockable;
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lockable.insert(text.substr(at, nl - at));
    return lockable;
}

// What a hook sees of the table's files while the change is under way.
struct Watch {
    std::string dir;
    std::vector<std::string> files;  // the table's files before the change
    std::set<std::string> lockable;  // any of them another process could lock at any look
    int looks = 0;
    void look()
    {
        ++looks;
        for (const auto& n : LockableByAnotherProcess(dir, files)) lockable.insert(n);
    }
};
Watch* g_watch = nullptr;

}  // namespace

// A change holds every file it writes locked whole, from before its journal is written until the
// journal is gone: another process that locks records or tables (as a file server does for the
// programs on the workstations) cannot lock any of them in between. Looked at when the journal
// is complete and when the pages are written (a change in place), and when the journal is
// complete before the new files move in (a sync, which replaces them).
TEST(InUse, AChangeHoldsEveryFileItWritesLockedUntilItIsOver)
{
    SetPagerStepHookForTests(+[](int step) {
        if (g_watch && (step == 1 || step == 3)) g_watch->look();
    });
    SetReplaceHookForTests(+[] {
        if (g_watch) g_watch->look();
    });
    for (const bool paradox : {true, false}) {
        for (const bool sync : {false, true}) {
            SCOPED_TRACE(std::string(paradox ? "Paradox" : "dBASE") + (sync ? " sync" : " post"));
            TempDir root("orvanta-in-use");
            const fs::path a = root.path / "A", b = root.path / "B";
            WritePeople(b, paradox);
            WritePeople(a, paradox, 20);
            const std::string table = paradox ? "PEOPLE.DB" : "PEOPLE.DBF";
            Watch watch;
            watch.dir = b.string();
            for (const auto& e : fs::directory_iterator(b)) watch.files.push_back(e.path().filename().string());
            const auto before = orvanta::test::DirectoryBytes(b);
            g_watch = &watch;
            if (sync) {
                ApplyTableSync(b.string(), PlanTableSyncOf(a.string(), table, b.string(), table));
            } else {
                Table t;
                t.setDatabaseName(b.string());
                t.setTableName(table);
                t.open();
                const Record read = t.file().readRow(0);
                Record changed = read;
                changed[1] = Value::string("a new name");   // the index too
                changed[3] = Value::string("a longer note than the one it replaces, in blocks of its own");
                t.postUpdate(0, read, changed);
            }
            g_watch = nullptr;
            EXPECT_EQ(watch.looks, sync ? 1 : 2);
            const auto after = orvanta::test::DirectoryBytes(b);
            std::set<std::string> written;
            for (const auto& [name, bytes] : before)
                if (!after.count(name) || after.at(name) != bytes) written.insert(name);
            // The table and its index at least (a sync keeps a memo file whose memos stay).
            EXPECT_GE(written.size(), 2u);
            for (const auto& name : written) EXPECT_EQ(watch.lockable.count(name), 0u) << name << " was not locked";
        }
    }
    SetPagerStepHookForTests(nullptr);
    SetReplaceHookForTests(nullptr);
}
