// orvanta-cli compare-table driven as a process: stdout, stderr and exit code per command line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "tests/table_compare/fixture.h"

using namespace orvanta;

namespace {

// Result of one command run: the exit code, left at -1 when the wait status shows no normal exit,
// and the whole text the process wrote to standard output and standard error.
struct Outcome {
    int exitCode = -1;
    std::string out, err;
};

// Reads a whole file into a string in binary mode, so the captured streams are compared byte for
// byte, including every trailing newline.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Wraps an argument in single quotes for the shell, so spaces and other special characters reach
// the program unchanged; each quote inside becomes '\'' (close, escaped quote, reopen), so it's
// turns into 'it'\''s'.
std::string Quote(const std::string& arg)
{
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class CompareTableCli : public ::testing::Test {
protected:
    // Runs the command line through the shell with both streams redirected into files under the
    // fixture's temporary root, then reads them back after the process has ended; each call
    // rewrites the same two files, so one run's output never mixes with an earlier one's.
    Outcome Run(const std::vector<std::string>& args)
    {
        // The program path is quoted too, so a build directory containing spaces doesn't split the
        // command.
        std::string cmd = Quote(ORVANTA_CLI_PATH);
        for (const auto& a : args) cmd += " " + Quote(a);
        const std::string out = dbs.root.path() + "/out.txt", err = dbs.root.path() + "/err.txt";
        cmd += " >" + Quote(out) + " 2>" + Quote(err);
        // std::system returns a wait status, not the exit code: WEXITSTATUS extracts the code only
        // when WIFEXITED says the process ended normally rather than, for instance, by a signal.
        const int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
    }

    // Built anew for each test; the child started by Run inherits the environment variable set
    // here, which is how the alias DEV resolves inside the separate process.
    fixtures::TwoDatabases dbs;  // also points ORVANTA_ENGINE_CONFIG at a file naming DEV
};

}  // namespace

// Runs each command line and compares its complete output and exit code: 1 when the tables differ,
// 0 when every grid is the same, 2 when a database can't be resolved.
TEST_F(CompareTableCli, TextJsonAndExitCodes)
{
    const std::string a = dbs.dirA, b = dbs.dirB;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string out, err;
    } cases[] = {
        {"the four grids as tab-separated blocks, alias in A's header",
         {"compare-table", "DEV", b, "ORDERS.DB"},
         1,
         "Fields\n"
         "DEV\tComparison\t\n"
         "ID\t<--same-->\tID\n"
         "Cust\t<--same-->\tCust\n"
         "Name\t<-differ->\tNAME\n"
         "Qty\t<--same-->\tQty\n"
         "Old\t<-no match->\t\n"
         "\t<-no match->\tNew\n"
         "\n"
         "Indices\n"
         "DEV\tComparison\t\n"
         "<primary>\t<--same-->\t<primary>\n"
         "ByCust\t<-differ->\tByCust\n"
         "ByName\t<-differ->\tBYNAME\n"
         "\t<-no match->\tCust\n"
         "\n"
         "Ref Integrity\n"
         "DEV\tComparison\t\n"
         "toCust\t<-differ->\ttoCust\n"
         "\n"
         "Validity Checks\n"
         "DEV\tComparison\t\n"
         "Cust\t<--same-->\tCust\n"
         "Qty\t<-differ->\tQty\n",
         ""},
        {"a table compared with itself is all the same", {"compare-table", a, a, "cust.db"}, 0,
         "Fields\n\tComparison\t\nCustNo\t<--same-->\tCustNo\nName\t<--same-->\tName\n\n"
         "Indices\n\tComparison\t\n<primary>\t<--same-->\t<primary>\n\n"
         "Ref Integrity\n\tComparison\t\ntoCust\t<--same-->\ttoCust\n\n"
         "Validity Checks\n\tComparison\t\n\t\t\n",
         ""},
        // Both sides are directories, so both header cells are empty: A has no index, so the
        // Indices header line is a row of its own that opens the (primary) index dialog; under
        // the fixed headers of the last two grids the empty row opens an empty dialog.
        {"details of every row the window opens a dialog for, as JSON",
         {"compare-table", "--json", "--details", a, b, "EMPTY.DB"},
         1,
         R"({"table":"EMPTY.DB","grids":{)"
         R"("Fields":[["","Comparison",""],["Code","<-differ->","Code"]],)"
         R"("Indices":[["","Comparison",""],["","<-no match->","<primary>"],["","<-no match->","Code"]],)"
         R"("Ref Integrity":[["","Comparison",""],["","",""],["","<-no match->","toCust"]],)"
         R"("Validity Checks":[["","Comparison",""],["","",""],["","<-no match->","Code"]]},)"
         R"("details":[{"category":"Fields","key":"Code","title":"Field Code","rows":[)"
         R"(["","","Comparison",""],["Field Name","Code","<-- same -->","Code"],)"
         R"(["Data Type","Integer","<-- same -->","Integer"],["Size","","",""],)"
         R"(["Required","No","<-- differ -->","Yes"],["Primary Key","","<-- differ -->","Yes"],)"
         R"(["Field Number","0","<-- same -->","0"]]},)"
         R"({"category":"Indices","key":"","title":"Primary Index","rows":[)"
         R"(["","","Comparison",""],["Index Name","","",""],["Fields","","<-different->","Code"],)"
         R"(["Expression","","",""],["Options","","<-different->","Primary Unique"]]},)"
         R"({"category":"Ref Integrity","key":"","title":"Ref Int Name: ","rows":[)"
         R"(["","","Comparison",""],["Type","","",""],["Other Table","","",""],["Modify","","",""],)"
         R"(["Delete","","",""],["Fields","","",""],["Other Fields","","",""]]},)"
         R"({"category":"Validity Checks","key":"","title":"Field Name: ","rows":[)"
         R"(["","","Comparison",""],["Field Number","","",""],["Required","","",""],["Min","","",""],)"
         R"(["Max","","",""],["Default","","",""],["Picture","","",""]]}]})"
         "\n",
         ""},
        {"unknown database", {"compare-table", a, "NOALIAS", "CUST.DB"}, 2, "",
         "orvanta-cli: Unknown alias or directory: NOALIAS\n"},
    };
    for (const auto& c : cases) {
        // Labels any failing expectation with the case's name, since all cases share one test
        // body.
        SCOPED_TRACE(c.name);
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.exitCode, c.exitCode);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

// Once B's CUST.DB is gone, reading B's side fails before any grid is printed: standard output
// stays empty, the error names the missing file's full path, and the exit code is 2.
TEST_F(CompareTableCli, FailureReadingB)
{
    std::filesystem::remove(dbs.dirB + "/CUST.DB");
    const Outcome o = Run({"compare-table", "--details", dbs.dirA, dbs.dirB, "CUST.DB"});
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "orvanta-cli: Table does not exist: " + dbs.dirB + "/CUST.DB\n");
}

// The window shows a failing dialog's error and stays usable; the command reports that detail on
// standard error, still prints the grids and the other details, and exits 2.
TEST_F(CompareTableCli, FailingDetailIsReportedAndTheRestPrinted)
{
    std::filesystem::remove(dbs.dirB + "/CUST.DB");  // the other table of B's toCust link
    // ORDERS.DB itself is still present in B; only the table its link points to is missing, so the
    // grids can still be built and only the link's detail fails.
    const Outcome o = Run({"compare-table", "--details", "DEV", dbs.dirB, "ORDERS.DB"});
    EXPECT_EQ(o.exitCode, 2);
    // The error is prefixed with the category and key of the detail that failed.
    EXPECT_EQ(o.err, "orvanta-cli: Ref Integrity detail \"toCust\": Table does not exist: " + dbs.dirB + "/CUST.DB\n");
    // Looks for fragments instead of the exact text: the first two show that the grids were
    // printed, the rest are the title lines of the Fields, Indices and Validity Checks details
    // that succeeded.
    for (const char* part : {"Fields\nDEV\tComparison\t\n", "\nRef Integrity\nDEV\tComparison\t\ntoCust\t<-differ->\ttoCust\n",
                             "\nFields\tField ID\n", "\nIndices\tPrimary Index\n", "\nValidity Checks\tField Name: Qty\n"}) {
        SCOPED_TRACE(part);
        EXPECT_NE(o.out.find(part), std::string::npos) << o.out;
    }
    // The failing Ref Integrity detail leaves no title line of its own in the output.
    EXPECT_EQ(o.out.find("Ref Int Name"), std::string::npos) << o.out;
}

TEST_F(CompareTableCli, WrongArgumentCountIsAUsageError)
{
    // Two operands follow the command name instead of the three the other tests pass, with no
    // table name; only the tool's message prefix is checked, not the usage text.
    const Outcome o = Run({"compare-table", dbs.dirA, dbs.dirB});
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("orvanta-cli: "), std::string::npos) << o.err;
}
