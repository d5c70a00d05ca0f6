// A process that inserts records (splitting tag nodes, growing the tree) or grows memos past
// their blocks is killed at random moments; after each kill the table opens as it was before or
// after some whole change: its records, memos and every tag agree, as our reader, Perl XBase's
// index_dump and python3 dbfread see them, and no journal outlives the open.
// ORVANTA_DBASE_KILLS sets the kills per path (a long run: 200).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/access/table.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/support/child_process.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;

std::string KillName(std::uint64_t n) { return "N" + std::to_string(n * 2654435761u % 1000003u); }

namespace {

int Kills()
{
    const char* v = std::getenv("ORVANTA_DBASE_KILLS");
    return v ? std::max(1, std::atoi(v)) : 12;
}

using orvanta::test::Capture;
using orvanta::test::Have;

TableData KillTable(int rows)
{
    TableData t;
    t.definition.format = TableFormat::DBase4;
    t.definition.tableName = "KILL.DBF";
    t.definition.fields = {{"CODE", 'C', 8, 0}, {"NAME", 'C', 60, 0}, {"QTY", 'N', 9, 0}, {"NOTE", 'M', 10, 0}};
    IndexSpec code, name;
    code.name = "CODE";
    code.fields = {"CODE"};
    code.unique = true;
    name.name = "NAME";
    name.fields = {"NAME"};
    t.definition.indexes = {code, name};
    for (int i = 0; i < rows; ++i)
        t.records.push_back({Value::string("R" + std::to_string(i)), Value::string(KillName(i)),
                             Value::decimal(std::to_string(i)), Value::null()});
    return t;
}

pid_t Start(const fs::path& dir, const char* mode)
{
    return orvanta::test::StartLoop(DBASE_EDIT_LOOP_PATH, {dir.string(), "KILL.DBF", mode});
}

// Record numbers index_dump lists for a character tag of `keyLength` bytes, in its order.
std::vector<std::string> DumpedKeys(const fs::path& mdx, const std::string& tag, std::size_t keyLength)
{
    std::vector<std::string> keys;
    std::istringstream in(Capture("index_dump '" + mdx.string() + "' " + tag + " 2>&1"));
    for (std::string l; std::getline(in, l);) keys.push_back(l.substr(0, keyLength) + "#" + l.substr(keyLength + 1));
    return keys;
}

std::vector<std::string> ExpectedKeys(const std::vector<std::string>& values, std::size_t keyLength)
{
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < values.size(); ++i)
        keys.push_back(values[i] + std::string(keyLength - values[i].size(), ' ') + "#" + std::to_string(i + 1));
    std::sort(keys.begin(), keys.end());
    return keys;
}

void CheckNoLeftovers(const fs::path& dir)
{
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        EXPECT_TRUE(n == "KILL.DBF" || n == "KILL.DBT" || n == "KILL.MDX") << n;
    }
}

void RunKills(const char* mode, int rows)
{
    char tmpl[] = "/tmp/orvanta-dbkill-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    WriteTables(dir.string(), {KillTable(rows)});
    const bool dump = Have("command -v index_dump");
    const bool dbfread = Have("/usr/bin/python3 -c 'import dbfread'");
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<int> wait(5, 150);
    std::uint64_t lastCount = static_cast<std::uint64_t>(rows), lastTotal = 0;
    const int kills = Kills();
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE(std::string(mode) + " kill " + std::to_string(kill));
        pid_t pid = Start(dir, mode);
        ASSERT_GT(pid, 0);
        ::usleep(static_cast<useconds_t>(wait(rng)) * 1000);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);

        Table t;  // opening plays back or drops the interrupted change
        t.setDatabaseName(dir.string());
        t.setTableName("KILL.DBF");
        ASSERT_NO_THROW(t.open());
        const std::uint64_t count = t.file().rowCount();
        std::vector<std::string> codes, names, notes;
        for (std::uint64_t r = 0; r < count; ++r) {
            Record rec = t.file().readRow(r);
            codes.push_back(rec[0].text);
            names.push_back(rec[1].text);
            notes.push_back(t.file().memoText(3, rec[3]));
            ASSERT_EQ(rec[0].text, "R" + std::to_string(r));
            ASSERT_EQ(rec[1].text, KillName(r));
        }
        t.close();
        if (std::string(mode) == "insert") {
            EXPECT_GE(count, lastCount);  // no insert that finished is lost
            lastCount = count;
        } else {
            ASSERT_EQ(count, static_cast<std::uint64_t>(rows));
            // After k whole steps the rows before k % rows have one more 300-byte piece.
            std::size_t lo = notes[0].size();
            for (const auto& n : notes) lo = std::min(lo, n.size());
            bool seenLow = false;
            std::uint64_t total = 0;
            for (std::size_t r = 0; r < notes.size(); ++r) {
                ASSERT_TRUE(notes[r].size() == lo || notes[r].size() == lo + 300) << "row " << r;
                ASSERT_EQ(notes[r], std::string(notes[r].size(), static_cast<char>('a' + r)));
                if (notes[r].size() == lo) seenLow = true;
                else ASSERT_FALSE(seenLow) << "row " << r << " is ahead of an earlier row";
                total += notes[r].size();
            }
            EXPECT_GE(total, lastTotal);
            lastTotal = total;
        }
        if (dump) {
            EXPECT_EQ(DumpedKeys(dir / "KILL.MDX", "CODE", 8), ExpectedKeys(codes, 8));
            EXPECT_EQ(DumpedKeys(dir / "KILL.MDX", "NAME", 60), ExpectedKeys(names, 60));
        }
        if (dbfread) {
            std::string out = Capture("/usr/bin/python3 -c \"import dbfread,sys\nfor r in dbfread.DBF(sys.argv[1]): print(r['CODE'], len(r['NOTE'] or ''))\" " +
                                      (dir / "KILL.DBF").string() + " 2>&1");
            // dbfread reads a IV memo's stored length (which counts the 8-byte block header) as
            // data length, then cuts at the first 0x1F filler byte: a memo that fills its last
            // block exactly comes back with the next block's first 8 bytes.
            std::istringstream lines(out);
            for (std::size_t r = 0; r < codes.size(); ++r) {
                std::string code;
                std::size_t length = 0;
                lines >> code >> length;
                EXPECT_EQ(code, codes[r]);
                const std::size_t want = notes[r].size();
                EXPECT_TRUE(length == want || (want && (want + 8) % 512 == 0 && length <= want + 8))
                    << codes[r] << ": " << length << " for " << want;
            }
        }
        CheckNoLeftovers(dir);
        if (::testing::Test::HasFailure()) break;
    }
    if (std::string(mode) == "insert") EXPECT_GT(lastCount, static_cast<std::uint64_t>(rows)) << "no insert was ever completed";
    else EXPECT_GT(lastTotal, 0u) << "no memo change was ever completed";
    fs::remove_all(dir);
}

}  // namespace

TEST(DbaseEditKill, InsertsSplittingTagNodesAreWholeOrAbsent) { RunKills("insert", 5); }

TEST(DbaseEditKill, MemosGrowingPastTheirBlocksAreWholeOrAbsent) { RunKills("memo", 5); }
