// Tables in use by the programs that own them: every write (a post from the grid, a cascade into
// the other table of a link, a sync) refuses while the Paradox engine's lock files lie beside the
// table, or while another process holds a record or table lock in a .DBF, and writes nothing; the
// same change goes through once the program is gone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/access/table.h"
#include "engine/base/engine_error.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/cli/process.h"
#include "tests/support/temp_dir.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

using orvanta::test::TempDir;

// CUSTOMER (NO, NAME) is the master of ORDERS (ONO, CUSTNO) through CUSTNO -> NO, and a new
// customer number reaches the orders. Customers 1 and 2; orders 100 and 101 of customer 1.
// `nameWidth`: the width of NAME (a database whose CUSTOMER is to be synchronised differs in it).
void WriteLinked(const fs::path& dir, bool paradox, int nameWidth = 12)
{
    fs::create_directories(dir);
    const std::string ext = paradox ? ".DB" : ".DBF";
    TableData customer, orders;
    customer.definition.format = orders.definition.format = paradox ? TableFormat::Paradox7 : TableFormat::DBase7;
    customer.definition.tableName = "CUSTOMER" + ext;
    orders.definition.tableName = "ORDERS" + ext;
    customer.definition.fields = {{"NO", 'I', 4, 0}, {"NAME", paradox ? 'A' : 'C', nameWidth, 0}};
    orders.definition.fields = {{"ONO", 'I', 4, 0}, {"CUSTNO", 'I', 4, 0}};
    if (paradox) customer.definition.keyFields = orders.definition.keyFields = 1;
    RefIntSpec link;
    link.name = "CustOrders";
    link.masterTable = customer.definition.tableName;
    link.childFields = {"CUSTNO"};
    link.masterFields = {"NO"};
    link.cascadeUpdate = true;
    orders.definition.refInts = {link};
    customer.records = {{Value::integer(1), Value::string("Abel")}, {Value::integer(2), Value::string("Baker")}};
    orders.records = {{Value::integer(100), Value::integer(1)}, {Value::integer(101), Value::integer(1)}};
    WriteTables(dir.string(), {customer, orders});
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

std::string Refusal(const std::function<void()>& change)
{
    try {
        change();
    } catch (const EngineError& e) {
        return e.what();
    }
    return {};
}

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
