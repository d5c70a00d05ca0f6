// `orvanta-cli compare` run as a child process: stdout, stderr and exit code per case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/cli/process.h"
#include "tests/database_compare/compare_fixture.h"

using namespace orvanta;

namespace {

const std::string kCli = ORVANTA_CLI;
const std::string kBlank10(10, ' ');

// A: ITEMS.DB, ONLYA.DB, SAME.DB; B: ITEMS.DB with a wider NAME, ONLYB.DB, SAME.DB. The alias DEV
// names A's directory.
struct Databases {
    fixture::TempDir dir;
    std::string a = dir.sub("a"), b = dir.sub("b"), config = dir.sub("engine.conf"), empty = dir.sub("empty");

    Databases()
    {
        auto wider = fixture::Items("ITEMS.DB");
        wider.definition.fields[1].size = 30;
        engine::WriteTables(a, {fixture::Items("ITEMS.DB"), fixture::Items("ONLYA.DB"), fixture::Master("SAME.DB")});
        engine::WriteTables(b, {wider, fixture::Items("ONLYB.DB"), fixture::Master("SAME.DB")});
        std::ofstream(config) << "[DEV]\nDRIVER=STANDARD\nPATH=" << a << "\n";
        std::filesystem::create_directories(empty);
        std::ofstream(empty + "/notes.txt") << "not a table";  // listed files are tables only
    }
};

}  // namespace

TEST(CliCompare, PrintsTheFilteredRowsAndExitsByOutcome)
{
    Databases d;
    const std::string header = "\tComparison\t\n", items = "ITEMS.DB\t<-- differ -->\tITEMS.DB\n",
                      same = "SAME.DB\t<-- same -->\tSAME.DB\n", onlyA = "ONLYA.DB\t<-no match->\t" + kBlank10 + "\n",
                      onlyB = kBlank10 + "\t<-no match->\tONLYB.DB\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string out, err;
    } cases[] = {
        {"all rows by default", {"compare", d.a, d.b}, 1, header + items + same + onlyA + onlyB, ""},
        {"same only; the exit code still counts every table", {"compare", "--same", d.a, d.b}, 1, header + same, ""},
        {"different and unmatched", {"compare", d.a, d.b, "--unmatched", "--different"}, 1,
         header + items + onlyA + onlyB, ""},
        {"alias in the header", {"compare", "dev", d.b}, 1, "DEV" + header + items + same + onlyA + onlyB, ""},
        {"json, written rows only", {"compare", "--json", "--unmatched", d.a, d.b}, 1,
         "{\"header\":[\"\",\"Comparison\",\"\"],\"rows\":[[\"ONLYA.DB\",\"<-no match->\",\"" + kBlank10 +
             "\"],[\"" + kBlank10 + "\",\"<-no match->\",\"ONLYB.DB\"]]}\n",
         ""},
        {"json of a database against itself", {"compare", "--json", "--same", d.b, d.b}, 0,
         "{\"header\":[\"\",\"Comparison\",\"\"],\"rows\":[[\"ITEMS.DB\",\"<-- same -->\",\"ITEMS.DB\"],"
         "[\"ONLYB.DB\",\"<-- same -->\",\"ONLYB.DB\"],[\"SAME.DB\",\"<-- same -->\",\"SAME.DB\"]]}\n",
         ""},
        {"a database against itself", {"compare", "DEV", "dev"}, 0,
         "DEV\tComparison\tDEV\nITEMS.DB\t<-- same -->\tITEMS.DB\nONLYA.DB\t<-- same -->\tONLYA.DB\n"
         "SAME.DB\t<-- same -->\tSAME.DB\n",
         ""},
        {"missing directory", {"compare", d.a, d.dir.sub("gone")}, 2, "",
         "orvanta-cli: Directory does not exist: " + d.dir.sub("gone") + "\n"},
        // The window does nothing when a side lists no tables; the command says why it did nothing.
        {"B lists no tables", {"compare", d.a, d.empty}, 2, "", "orvanta-cli: Database B lists no tables: " + d.empty + "\n"},
        {"A lists no tables", {"compare", d.empty, "DEV"}, 2, "", "orvanta-cli: Database A lists no tables: " + d.empty + "\n"},
        {"neither lists a table", {"compare", d.empty, d.empty}, 2, "",
         "orvanta-cli: Database A lists no tables: " + d.empty + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = orvanta::testing::RunProcess(kCli, c.args, {{"ORVANTA_ENGINE_CONFIG", d.config}});
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(CliCompare, DamagedTableEndsWithTheEngineMessage)
{
    Databases d;
    std::filesystem::resize_file(d.b + "/SAME.DB", 10);
    const auto r = orvanta::testing::RunProcess(kCli, {"compare", d.a, d.b}, {{"ORVANTA_ENGINE_CONFIG", d.config}});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orvanta-cli: Damaged table header (file ends after 0 of 2 bytes at offset 0xA): " + d.b +
                         "/SAME.DB\n");
}
