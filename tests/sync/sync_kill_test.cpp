// A sync killed at any moment leaves B's table entirely as it was or entirely synchronised: an
// orvanta-cli sync is killed at random moments of its run (ORVANTA_SYNC_KILLS sets how many; a
// few by default), and a sync is stopped right after its journal is complete. After each, opening
// the table (which completes or discards the interrupted change) finds either B's files byte for
// byte as before, or the records of a finished sync in A's structure; nothing of the change is
// left lying about.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "engine/session.h"
#include "engine/table.h"
#include "engine/table_definition.h"
#include "engine/table_edit.h"
#include "engine/table_sync.h"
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

pid_t StartSync(const fs::path& a, const fs::path& b, const fs::path& backup)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::setenv("ORVANTA_ENGINE_CONFIG", "/nonexistent", 1);
        ::execl(ORVANTA_CLI, ORVANTA_CLI, "sync", "--allow-data-loss", "--backup", backup.c_str(), a.c_str(), b.c_str(),
                kTable, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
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
    auto start = std::chrono::steady_clock::now();
    pid_t pid = StartSync(f.a, f.b, f.backup);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto runUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    f.after = Read(f.b);
    ASSERT_EQ(f.after.names, (std::vector<std::string>{"CODE", "NAME", "NOTE", "ADDED"}));
    ASSERT_EQ(f.after.rows.size(), 3000u);

    const char* env = std::getenv("ORVANTA_SYNC_KILLS");
    const int kills = env ? std::atoi(env) : 12;
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<long> wait(0, runUs + runUs / 10);
    int sawBefore = 0, sawAfter = 0;
    for (int k = 0; k < kills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k));
        Restore(f.b, f.before);
        fs::remove_all(f.backup);
        pid = StartSync(f.a, f.b, f.backup);
        ASSERT_GT(pid, 0);
        ::usleep(static_cast<useconds_t>(wait(rng)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);

        State now;
        ASSERT_NO_THROW(now = Read(f.b));
        ExpectNoLeftovers(f.b);
        if (orvanta::test::DirectoryBytes(f.b) == f.before) {
            ++sawBefore;
        } else {
            ASSERT_EQ(now, f.after) << "B is neither as before nor as after the sync";
            ++sawAfter;
        }
    }
    std::printf("sync kills: %d, before %d, after %d (a whole run takes %ld us)\n", kills, sawBefore, sawAfter,
                static_cast<long>(runUs));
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
