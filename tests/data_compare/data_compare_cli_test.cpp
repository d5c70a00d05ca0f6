// orvanta-cli compare-data driven as a process: stdout, stderr and exit code per command line.
#include <gtest/gtest.h>

#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/cli/json_reader.h"
#include "tests/cli/process.h"
#include "tests/data_compare/pair_fixture.h"

using namespace orvanta;
using namespace orvanta::engine;

namespace {

// Builds ITEMS.DB with the caller's records; keyFields = 1 makes ID the primary key, which is what
// the text reports as "primary key of A (ID)" when no --key is given.
TableData Items(std::vector<Record> records)
{
    TableData t;
    t.definition.tableName = "ITEMS.DB";
    t.definition.fields = {{"ID", 'I'}, {"Name", 'A', 10}, {"Qty", 'S'}};
    t.definition.keyFields = 1;
    t.records = std::move(records);
    return t;
}

// Values are given in field order (ID, Name, Qty), matching the definition in Items.
Record Row(int id, const char* name, int qty) { return {Value::integer(id), Value::string(name), Value::integer(qty)}; }

// SetUp writes three copies: A, B, and "same", which holds exactly A's records, so a comparison of
// A with it finds no difference.
class CompareDataCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteTables(dirs.a(), {Items({Row(1, "one", 1), Row(2, "two", 2), Row(3, "three", 3), Row(4, "four", 4)})});
        // Against A, matched by ID: 1 is the same, 2 changes Name and Qty, 3 is only in A, 4
        // changes Qty from 4 to 5, and 5 is only in B. That gives the counts 1, 1, 2, 1 below. The
        // tab in record 5's name tests how each output form handles it.
        WriteTables(dirs.b(), {Items({Row(1, "one", 1), Row(2, "TWO", 20), Row(4, "four", 5), Row(5, "fi\tve", 5)})});
        WriteTables(dirs.root() + "/same", {Items({Row(1, "one", 1), Row(2, "two", 2), Row(3, "three", 3), Row(4, "four", 4)})});
    }
    // Each call prepends the subcommand and points ORVANTA_ENGINE_CONFIG at a path under the
    // fixture's root that SetUp never writes.
    orvanta::testing::ProcessResult Cli(std::vector<std::string> args)
    {
        args.insert(args.begin(), "compare-data");
        return orvanta::testing::RunProcess(ORVANTA_CLI_PATH, args, {{"ORVANTA_ENGINE_CONFIG", dirs.root() + "/none.conf"}});
    }
    fixtures::PairDirs dirs;
};

}  // namespace

// Every case checks stdout and stderr byte for byte. Exit 1 means differences were found, 0 means
// none, and 2 means the run failed. The table name is echoed as typed ("items.db" stays lower
// case).
TEST_F(CompareDataCli, TextOutputAndExitCodes)
{
    const std::string a = dirs.a(), b = dirs.b(), same = dirs.root() + "/same";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string out, err;
    } cases[] = {
        {"counts, then each kind; a tab inside a value becomes a blank",
         {a, b, "items.db"},
         1,
         "Table\titems.db\n"
         "Matched by\tprimary key of A (ID)\n"
         "Fields only in A\t\n"
         "Fields only in B\t\n"
         "Only in A\t1\n"
         "Only in B\t1\n"
         "Changed\t2\n"
         "Same\t1\n"
         "Duplicate keys\t0\n"
         "\n"
         "Only in A\n"
         "ID\tName\tQty\n"
         "3\tthree\t3\n"
         "\n"
         "Only in B\n"
         "ID\tName\tQty\n"
         "5\tfi ve\t5\n"
         "\n"
         "Changed\n"
         "ID\tField\tA\tB\n"
         "2\tName\ttwo\tTWO\n"
         "2\tQty\t2\t20\n"
         "4\tQty\t4\t5\n",
         ""},
        {"--limit cuts the lists, not the counts",
         {a, b, "ITEMS.DB", "--limit=1", "--key", "name"},
         1,
         "Table\tITEMS.DB\n"
         "Matched by\tkey Name\n"
         "Fields only in A\t\n"
         "Fields only in B\t\n"
         "Only in A\t2\n"
         "Only in B\t2\n"
         "Changed\t1\n"
         "Same\t1\n"
         "Duplicate keys\t0\n"
         "\n"
         "Only in A\n"
         "ID\tName\tQty\n"
         "3\tthree\t3\n"
         "\n"
         "Only in B\n"
         "ID\tName\tQty\n"
         "2\tTWO\t20\n"
         "\n"
         "Changed\n"
         "Name\tField\tA\tB\n"
         "four\tQty\t4\t5\n",
         ""},
        {"equal copies", {a, same, "ITEMS.DB"}, 0,
         "Table\tITEMS.DB\nMatched by\tprimary key of A (ID)\nFields only in A\t\nFields only in B\t\n"
         "Only in A\t0\nOnly in B\t0\nChanged\t0\nSame\t4\nDuplicate keys\t0\n",
         ""},
        {"a key given on equal copies", {a, same, "ITEMS.DB", "--key=Qty", "--limit=0"}, 0,
         "Table\tITEMS.DB\nMatched by\tkey Qty\nFields only in A\t\nFields only in B\t\n"
         "Only in A\t0\nOnly in B\t0\nChanged\t0\nSame\t4\nDuplicate keys\t0\n",
         ""},
        {"missing table", {a, b, "NONE.DB"}, 2, "", "orvanta-cli: Table does not exist: " + a + "/NONE.DB\n"},
        {"key field missing on one side", {a, b, "ITEMS.DB", "--key=Price"}, 2, "",
         "orvanta-cli: Key field \"Price\" is not in either copy: " + a + "/ITEMS.DB and " + b + "/ITEMS.DB\n"},
    };
    // SCOPED_TRACE labels any failing expectation with the case's name, because one loop runs
    // every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = Cli(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// Matched by Qty, A's values 1 to 4 are unique, while B holds 5 twice (IDs 4 and 5). That makes
// one duplicate key with 0 records in A and 2 in B. Those records are left out of the comparison,
// and the exit code stays 1.
TEST_F(CompareDataCli, DuplicateKeysAndUsageErrors)
{
    // Two records share Qty 5 in B and none in A: reported as a duplicate key, with a hint.
    auto r = Cli({dirs.a(), dirs.b(), "ITEMS.DB", "--key=Qty"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Duplicate keys\t1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nDuplicate keys\nQty\tRecords in A\tRecords in B\n5\t0\t2\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err,
              "orvanta-cli: 1 key is held by more than one record on a side; those records were not compared "
              "(--key can name fields that tell them apart)\n");

    // These are a negative limit, a limit that is not a number, an empty key and an empty name
    // inside a key list. Each must fail as a usage error with exit 2 and nothing on stdout.
    for (const auto& bad : {std::vector<std::string>{"--limit=-1"}, {"--limit=x"}, {"--key="}, {"--key=ID,,Qty"}}) {
        std::vector<std::string> args = {dirs.a(), dirs.b(), "ITEMS.DB"};
        args.insert(args.end(), bad.begin(), bad.end());
        r = Cli(args);
        EXPECT_EQ(r.exitCode, 2) << bad[0];
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage: orvanta-cli compare-data"), std::string::npos) << r.err;
    }
}

// The same pair as the first text case, read back as JSON. The counts and records must agree with
// the text report; only the tab's treatment differs.
TEST_F(CompareDataCli, JsonDocument)
{
    const auto r = Cli({dirs.a(), dirs.b(), "ITEMS.DB", "--json"});
    EXPECT_EQ(r.exitCode, 1);
    const orvanta::testing::Json doc = orvanta::testing::JsonReader::Parse(r.out);
    EXPECT_EQ(doc["table"].text, "ITEMS.DB");
    EXPECT_EQ(doc["matchedBy"].text, "primary key of A (ID)");
    EXPECT_EQ(doc["basis"].text, "primaryKey");
    EXPECT_EQ(doc["key"][0].text, "ID");
    ASSERT_EQ(doc["fields"].items.size(), 3u);
    EXPECT_EQ(doc["fields"][1].text, "Name");
    EXPECT_TRUE(doc["fieldsOnlyInA"].items.empty());
    EXPECT_EQ(doc["counts"]["onlyInA"].number, 1);
    EXPECT_EQ(doc["counts"]["onlyInB"].number, 1);
    EXPECT_EQ(doc["counts"]["changed"].number, 2);
    EXPECT_EQ(doc["counts"]["same"].number, 1);
    EXPECT_EQ(doc["counts"]["duplicateKeys"].number, 0);
    EXPECT_EQ(doc["onlyInA"][0]["key"][0].text, "3");
    EXPECT_EQ(doc["onlyInA"][0]["values"][1].text, "three");
    // The text form prints this value as "fi ve"; JSON keeps the raw tab in the string.
    EXPECT_EQ(doc["onlyInB"][0]["values"][1].text, "fi\tve");  // JSON keeps the tab
    const auto& changed = doc["changed"];
    ASSERT_EQ(changed.items.size(), 2u);
    EXPECT_EQ(changed[0]["key"][0].text, "2");
    ASSERT_EQ(changed[0]["fields"].items.size(), 2u);
    EXPECT_EQ(changed[0]["fields"][0]["field"].text, "Name");
    EXPECT_EQ(changed[0]["fields"][0]["a"].text, "two");
    EXPECT_EQ(changed[0]["fields"][0]["b"].text, "TWO");
    EXPECT_TRUE(doc["duplicateKeys"].items.empty());
}
