// orvanta-cli as a user runs it: arguments in; standard output, standard error and exit code out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "json_reader.h"
#include "process.h"
#include "tests/support/samples_dir.h"

namespace orvanta::testing {
namespace {

// Path of the program every case runs, taken from the ORVANTA_CLI macro set for the build.
const std::string kCli = ORVANTA_CLI;
const std::string kSamples = orvanta::test::SamplesDir();
// Paradox samples used by most cases; its C.DB has references to A.db and B.db, as the expected
// [Ref. Integrity] grid shows.
const std::string kJoins = kSamples + "/paradox/joins";
// Last line of standard error after every usage error, following the command's usage line.
const std::string kTry = "Try 'orvanta-cli --help' for more information.\n";

// Gives each test a fresh directory and deletes it with all its contents when the object leaves
// scope, so configurations and copied tables from one test never reach another.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-cli-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, which is why pattern is passed through
        // its mutable data() and path_ takes the name it returns.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // Creates or overwrites name under the directory and returns its full path. Any subdirectory
    // in name must already exist. The stream is a temporary, so the file is closed and flushed
    // before the child process reads it.
    std::string write(const std::string& name, const std::string& content) const
    {
        std::ofstream(path_ + "/" + name) << content;
        return path_ + "/" + name;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// No user configuration leaks into the runs: each case names its own or none.
std::map<std::string, std::string> Env(const std::string& config = "/nonexistent/engine.conf")
{
    // The default names a file that does not exist; the aliases case with none.conf shows this
    // gives an empty alias list rather than an error. LC_ALL pins the locale so the output does
    // not depend on the machine running the test.
    return {{"ORVANTA_ENGINE_CONFIG", config}, {"LC_ALL", "C.UTF-8"}};
}

// One run of the program with its expected exit code and streams; outPrefix relaxes only standard
// output, for help and version text whose tail is not pinned.
struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // exact, unless outPrefix
    std::string err;  // exact
    bool outPrefix = false;
};

// Each case is its own child process with the same environment. EXPECT rather than ASSERT lets
// every case run after one fails, and SCOPED_TRACE labels each failure with its case name.
void RunCases(const std::vector<Case>& cases, const std::map<std::string, std::string>& env = Env())
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = RunProcess(kCli, c.args, env);
        EXPECT_EQ(r.exitCode, c.exitCode);
        // Compares only the first out.size() characters; output shorter than the prefix gives a
        // shorter substring and fails.
        if (c.outPrefix)
            EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        else
            EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// Usage errors exit 2 with empty standard output and put the message, the usage line and kTry on
// standard error. Help given after a command, as with "aliases -h", shows that command's help.
TEST(CliTest, HelpVersionAndUsageErrors)
{
    const std::string usage = "Usage: orvanta-cli <command> [options] [arguments]\n";
    const std::string showUsage = "Usage: orvanta-cli show [options] DATABASE TABLE\n";
    RunCases({
        {"help", {"--help"}, 0, usage, "", true},
        {"help letter, anywhere", {"aliases", "-h"}, 0, "Usage: orvanta-cli aliases\n", "", true},
        {"command help", {"show", "--help"}, 0, showUsage, "", true},
        {"version", {"--version"}, 0, "orvanta-cli ", "", true},
        {"no command", {}, 2, "", "orvanta-cli: no command given\n" + usage + kTry},
        {"unknown command", {"frob", "x"}, 2, "", "orvanta-cli: unknown command 'frob'\n" + usage + kTry},
        {"unknown option", {"show", "--bogus", kJoins, "C.DB"}, 2, "",
         "orvanta-cli: unknown option '--bogus' for show\n" + showUsage + kTry},
        {"flag given a value", {"show", "--json=yes", kJoins, "C.DB"}, 2, "",
         "orvanta-cli: option '--json' takes no value\n" + showUsage + kTry},
        {"too few arguments", {"show", kJoins}, 2, "", "orvanta-cli: too few arguments for show\n" + showUsage + kTry},
        {"too many arguments", {"tables", kJoins, "x"}, 2, "",
         "orvanta-cli: too many arguments for tables\nUsage: orvanta-cli tables DATABASE\n" + kTry},
    });
}

// Checks fragments rather than the whole help, pinning each command's layout: a two-space indent,
// with the description on the next line indented six.
TEST(CliTest, HelpListsEveryCommandExitStatusAndEnvironment)
{
    ProcessResult r = RunProcess(kCli, {"--help"}, Env());
    ASSERT_EQ(r.exitCode, 0);
    for (const char* part : {"\n  aliases\n      List", "\n  show [options] DATABASE TABLE\n      Show",
                             "\n  tables DATABASE\n      List", "--json", "Exit status:", "  2  could not be done", "ORVANTA_ENGINE_CONFIG", "XDG_CONFIG_HOME"}) {
        SCOPED_TRACE(part);
        EXPECT_NE(r.out.find(part), std::string::npos);
    }
}

// Engine failures give "orvanta-cli: " and the engine's message with no usage line, unlike usage
// errors, and still exit 2. The missing directory sits in a fresh TempDir, so it surely does not
// exist. NOALIAS fails because the default Env names no configuration.
TEST(CliTest, EngineFailuresGiveTheEngineMessageAndExitTwo)
{
    TempDir dir;
    RunCases({
        {"missing table", {"show", kJoins, "NOPE.DB"}, 2, "", "orvanta-cli: Table does not exist: " + kJoins + "/NOPE.DB\n"},
        {"missing directory", {"tables", dir.path() + "/gone"}, 2, "",
         "orvanta-cli: Directory does not exist: " + dir.path() + "/gone\n"},
        {"unknown alias", {"show", "NOALIAS", "C.DB"}, 2, "", "orvanta-cli: Unknown alias or directory: NOALIAS\n"},
    });
}

// C.DB read fine, but the other table of its second constraint is missing: the run fails
// after most of the grids were filled, and none of it reaches standard output.
TEST(CliTest, FailureMidwayPrintsNoPartialResult)
{
    TempDir dir;
    // Copies C.DB with its files and the A.db set but leaves out B.db, so C.DB's second reference
    // points at a missing table.
    for (const char* n : {"C.DB", "C.PX", "C.VAL", "C.X02", "C.Y02", "C.X03", "C.Y03", "A.db", "A.PX", "A.VAL"})
        std::filesystem::copy_file(kJoins + "/" + n, dir.path() + "/" + n);
    for (const char* mode : {"--json", "--tab"}) {
        SCOPED_TRACE(mode);
        ProcessResult r = RunProcess(kCli, {"show", mode, dir.path(), "C.DB"}, Env());
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        // The message names B.db in the copy, which shows the run failed while reading that
        // reference.
        EXPECT_EQ(r.err, "orvanta-cli: Table does not exist: " + dir.path() + "/B.db\n");
    }
}

TEST(CliTest, AliasesComeFromTheConfigurationInItsOrder)
{
    TempDir dir;
    // Lines starting with ';' are comments. The expected listing keeps file order (ZETA before
    // alpha), not sorted order.
    std::string good = dir.write("engine.conf", "; test aliases\n[ZETA]\nPATH=" + kJoins +
                                                    "\n\n[alpha]\nDRIVER=STANDARD\nPATH=/srv/alpha\n");
    std::string bad = dir.write("bad.conf", "[X]\nPATH=/x\nnonsense\n");
    RunCases({{"configured", {"aliases"}, 0, "ZETA\nalpha\n", ""}}, Env(good));
    RunCases({{"no configuration file", {"aliases"}, 0, "", ""}}, Env(dir.path() + "/none.conf"));
    RunCases({{"malformed configuration", {"aliases"}, 2, "",
               "orvanta-cli: Malformed engine configuration (line 3: expected KEY=VALUE): " + bad + "\n"}},
             Env(bad));
    // Without ORVANTA_ENGINE_CONFIG the file is looked for under XDG_CONFIG_HOME.
    std::filesystem::create_directories(dir.path() + "/xdg/orvanta");
    dir.write("xdg/orvanta/engine.conf", "[FROMXDG]\nPATH=/x\n");
    // ORVANTA_ENGINE_CONFIG given as "" makes RunProcess unset it in the child, so the file is
    // found at XDG_CONFIG_HOME/orvanta/engine.conf.
    RunCases({{"XDG_CONFIG_HOME", {"aliases"}, 0, "FROMXDG\n", ""}},
             {{"ORVANTA_ENGINE_CONFIG", ""}, {"XDG_CONFIG_HOME", dir.path() + "/xdg"}});
    // An alias names a database wherever a DATABASE is expected, letter case ignored.
    RunCases({{"tables by alias", {"tables", "zeta"}, 0, "A.db\nB.db\nC.DB\n", "", true}}, Env(good));
}

// alias add|remove|rename change the alias's own lines of the configuration and nothing else; a
// refused change leaves the file as it was.
TEST(CliTest, AliasCommandsEditOnlyTheirAlias)
{
    TempDir dir;
    // "new" must exist for add to succeed; "gone" is never created, for the missing-directory
    // case.
    for (const char* d : {"dev", "customer", "new"}) std::filesystem::create_directory(dir.path() + "/" + d);
    const std::string conf = dir.path() + "/engine.conf";
    const std::string dev = "[Dev]\nPATH=" + dir.path() + "/dev\n";
    // The CODEPAGE line lets the rename case check that the section's other lines move with the
    // new name.
    const std::string customer = "[Customer]\nPATH=" + dir.path() + "/customer\nCODEPAGE=CP866\n";
    // Both comment lines and the blank line between the sections are there to show which lines
    // each edit keeps. Remove drops [Dev] and the blank line after it but keeps both comments.
    const std::string base = "; shared aliases\n" + dev + "\n# the customer's copy\n" + customer;
    const std::string usage = "Usage: orvanta-cli alias [options] add NAME DIRECTORY | remove NAME | rename OLD NEW\n";
    // The rename case expects "[Client]" followed by customer.substr(10). "[Customer]" is 10
    // characters long, so this keeps every line of the section after its header. Names match
    // ignoring case: "DEV" collides with Dev, and the message uses the stored spelling.
    struct AliasCase {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        // file is the exact configuration expected after the run; every refused change expects
        // base, byte for byte.
        std::string out, err, file;
    } cases[] = {
        {"add with a code page", {"alias", "add", "New", dir.path() + "/new", "--codepage", "CP1251"}, 0,
         "Added alias New (" + dir.path() + "/new) to " + conf + "\n", "",
         base + "\n[New]\nDRIVER=STANDARD\nPATH=" + dir.path() + "/new\nCODEPAGE=CP1251\n"},
        {"remove", {"alias", "remove", "dev"}, 0, "Removed alias dev from " + conf + "\n", "",
         "; shared aliases\n# the customer's copy\n" + customer},
        {"rename", {"alias", "rename", "customer", "Client"}, 0,
         "Renamed alias customer to Client in " + conf + "\n", "",
         "; shared aliases\n" + dev + "\n# the customer's copy\n[Client]" + customer.substr(10)},
        {"a name the configuration cannot hold", {"alias", "add", "a]b", dir.path()}, 2, "",
         "orvanta-cli: An alias name cannot hold ']': a]b\n", base},
        {"a line break in the directory", {"alias", "add", "N", dir.path() + "\n[X]"}, 2, "",
         "orvanta-cli: An alias's directory cannot hold a line break or other control character\n", base},
        {"a name taken", {"alias", "add", "DEV", dir.path()}, 2, "",
         "orvanta-cli: Alias Dev already exists: " + conf + "\n", base},
        {"rename onto a name taken", {"alias", "rename", "Dev", "customer"}, 2, "",
         "orvanta-cli: Alias Customer already exists: " + conf + "\n", base},
        {"remove what is not there", {"alias", "remove", "Nope"}, 2, "",
         "orvanta-cli: Alias Nope does not exist: " + conf + "\n", base},
        {"a missing directory", {"alias", "add", "Gone", dir.path() + "/gone"}, 2, "",
         "orvanta-cli: Directory does not exist: " + dir.path() + "/gone\n", base},
        {"unknown action", {"alias", "list", "x"}, 2, "",
         "orvanta-cli: unknown alias action 'list' (add, remove or rename)\n" + usage + kTry, base},
        {"too few for add", {"alias", "add", "x"}, 2, "", "orvanta-cli: too few arguments for alias add\n" + usage + kTry,
         base},
        {"too many for remove", {"alias", "remove", "Dev", "x"}, 2, "",
         "orvanta-cli: too many arguments for alias remove\n" + usage + kTry, base},
        {"--codepage outside add", {"alias", "rename", "Dev", "D", "--codepage", "CP850"}, 2, "",
         "orvanta-cli: --codepage belongs to alias add\n" + usage + kTry, base},
        {"unknown code page", {"alias", "add", "N", dir.path(), "--codepage=CP-NONE"}, 2, "",
         "orvanta-cli: unknown code page 'CP-NONE'\n" + usage + kTry, base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewrites base before every case, so each edit starts from the same file rather than from
        // the previous case's result.
        dir.write("engine.conf", base);
        ProcessResult r = RunProcess(kCli, c.args, Env(conf));
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // Read in binary so the comparison covers every byte, line endings included.
        std::ifstream in(conf, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.file);
    }

    // Without a configuration file, the first alias creates it (and its folder) where the
    // program will look for it; the aliases command then lists it.
    const std::map<std::string, std::string> xdg = {{"ORVANTA_ENGINE_CONFIG", ""},
                                                    {"XDG_CONFIG_HOME", dir.path() + "/xdg"}};
    // The second case runs after the first and finds the alias, which shows the file was created
    // where the lookup reads it.
    RunCases({{"created when missing", {"alias", "add", "Dev", dir.path() + "/dev"}, 0,
               "Added alias Dev (" + dir.path() + "/dev) to " + dir.path() + "/xdg/orvanta/engine.conf\n", ""},
              {"listed", {"aliases"}, 0, "Dev\n", ""}},
             xdg);
}

// Only regular files ending in .db or .dbf, in any letter case, are listed. c.txt, a name starting
// with a dot and a directory named sub.db are left out. The expected order A, b, Z ignores case.
// The files are empty, so listing needs only their names.
TEST(CliTest, TablesListsTableFilesSortedIgnoringCase)
{
    TempDir dir;
    for (const char* n : {"b.DBF", "A.db", "c.txt", ".hidden.db", "Z.Db"}) dir.write(n, "");
    std::filesystem::create_directory(dir.path() + "/sub.db");
    RunCases({{"listing", {"tables", dir.path()}, 0, "A.db\nb.DBF\nZ.Db\n", ""}});
}

TEST(CliTest, ShowPrintsTheViewerGridsAsAlignedText)
{
    // Each grid follows a blank line and its bracketed title. Columns are padded to the widest
    // cell plus two spaces, and trailing blanks are trimmed. The bare newline after the B rows of
    // Fields and Indices is the all-empty last row that the JSON form also shows; Ref. Integrity
    // has no such row.
    RunCases({{"C.DB",
               {"show", kJoins, "C.DB"},
               0,
               "C.DB\n"
               "No. of fields: 3\n"
               "Number of Records: 3\n"
               "\n[Fields]\n"
               "Field  Data Type  Size  Required  Primary Key\n"
               "C      Integer          Yes       Yes\n"
               "A      Integer          Yes\n"
               "B      Integer\n"
               "\n"
               "\n[Indices]\n"
               "Index Name  Fields  Options\n"
               "            C       Primary Unique\n"
               "A           A\n"
               "B           B\n"
               "\n"
               "\n[Ref. Integrity]\n"
               "Name         Type       Other Table  Modify   Delete    Fields  Other Fields\n"
               "Reference A  Dependent  A.db         Cascade  Restrict  A       A\n"
               "Reference B  Dependent  B.db         Cascade  Restrict  B       B\n"
               "\n[Validity Checks]\n"
               "Field Number  Field Name  Required  Min  Max  Default\n"
               "0             C           Yes\n"
               "1             A           Yes\n",
               ""}});
    ProcessResult r = RunProcess(kCli, {"show", "--tab", kJoins, "C.DB"}, Env());
    EXPECT_EQ(r.exitCode, 0);
    // Tab form has no padding: C's empty Size cell gives two tabs in a row.
    EXPECT_NE(r.out.find("\nField\tData Type\tSize\tRequired\tPrimary Key\nC\tInteger\t\tYes\tYes\n"), std::string::npos);
}

TEST(CliTest, ShowJsonHoldsEveryGridRowHeaderFirst)
{
    // Parse throws on invalid JSON, so any malformed output fails the test.
    ProcessResult r = RunProcess(kCli, {"show", "--json", kSamples + "/paradox/joins", "two.db"}, Env());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Json doc = JsonReader::Parse(r.out);
    // Exactly four top-level members: table, fieldCount, recordCount and grids.
    ASSERT_EQ(doc.members.size(), 4u);
    EXPECT_EQ(doc["table"].text, "two.db");
    EXPECT_EQ(doc["fieldCount"].number, 3);
    EXPECT_EQ(doc["recordCount"].number, 0);
    const Json& grids = doc["grids"];
    // Grid members keep display order, Fields first and Validity Checks last.
    ASSERT_EQ(grids.members.size(), 4u);
    EXPECT_EQ(grids.members[0].first, "Fields");
    EXPECT_EQ(grids.members[3].first, "Validity Checks");
    using Rows = std::vector<std::vector<std::string>>;
    // Each grid is an array of rows of strings, header first. Empty cells are "" and Fields ends
    // with an all-empty row.
    EXPECT_EQ(grids["Fields"].rows(), (Rows{{"Field", "Data Type", "Size", "Required", "Primary Key"},
                                            {"ID1", "Integer", "", "", "Yes"},
                                            {"ID2", "Integer", "", "", "Yes"},
                                            {"Name", "String", "3", "", ""},
                                            {"", "", "", "", ""}}));
    EXPECT_EQ(grids["Indices"].rows(),
              (Rows{{"Index Name", "Fields", "Options"}, {"", "ID1;ID2", "Primary Unique"}, {"", "", ""}}));
    EXPECT_EQ(grids["Ref. Integrity"].rows(),
              (Rows{{"Name", "Type", "Other Table", "Modify", "Delete", "Fields", "Other Fields"},
                    {"reference", "Master", "fk4.DB", "Restrict", "Restrict", "ID1", "FK1"}}));
    EXPECT_EQ(grids["Validity Checks"].rows().size(), 5u);

    // dBASE, and a directory given with letters the JSON must carry through unchanged.
    ProcessResult d = RunProcess(kCli, {"show", "--json", kSamples + "/dbase/infused", "dbase_8c.dbf"}, Env());
    ASSERT_EQ(d.exitCode, 0) << d.err;
    Json dj = JsonReader::Parse(d.out);
    // rows()[4] is the fourth field, because row 0 is the header; its name holds a space.
    EXPECT_EQ(dj["grids"]["Fields"].rows()[4], (std::vector<std::string>{"Length CM", "Float", "", "", ""}));
}

// Tables that store no code page are read in the one the database is given: --codepage for a
// directory, CODEPAGE= for an alias. Tables that store theirs keep it.
TEST(CliTest, CodePageForTablesThatStoreNone)
{
    using engine::TableData;
    using engine::TableFormat;
    TempDir dir;
    // Builds a one-field table with field type 'C' for dBASE III and 'A' otherwise, size 8,
    // stamped with the given code page.
    auto table = [](TableFormat format, const char* name, const char* field, const char* codePage) {
        TableData t;
        t.definition.format = format;
        t.definition.tableName = name;
        t.definition.fields = {{field, format == TableFormat::DBase3 ? 'C' : 'A', 8, 0}};
        t.definition.codePage = codePage;
        return t;
    };
    // WriteTables stores each code page; the patches below erase it from CYR.DB and cyr.dbf only,
    // so WIN.DB keeps CP1252.
    engine::WriteTables(dir.path(), {table(TableFormat::Paradox4, "CYR.DB", "Имя", "CP866"),
                                     table(TableFormat::DBase3, "cyr.dbf", "NAME", "CP866"),
                                     table(TableFormat::Paradox4, "WIN.DB", "Größe", "CP1252")});
    // Take away what marks the code page: the Paradox header's code page word, the dBASE
    // language driver byte. Paradox 3.x and many dBASE III writers store neither.
    auto patch = [&](const std::string& name, std::size_t at, const std::string& bytes) {
        // Opening for both in and out keeps the file's contents, so the write overwrites bytes in
        // place instead of truncating.
        std::fstream f(dir.path() + "/" + name, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at));
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    patch("CYR.DB", 0x6A, std::string(2, '\0'));
    patch("cyr.dbf", 29, std::string(1, '\0'));
    // The dBASE III writer keeps names ASCII; older tools did not: "ИМЯ" in CP866 over "NAME".
    patch("cyr.dbf", 32, std::string("\x88\x8C\x9F\0", 4));
    // RU and PLAIN point at the same directory; only RU gives a code page.
    const std::string conf = dir.write("engine.conf", "[RU]\nPATH=" + dir.path() + "\nCODEPAGE=CP866\n[PLAIN]\nPATH=" +
                                                          dir.path() + "\n");
    const std::string showUsage = "Usage: orvanta-cli show [options] DATABASE TABLE\n";
    const std::string oem437 = "êîƒ";  // what CP437 makes of the CP866 bytes of "ИМЯ"
    struct CodePageCase {
        const char* name;
        std::vector<std::string> args;
        std::string fieldName;  // the first field's name as shown, "" for a usage error
    } cases[] = {
        {"directory with --codepage, Paradox", {"show", "--tab", "--codepage", "CP866", dir.path(), "CYR.DB"}, "Имя"},
        {"directory with --codepage, dBASE", {"show", "--tab", "--codepage=CP866", dir.path(), "cyr.dbf"}, "ИМЯ"},
        {"alias with CODEPAGE=", {"show", "--tab", "RU", "cyr.dbf"}, "ИМЯ"},
        {"a stored code page wins", {"show", "--tab", "--codepage", "CP866", dir.path(), "WIN.DB"}, "Größe"},
        {"without a setting: CP437", {"show", "--tab", "PLAIN", "cyr.dbf"}, oem437},
        {"unknown code page", {"show", "--codepage", "NO-SUCH-CP", dir.path(), "CYR.DB"}, ""},
    };
    // A case whose fieldName is empty expects the usage error. Otherwise the search starts at
    // "[Fields]", and the leading newline requires the name to begin a row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = RunProcess(kCli, c.args, Env(conf));
        if (c.fieldName.empty()) {
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_EQ(r.err, "orvanta-cli: unknown code page 'NO-SUCH-CP'\n" + showUsage + kTry);
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto rowStart = r.out.find("[Fields]\n");
        ASSERT_NE(rowStart, std::string::npos) << r.out;
        const std::string rows = r.out.substr(rowStart);
        EXPECT_NE(rows.find("\n" + c.fieldName), std::string::npos) << rows;
    }
}

// An out-of-date .VAL (its stamp no longer the table's) is read as absent, and every command that
// reads the table says so on standard error while its results still come.
TEST(CliTest, OutOfDateValidityFileIsReported)
{
    // a and b get identical tables; only a's .VAL is altered below.
    TempDir a, b;
    engine::TableData t;
    t.definition.tableName = "PARTS.DB";
    t.definition.fields = {{"Id", 'I', 0, 0}, {"Qty", 'S', 0, 0}};
    t.definition.keyFields = 1;
    engine::CheckSpec qty;
    qty.field = "Qty";
    qty.required = true;
    // A required check on Qty gives the table a PARTS.VAL to alter.
    t.definition.checks = {qty};
    engine::WriteTables(a.path(), {t});
    engine::WriteTables(b.path(), {t});
    {
        std::fstream f(a.path() + "/PARTS.VAL", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0);
        // Any byte other than the writer's 1 makes the stamp disagree with the table's.
        f.put('\x07');  // the writer stamps 1
    }
    const std::string warning =
        "orvanta-cli: Validity check file is out of date and was ignored: " + a.path() + "/PARTS.VAL\n";
    struct StaleCase {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        bool warns;
    } cases[] = {
        {"show", {"show", "--json", a.path(), "PARTS.DB"}, 0, true},
        {"compare: the table differs", {"compare", a.path(), b.path()}, 1, true},
        {"compare-table", {"compare-table", a.path(), b.path(), "PARTS.DB"}, 1, true},
        {"a current .VAL gives no warning", {"show", b.path(), "PARTS.DB"}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = RunProcess(kCli, c.args, Env());
        // Compare exits 1 because a's ignored checks make the tables differ. The warning is the
        // whole of standard error, given once.
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_FALSE(r.out.empty());
        EXPECT_EQ(r.err, c.warns ? warning : "");
    }
}

}  // namespace
}  // namespace orvanta::testing
