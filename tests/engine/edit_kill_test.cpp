// A process that changes a table in a loop is killed at random moments; after each kill the
// table opens, its index agrees with its records, and the records are all from one moment: the
// state after some whole number of changes, never a mix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "engine/access/table.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/support/child_process.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

constexpr int kRows = 7;

TableData Counters(TableFormat format, const std::string& name, bool indexedQty)
{
    TableData t;
    t.definition.format = format;
    t.definition.tableName = name;
    bool paradox = format == TableFormat::Paradox7;
    t.definition.fields = {{"CODE", paradox ? 'A' : 'C', 4, 0}, {"QTY", paradox ? 'I' : 'N', paradox ? std::uint16_t(4) : std::uint16_t(9), 0}};
    IndexSpec qty;
    qty.name = paradox ? "" : "QTY";
    qty.fields = {"QTY"};
    if (paradox) t.definition.keyFields = 1;
    else {
        IndexSpec code;
        code.name = "CODE";
        code.fields = {"CODE"};
        code.unique = true;
        t.definition.indexes.push_back(code);
    }
    if (indexedQty) t.definition.indexes.push_back(qty);
    for (int i = 0; i < kRows; ++i)
        t.records.push_back({Value::string("R" + std::to_string(i)),
                             paradox ? Value::integer(1000) : Value::decimal("1000")});
    return t;
}

pid_t Start(const std::string& dir, const std::string& table)
{
    return orvanta::test::StartLoop(EDIT_LOOP_PATH, {dir, table});
}

// QTY values after k whole steps of the loop: rows before k % n have one more than the rest.
void ExpectOneMoment(const std::vector<std::int64_t>& qty)
{
    std::int64_t lo = *std::min_element(qty.begin(), qty.end());
    bool seenLow = false;
    for (std::size_t r = 0; r < qty.size(); ++r) {
        ASSERT_TRUE(qty[r] == lo || qty[r] == lo + 1) << "row " << r << " = " << qty[r];
        if (qty[r] == lo) seenLow = true;
        else ASSERT_FALSE(seenLow) << "row " << r << " is ahead of an earlier row";
    }
}

void RunKills(TableFormat format, const std::string& tableName, const std::string& tag, bool indexedQty = true)
{
    char tmpl[] = "/tmp/orvanta-kill-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    WriteTables(dir.string(), {Counters(format, tableName, indexedQty)});
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<int> wait(2, 120);
    std::int64_t lastLow = 1000, lastTotal = 0;
    for (int kill = 0; kill < 25; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        pid_t pid = Start(dir.string(), tableName);
        ASSERT_GT(pid, 0);
        ::usleep(static_cast<useconds_t>(wait(rng)) * 1000);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);

        Table t;  // opening completes or discards the interrupted change
        t.setDatabaseName(dir.string());
        t.setTableName(tableName);
        ASSERT_NO_THROW(t.open());
        ASSERT_EQ(t.file().rowCount(), static_cast<std::uint64_t>(kRows));
        std::vector<std::int64_t> qty;
        std::vector<std::string> codes;
        std::size_t q = static_cast<std::size_t>(t.fieldDefIndex("QTY"));
        for (t.first(); !t.eof(); t.next()) {
            codes.push_back(t.fieldText(0));
            qty.push_back(std::stoll(t.fieldText(q)));
        }
        std::sort(codes.begin(), codes.end());
        ASSERT_EQ(codes, (std::vector<std::string>{"R0", "R1", "R2", "R3", "R4", "R5", "R6"}));
        // Paradox keeps key order (CODE); dBASE physical order is insertion order (R0..R6).
        ExpectOneMoment(qty);
        std::int64_t low = *std::min_element(qty.begin(), qty.end());
        EXPECT_GE(low, lastLow);  // no change that finished is ever lost
        lastLow = low;
        lastTotal = 0;
        for (auto v : qty) lastTotal += v;
        if (!tag.empty() && ::access("/usr/bin/index_dump", X_OK) == 0) {
            std::string cmd = "/usr/bin/index_dump '" + (dir / (fs::path(tableName).stem().string() + ".MDX")).string() +
                              "' " + tag + " 2>/dev/null | wc -l";
            FILE* p = ::popen(cmd.c_str(), "r");
            int lines = 0;
            ASSERT_EQ(std::fscanf(p, "%d", &lines), 1);
            ::pclose(p);
            EXPECT_EQ(lines, kRows);
        }
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string n = e.path().filename().string();
            ASSERT_EQ(n.find("orvanta"), std::string::npos) << e.path();
            ASSERT_EQ(n.find(".oj"), std::string::npos) << e.path();  // no journal outlives the open
        }
    }
    EXPECT_GT(lastTotal, kRows * 1000) << "no change was ever completed";
    fs::remove_all(dir);
}

}  // namespace

TEST(EditKill, DbaseTableIsAlwaysBeforeOrAfterAChange) { RunKills(TableFormat::DBase4, "COUNT.DBF", "QTY"); }

TEST(EditKill, ParadoxTableIsAlwaysBeforeOrAfterAChange) { RunKills(TableFormat::Paradox7, "COUNT.DB", ""); }

TEST(EditKill, DbaseTableIsAlwaysBeforeOrAfterAnInPlaceChange)
{
    RunKills(TableFormat::DBase4, "COUNT.DBF", "CODE", false);
}

TEST(EditKill, ParadoxTableIsAlwaysBeforeOrAfterAnInPlaceChange)
{
    RunKills(TableFormat::Paradox7, "COUNT.DB", "", false);
}
