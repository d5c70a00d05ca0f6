// A process that changes a Paradox table step after step is killed at a random moment, on each of
// the paths of an in-place change: data block split, index block split, block emptied, BLOb
// growing out of its slot; on Paradox 7 tables, on Paradox 3.0 and 3.5 ones, and on encrypted
// ones. After each kill the table opens (its journal played back) as it was after some whole
// number of steps, the block chain and every tree check out (encrypted blocks decrypted by
// pxlib), and pxlib reads every record. CI kills a few times per path; ORVANTA_LONG_RUNS=N kills
// 25*N times per path.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

#include "engine/access/table.h"
#include "engine/opener/table_opener.h"
#include "tests/engine/paradox_check.h"
#include "tests/engine/paradox_kill_model.h"
#include "tests/support/child_process.h"
#include "tests/support/pxlib_rows.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

pid_t Start(const std::string& dir, const std::string& mode)
{
    return orvanta::test::StartLoop(PARADOX_KILL_LOOP_PATH, {dir, mode});
}

int PxlibCount(const fs::path& db)
{
    pxdoc_t* doc = PX_new();
    int n = -1;
    if (PX_open_file(doc, db.c_str()) == 0) {
        n = 0;
        std::vector<char> buf(static_cast<std::size_t>(PX_get_recordsize(doc)));
        for (int i = 0; i < PX_get_num_records(doc); ++i)
            if (PX_get_record(doc, i, buf.data())) ++n;
        PX_close(doc);
    }
    PX_delete(doc);
    return n;
}

void RunKills(const std::string& mode, int kills, int& changedSeen, int& journalsSeen)
{
    const std::string path = killmodel::PathOf(mode);
    pxcheck::gDecryptBlock = orvanta::test::PxlibDecryptBlock;
    std::mt19937 rng(std::hash<std::string>{}(mode));
    std::uniform_int_distribution<int> wait(1, 80);
    const TableData initial = killmodel::Definition(mode);
    std::vector<std::string> initialKeys;
    for (const auto& r : initial.records) initialKeys.push_back(r[0].text);
    std::sort(initialKeys.begin(), initialKeys.end());
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE(mode + " kill " + std::to_string(kill));
        char tmpl[] = "/tmp/orvanta-pxkill-XXXXXX";
        fs::path dir = ::mkdtemp(tmpl);
        WriteTables(dir.string(), {initial});
        pid_t pid = Start(dir.string(), mode);
        ASSERT_GT(pid, 0);
        ::usleep(static_cast<useconds_t>(wait(rng)) * 1000);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);

        if (fs::exists(dir / "KILL.ojr")) ++journalsSeen;  // killed inside a commit
        Table t;
        t.setDatabaseName(dir.string());
        t.setTableName(killmodel::kTable);
        ASSERT_NO_THROW(t.open());
        std::vector<std::string> keys, notes;
        for (t.first(); !t.eof(); t.next()) {
            keys.push_back(t.fieldText(0));
            notes.push_back(killmodel::Dos(mode) ? std::string() : t.fieldText(2));
        }
        // The state after k whole steps, for the k the table shows.
        int k = 0;
        std::vector<std::string> want = initialKeys;
        if (path == "split" || path == "index") {
            k = int(keys.size()) - int(initialKeys.size());
            ASSERT_GE(k, 0);
            for (int s = 1; s <= k; ++s) want.push_back(killmodel::KillKey(s));
            std::sort(want.begin(), want.end());
        } else if (path == "empty") {
            k = int(initialKeys.size()) - int(keys.size());
            ASSERT_GE(k, 0);
            want.erase(want.begin(), want.begin() + k);
        } else {
            for (const auto& n : notes)
                if (n.rfind('v', 0) == 0) k = std::max(k, std::atoi(n.c_str() + 1));
            const std::size_t rows = initialKeys.size();
            for (std::size_t row = 0; row < rows; ++row) {
                std::string expected = "init " + std::to_string(row);
                for (int s = 1; s <= k; ++s)
                    if (std::size_t(s) % rows == row) expected = killmodel::KillNote(s);
                ASSERT_EQ(notes[row], expected) << "row " << row << " after " << k << " steps";
            }
        }
        ASSERT_EQ(keys, want) << "after " << k << " steps";
        if (k > 0) ++changedSeen;
        pxcheck::Index qty{"KILL.X02", "KILL.Y02", {{killmodel::kIdSize, 2}}, false, {false}};
        ASSERT_EQ(pxcheck::CheckParadoxTable(dir, "KILL.DB", "KILL.PX", killmodel::kIdSize, {qty}),
                  std::vector<std::string>{});
        EXPECT_EQ(PxlibCount(dir / "KILL.DB"), int(keys.size()));
        if (path == "blob") {
            // Every memo through pxlib too: the .MB blocks and slots, freed and taken again by
            // the steps, hold what the records point to.
            std::vector<std::string> theirs;
            orvanta::test::ForEachPxlibRecordWithBlobs((dir / "KILL.DB").string(), (dir / "KILL.MB").string(),
                                                       [&](pxdoc_t* doc, char* record) {
                                                           theirs.push_back(orvanta::test::PxlibBlob(doc, record + killmodel::kIdSize + 2, 30));
                                                       });
            EXPECT_EQ(theirs, notes);
        }
        for (const auto& e : fs::directory_iterator(dir))
            ASSERT_EQ(e.path().filename().string().find(".oj"), std::string::npos) << e.path();
        fs::remove_all(dir);
    }
}

int Kills()
{
    const char* env = std::getenv("ORVANTA_LONG_RUNS");
    return env ? 25 * std::max(1, std::atoi(env)) : 6;
}

class ParadoxKill : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(ParadoxKill, TheTableIsAlwaysAsAfterSomeWholeSteps)
{
    int changed = 0, journals = 0;
    RunKills(GetParam(), Kills(), changed, journals);
    std::printf("[ kills ] %s: %d kills, %d after at least one whole change, %d inside a commit (journal left)\n",
                GetParam(), Kills(), changed, journals);
    EXPECT_GT(changed, 0) << "no change ever completed before a kill";
}

INSTANTIATE_TEST_SUITE_P(Paths, ParadoxKill,
                         ::testing::Values("split", "index", "empty", "blob", "split@3.0", "empty@3.5",
                                           "index@3.5+enc", "split@3.0+enc", "blob+enc"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });
