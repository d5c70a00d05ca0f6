// A snapshot answers every orvanta-cli command as the database it was taken from did: a table of
// database pairs (the demo databases and the real sample tables), each command run on the live
// pair and with either side replaced by its snapshot, outputs compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "demo/demo_databases.h"
#include "engine/opener/table_opener.h"
#include "structure/table_list.h"
#include "structure/text_compare.h"
#include "tests/cli/process.h"
#include "tests/database_compare/compare_fixture.h"
#include "tests/support/samples_dir.h"

using namespace orvanta;

namespace {

const std::string kCli = ORVANTA_CLI;
const std::string kSamples = orvanta::test::SamplesDir();

std::map<std::string, std::string> Env() { return {{"ORVANTA_ENGINE_CONFIG", "/nonexistent"}, {"LC_ALL", "C.UTF-8"}}; }

orvanta::testing::ProcessResult Cli(const std::vector<std::string>& args) { return orvanta::testing::RunProcess(kCli, args, Env()); }

std::string Snapshot(const std::string& database, const std::string& file)
{
    orvanta::testing::ProcessResult r = Cli({"snapshot", database, "-o", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return file;
}

void ExpectSameRun(const std::vector<std::string>& live, const std::vector<std::string>& snap, const std::string& what)
{
    SCOPED_TRACE(what);
    orvanta::testing::ProcessResult a = Cli(live), b = Cli(snap);
    EXPECT_EQ(b.exitCode, a.exitCode);
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.err, a.err);
}

std::vector<std::string> CommonTables(const std::string& a, const std::string& b)
{
    std::vector<std::string> common;
    const auto tb = structure::ListTableFiles(b);
    for (const auto& name : structure::ListTableFiles(a))
        if (structure::IndexOfText(tb, name) >= 0) common.push_back(name);
    return common;
}

}  // namespace

TEST(SnapshotRoundTrip, EveryCommandPrintsWhatTheLiveDatabasesPrint)
{
    fixture::TempDir tmp;
    demo::WriteDemo(tmp.sub("demo"));
    struct Pair {
        const char* name;
        std::string a, b;
    } pairs[] = {
        {"demo databases", tmp.sub("demo/dev"), tmp.sub("demo/customer")},
        {"Paradox samples", kSamples + "/paradox/joins", kSamples + "/paradox/fields"},
        {"dBASE 7 samples", kSamples + "/dbase/jdbf/2010-02-27_dbase_7", kSamples + "/dbase/jdbf/2012-04-16_dbase_7"},
        {"dBASE samples", kSamples + "/dbase/tdbf", kSamples + "/dbase/php-xbase"},
        {"dBASE samples of two libraries", kSamples + "/dbase/infused", kSamples + "/dbase/jdbf/2010-03-25_dbase_5"},
    };
    int n = 0;
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        const std::string sa = Snapshot(p.a, tmp.sub("a" + std::to_string(n) + ".json"));
        const std::string sb = Snapshot(p.b, tmp.sub("b" + std::to_string(n) + ".json"));
        ++n;

        // A database against its own snapshot: every table the same.
        for (const auto& [db, snap] : {std::pair{p.a, sa}, std::pair{p.b, sb}}) {
            orvanta::testing::ProcessResult self = Cli({"compare", db, snap});
            EXPECT_EQ(self.exitCode, 0) << db << "\n" << self.out << self.err;
            EXPECT_EQ(self.out.find("differ"), std::string::npos) << self.out;
            EXPECT_EQ(self.out.find("no match"), std::string::npos) << self.out;
        }
        ExpectSameRun({"tables", p.a}, {"tables", sa}, "tables");
        ExpectSameRun({"compare", p.a, p.b}, {"compare", sa, p.b}, "compare snapshot(A) B");
        ExpectSameRun({"compare", p.a, p.b}, {"compare", p.a, sb}, "compare A snapshot(B)");
        ExpectSameRun({"compare", "--json", p.a, p.b}, {"compare", "--json", sa, sb}, "compare --json of both snapshots");
        for (const auto& t : CommonTables(p.a, p.b)) {
            ExpectSameRun({"compare-table", "--details", p.a, p.b, t}, {"compare-table", "--details", sa, p.b, t},
                          "compare-table snapshot(A) B " + t);
            ExpectSameRun({"compare-table", "--details", p.a, p.b, t}, {"compare-table", "--details", p.a, sb, t},
                          "compare-table A snapshot(B) " + t);
        }
        // Every table of A against itself, through the snapshot: the detail dialogs read defaults,
        // limits and the other tables of constraints from it.
        for (const auto& t : structure::ListTableFiles(p.a)) {
            ExpectSameRun({"compare-table", "--details", p.a, p.a, t}, {"compare-table", "--details", sa, p.a, t},
                          "compare-table snapshot(A) A " + t);
            ExpectSameRun({"show", "--tab", p.a, t}, {"show", "--tab", sa, t}, "show " + t);
        }
    }
}

TEST(SnapshotRoundTrip, CommandLineAndFileErrors)
{
    fixture::TempDir tmp;
    demo::WriteDemo(tmp.sub("demo"));
    const std::string snap = Snapshot(tmp.sub("demo/dev"), tmp.sub("dev.json"));

    orvanta::testing::ProcessResult r = Cli({"snapshot", tmp.sub("demo/dev")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("snapshot needs --output=FILE"), std::string::npos) << r.err;

    r = Cli({"snapshot", tmp.sub("demo/dev"), "-o", tmp.sub("missing/dir/x.json")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "orvanta-cli: Writing the snapshot failed (No such file or directory): " +
                         tmp.sub("missing/dir/x.json") + "\n");

    r = Cli({"show", snap, "NOPE.DB"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "orvanta-cli: Table does not exist: " + snap + ":NOPE.DB\n");

    // A snapshot of a snapshot holds the same structure.
    const std::string again = Snapshot(snap, tmp.sub("again.json"));
    r = Cli({"compare", again, tmp.sub("demo/dev")});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    // A file that is not a snapshot is named in the message.
    const std::string bogus = tmp.sub("notes.json");
    std::filesystem::copy_file(tmp.sub("demo/notes.rtf"), bogus);
    r = Cli({"tables", bogus});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.rfind("orvanta-cli: Damaged snapshot (not valid JSON: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("): " + bogus + "\n"), std::string::npos) << r.err;
}

// A snapshot's table names fold to letter case as a directory's do (Übersicht.DB is übersicht.db
// beyond ASCII too), and a snapshot stands in for a structure only: comparing its records is
// refused, not taken for an empty table.
TEST(SnapshotRoundTrip, NamesFoldAsInADirectoryAndNoRecordsAreCompared)
{
    fixture::TempDir tmp;
    engine::TableData t;
    t.definition.format = engine::TableFormat::Paradox7;
    t.definition.tableName = "Übersicht.DB";
    t.definition.fields = {{"Code", 'A', 6, 0}};
    t.definition.keyFields = 1;
    t.records = {{engine::Value::string("A1")}, {engine::Value::string("B2")}};
    engine::WriteTables(tmp.sub("one"), {t});
    t.definition.tableName = "übersicht.db";
    engine::WriteTables(tmp.sub("two"), {t});
    const std::string snap = Snapshot(tmp.sub("one"), tmp.sub("one.json"));

    orvanta::testing::ProcessResult r = Cli({"compare", tmp.sub("two"), snap});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = Cli({"compare-table", tmp.sub("two"), snap, "übersicht.db"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = Cli({"compare-data", tmp.sub("two"), snap, "übersicht.db"});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_EQ(r.err, "orvanta-cli: A structure snapshot holds no records: " + snap + ":Übersicht.DB\n");
    EXPECT_EQ(r.out, "");
}
