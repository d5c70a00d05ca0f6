// A sync killed at any moment leaves B's table entirely as it was or entirely synchronised: an
// orvanta-cli sync is killed at random moments of its run (ORVANTA_SYNC_KILLS sets how many; a
// few by default), and a sync is stopped right after its journal is complete. After each, opening
// the table (which completes or discards the interrupted change) finds either B's files byte for
// byte as before, or the records of a finished sync in A's structure; nothing of the change is
// left lying about. The same for a sync that adds a referential integrity link: the dependent's
// files and the master's .VAL change as one, so after each kill both tables are entirely before or
// entirely after, whichever of them is opened first.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "engine/access/session.h"
#include "engine/access/table.h"
#include "engine/model/table_definition.h"
#include "engine/access/table_edit.h"
#include "engine/sync/table_apply.h"
#include "engine/sync/table_plan.h"
#include "engine/opener/table_opener.h"
#include "tests/support/temp_dir.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTable = "ITEMS.DB";

void Restore(const fs::path& dir, const std::map<std::string, std::string>& files)
{
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& [name, bytes] : files) std::ofstream(dir / name, std::ios::binary) << bytes;
}

// B: keyed on CODE, with a field A drops, a text A widens and memos; A adds a field and an index.
void MakePair(const fs::path& a, const fs::path& b, int records)
{
    TableData tb;
    tb.definition.format = TableFormat::Paradox7;
    tb.definition.tableName = kTable;
    tb.definition.fields = {{"CODE", 'A', 8, 0}, {"NAME", 'A', 20, 0}, {"OLD", 'S', 0, 0}, {"NOTE", 'M', 10, 0}};
    tb.definition.keyFields = 1;
    for (int i = 0; i < records; ++i)
        tb.records.push_back({Value::string("K" + std::to_string(100000 + i)), Value::string("name " + std::to_string(i)),
                              Value::integer(i % 1000),
                              i % 3 ? Value::string(std::string(40 + i % 200, 'a' + i % 26)) : Value::null()});
    TableData ta;
    ta.definition = tb.definition;
    ta.definition.fields = {{"CODE", 'A', 8, 0}, {"NAME", 'A', 30, 0}, {"NOTE", 'M', 10, 0}, {"ADDED", 'N', 0, 0}};
    IndexSpec byName;
    byName.name = "BYNAME";
    byName.fields = {"NAME"};
    ta.definition.indexes = {byName};
    WriteTables(a.string(), {ta});
    WriteTables(b.string(), {tb});
}

struct State {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;
    bool operator==(const State&) const = default;
};

State Read(const fs::path& dir)
{
    Table t;
    t.setDatabaseName(dir.string());
    t.setTableName(kTable);
    t.open();  // completes or discards an interrupted change
    State s;
    for (const auto& f : t.file().schema().fields) s.names.push_back(f.name);
    for (t.first(); !t.eof(); t.next()) {
        std::vector<std::string> r;
        for (std::size_t i = 0; i < s.names.size(); ++i) r.push_back(t.fieldText(i));
        s.rows.push_back(r);
    }
    return s;
}

void ExpectNoLeftovers(const fs::path& dir)
{
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        EXPECT_EQ(n.find("orvanta"), std::string::npos) << e.path();
        EXPECT_EQ(n.find(".oj"), std::string::npos) << e.path();
    }
}

pid_t StartSync(const fs::path& a, const fs::path& b, const fs::path& backup, const char* table = kTable)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::setenv("ORVANTA_ENGINE_CONFIG", "/nonexistent", 1);
        ::execl(ORVANTA_CLI, ORVANTA_CLI, "sync", "--allow-data-loss", "--backup", backup.c_str(), a.c_str(), b.c_str(),
                table, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// One whole sync of `table` in a child process: how long it takes in microseconds, -1 when it
// fails.
long TimedSync(const fs::path& a, const fs::path& b, const fs::path& backup, const char* table)
{
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = StartSync(a, b, backup, table);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

// Starts the sync of `table` from B's files `before` again and again (ORVANTA_SYNC_KILLS times, 12
// unless set) and kills it at a random moment of a run of `runUs`: after each kill `read(k)`
// opens B as a reader would, and B is byte for byte as before or reads as `after`.
template <typename State, typename Read>
void KillSyncsAtRandom(const fs::path& a, const fs::path& b, const fs::path& backup, const char* table,
                       const std::map<std::string, std::string>& before, const State& after, Read read, long runUs,
                       unsigned seed, const char* label)
{
    const char* env = std::getenv("ORVANTA_SYNC_KILLS");
    const int kills = env ? std::atoi(env) : 12;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<long> wait(0, runUs + runUs / 10);
    int sawBefore = 0, sawAfter = 0;
    for (int k = 0; k < kills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k));
        Restore(b, before);
        fs::remove_all(backup);
        pid_t pid = StartSync(a, b, backup, table);
        ASSERT_GT(pid, 0);
        ::usleep(static_cast<useconds_t>(wait(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);

        State now;
        ASSERT_NO_THROW(now = read(k));
        ExpectNoLeftovers(b);
        if (orvanta::test::DirectoryBytes(b) == before) {
            ++sawBefore;
        } else {
            ASSERT_EQ(now, after) << "B is neither as before nor as after the sync";
            ++sawAfter;
        }
    }
    std::printf("%s: %d, before %d, after %d (a whole run takes %ld us)\n", label, kills, sawBefore, sawAfter, runUs);
}

struct Fixture {
    fs::path root, a, b, backup;
    std::map<std::string, std::string> before;
    State after;
    Fixture()
    {
        char tmpl[] = "/tmp/orvanta-synckill-XXXXXX";
        root = ::mkdtemp(tmpl);
        a = root / "A";
        b = root / "B";
        backup = root / "backup";
        MakePair(a, b, 3000);
        before = orvanta::test::DirectoryBytes(b);
    }
    ~Fixture() { fs::remove_all(root); }
};

}  // namespace

TEST(SyncKill, BIsAlwaysBeforeOrAfterTheSync)
{
    Fixture f;
    // One whole run gives the state after, and how long a run takes.
    const long runUs = TimedSync(f.a, f.b, f.backup, kTable);
    ASSERT_GE(runUs, 0);
    f.after = Read(f.b);
    ASSERT_EQ(f.after.names, (std::vector<std::string>{"CODE", "NAME", "NOTE", "ADDED"}));
    ASSERT_EQ(f.after.rows.size(), 3000u);
    KillSyncsAtRandom(f.a, f.b, f.backup, kTable, f.before, f.after, [&](int) { return Read(f.b); }, runUs, 20261215,
                      "sync kills");
}

TEST(SyncKill, AJournalCompleteWhenKilledIsCarriedOutOnOpen)
{
    Fixture f;
    pid_t pid = ::fork();
    if (pid == 0) {
        // Stops the process the moment the journal is complete, before any file has moved.
        SetReplaceHookForTests([] { ::_exit(9); });
        Table ta, tb;
        ta.setDatabaseName(f.a.string());
        ta.setTableName(kTable);
        ta.open();
        tb.setDatabaseName(f.b.string());
        tb.setTableName(kTable);
        tb.open();
        TableSyncPlan plan = PlanTableSync(ta.file(), &tb.file());
        tb.close();
        ApplyTableSync(f.b.string(), plan);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
    EXPECT_NE(orvanta::test::DirectoryBytes(f.b), f.before);  // the journal and the staged files are there
    State now = Read(f.b);
    ExpectNoLeftovers(f.b);
    EXPECT_EQ(now.names, (std::vector<std::string>{"CODE", "NAME", "NOTE", "ADDED"}));
    ASSERT_EQ(now.rows.size(), 3000u);
    EXPECT_EQ(now.rows[7][0], "K100007");
    EXPECT_EQ(now.rows[7][1], "name 7");
    EXPECT_EQ(now.rows[7][2], std::string(47, 'h'));
}

namespace {

// B: CUST (master) and ORDERS (3000 records naming customers) without a link; A: the same with
// the link ORDERS.CUST -> CUST and a field ORDERS widens, so the sync of ORDERS rebuilds it and
// rewrites CUST's .VAL (Paradox) or CUST's header (dBASE 7, where B's tables have the tags the
// link names).
void MakeLinkPair(const fs::path& a, const fs::path& b, bool dbase)
{
    const std::string ext = dbase ? ".DBF" : ".DB";
    TableData cust;
    cust.definition.format = dbase ? TableFormat::DBase7 : TableFormat::Paradox7;
    cust.definition.tableName = "CUST" + ext;
    cust.definition.fields = {{"ID", dbase ? 'N' : 'I', std::uint16_t(dbase ? 6 : 0), 0},
                              {"NAME", dbase ? 'C' : 'A', 20, 0}};
    cust.definition.keyFields = dbase ? 0 : 1;
    for (int i = 1; i <= 50; ++i) cust.records.push_back({Value::integer(i), Value::string("customer " + std::to_string(i))});
    TableData orders;
    orders.definition.format = cust.definition.format;
    orders.definition.tableName = "ORDERS" + ext;
    orders.definition.fields = {{"ONO", dbase ? 'N' : 'I', std::uint16_t(dbase ? 6 : 0), 0},
                                {"CUST", dbase ? 'N' : 'I', std::uint16_t(dbase ? 6 : 0), 0},
                                {"NOTE", dbase ? 'C' : 'A', 20, 0}};
    orders.definition.keyFields = dbase ? 0 : 1;
    IndexSpec byCust;
    if (dbase) {
        byCust.name = byCust.expression = "CUST";
        IndexSpec id;
        id.name = id.expression = "ID";
        cust.definition.indexes = {id};
    } else {
        byCust.fields = {"CUST"};
    }
    orders.definition.indexes = {byCust};
    for (int i = 0; i < 3000; ++i)
        orders.records.push_back({Value::integer(i + 1), Value::integer(1 + i % 50), Value::string("order " + std::to_string(i))});
    WriteTables(b.string(), {cust, orders});
    orders.definition.fields[2].size = 30;
    RefIntSpec link;
    link.name = "ordcust";
    link.masterTable = "CUST" + ext;
    link.childFields = {"CUST"};
    orders.definition.refInts = {link};
    WriteTables(a.string(), {cust, orders});
}

// What a reader finds: each table's fields, records and links (name, kind, fields), opened in the
// order given (the first open completes or discards an interrupted change).
struct LinkState {
    std::vector<std::string> lines;
    bool operator==(const LinkState&) const = default;
};

LinkState ReadLinked(const fs::path& dir, bool custFirst, const std::string& ext = ".DB")
{
    std::vector<std::string> order = custFirst ? std::vector<std::string>{"CUST" + ext, "ORDERS" + ext}
                                               : std::vector<std::string>{"ORDERS" + ext, "CUST" + ext};
    std::map<std::string, std::vector<std::string>> by;
    for (const auto& name : order) {
        Table t;
        t.setDatabaseName(dir.string());
        t.setTableName(name);
        t.open();
        auto& out = by[name];
        const auto& s = t.file().schema();
        for (const auto& f : s.fields) out.push_back("field " + f.name + " " + std::to_string(f.size));
        for (const auto& c : s.constraints)
            out.push_back("link " + c.name + (c.kind == rintDependent ? " to " : " from ") + c.otherTable + " " +
                          std::to_string(c.thisFields[0]) + "/" + std::to_string(c.otherFields[0]));
        for (t.first(); !t.eof(); t.next()) {
            std::string r;
            for (std::size_t i = 0; i < s.fields.size(); ++i) r += t.fieldText(i) + "|";
            out.push_back(r);
        }
    }
    LinkState st;
    for (auto& [name, lines] : by)
        for (auto& l : lines) st.lines.push_back(name + ": " + l);
    return st;
}

struct LinkFixture {
    fs::path root, a, b, backup;
    std::map<std::string, std::string> before;
    explicit LinkFixture(bool dbase = false)
    {
        char tmpl[] = "/tmp/orvanta-synckill-XXXXXX";
        root = ::mkdtemp(tmpl);
        a = root / "A";
        b = root / "B";
        backup = root / "backup";
        MakeLinkPair(a, b, dbase);
        before = orvanta::test::DirectoryBytes(b);
    }
    ~LinkFixture() { fs::remove_all(root); }
};

}  // namespace

TEST(SyncKill, BothTablesOfALinkAreAlwaysBeforeOrAfter)
{
    LinkFixture f;
    const long runUs = TimedSync(f.a, f.b, f.backup, "ORDERS.DB");
    ASSERT_GE(runUs, 0);
    const LinkState after = ReadLinked(f.b, false);
    ASSERT_EQ(after, ReadLinked(f.b, true));
    const std::string cust = "CUST.DB: link ordcust from ORDERS.DB 1/2", orders = "ORDERS.DB: link ordcust to CUST.DB 2/1";
    ASSERT_NE(std::find(after.lines.begin(), after.lines.end(), cust), after.lines.end());
    ASSERT_NE(std::find(after.lines.begin(), after.lines.end(), orders), after.lines.end());
    // Either table may be the first a reader opens.
    KillSyncsAtRandom(f.a, f.b, f.backup, "ORDERS.DB", f.before, after,
                      [&](int k) { return ReadLinked(f.b, k % 2 == 0); }, runUs, 20261216, "link sync kills");
}

// dBASE 7: the dependent rebuilt and the master's header given the other end, as one change.
TEST(SyncKill, BothDbaseTablesOfALinkAreAlwaysBeforeOrAfter)
{
    LinkFixture f(true);
    const long runUs = TimedSync(f.a, f.b, f.backup, "ORDERS.DBF");
    ASSERT_GE(runUs, 0);
    const LinkState after = ReadLinked(f.b, false, ".DBF");
    ASSERT_EQ(after, ReadLinked(f.b, true, ".DBF"));
    const std::string cust = "CUST.DBF: link ordcust from ORDERS.DBF 1/2",
                      orders = "ORDERS.DBF: link ordcust to CUST.DBF 2/1";
    ASSERT_NE(std::find(after.lines.begin(), after.lines.end(), cust), after.lines.end());
    ASSERT_NE(std::find(after.lines.begin(), after.lines.end(), orders), after.lines.end());
    KillSyncsAtRandom(f.a, f.b, f.backup, "ORDERS.DBF", f.before, after,
                      [&](int k) { return ReadLinked(f.b, k % 2 == 0, ".DBF"); }, runUs, 20261217, "dBASE link sync kills");
}

TEST(SyncKill, ALinkJournalCompleteWhenKilledIsCarriedOutByOpeningTheOtherTable)
{
    LinkFixture f;
    pid_t pid = ::fork();
    if (pid == 0) {
        SetReplaceHookForTests([] { ::_exit(9); });
        TableSyncPlan plan = PlanTableSyncOf(f.a.string(), "ORDERS.DB", f.b.string(), "ORDERS.DB");
        ApplyTableSync(f.b.string(), plan);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
    // The master, whose files only the dependent's journal names, is opened first: it carries out
    // the whole change, its own .VAL and the dependent's files alike.
    {
        Table t;
        t.setDatabaseName(f.b.string());
        t.setTableName("CUST.DB");
        t.open();
        ASSERT_EQ(t.file().schema().constraints.size(), 1u);
        EXPECT_EQ(t.file().schema().constraints[0].name, "ordcust");
    }
    ExpectNoLeftovers(f.b);
    const LinkState now = ReadLinked(f.b, false);
    EXPECT_NE(std::find(now.lines.begin(), now.lines.end(), "ORDERS.DB: field NOTE 30"), now.lines.end());
    EXPECT_NE(std::find(now.lines.begin(), now.lines.end(), "ORDERS.DB: link ordcust to CUST.DB 2/1"), now.lines.end());
}
