// Table names from outside are names, never paths. Crafted names (an absolute path, "../x.DB",
// "a/b.DB", "a\b.DB", "C:x.DB", control characters and NUL, names too long for any file) are put
// where outside input carries them: a structure snapshot's table and link entries, the link
// entries of a Paradox .VAL and of a dBASE level-7 header (the writer refuses to write such a
// name, so the test patches the bytes of a valid one), and the TABLE arguments. Each is used
// through show, compare, compare-table, compare-data, sync (as A, and as the other table of a
// link in B) and a cascade made through the engine: each is refused with a message naming the
// file and the entry (or with the usage), exit 2, and nothing under the test's folder (both
// databases, their neighbours, the place an absolute name points at) is created or changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/access/table.h"
#include "engine/base/engine_error.h"
#include "engine/base/table_name.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/cli/process.h"
#include "tests/support/temp_dir.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

orvanta::testing::ProcessResult Cli(const std::vector<std::string>& args)
{
    return orvanta::testing::RunProcess(ORVANTA_CLI, args,
                                        {{"ORVANTA_ENGINE_CONFIG", "/nonexistent/engine.conf"}, {"LC_ALL", "C.UTF-8"}});
}

// Everything under `root` by relative path: folders, links (by target) and files (by bytes).
std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_symlink())
            out[rel] = "link " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            out[rel] = "folder";
        else
            out[rel] = orvanta::test::ReadFile(e.path());
    }
    return out;
}

struct Crafted {
    std::string what;
    std::string text;   // as a snapshot or a command line holds it (UTF-8)
    std::string bytes;  // as a table file holds it (CP1252); empty: cannot stand in a file
    std::string problem;
};

// The names, ending in `ext`. The absolute one points at a file beside the databases.
std::vector<Crafted> Names(const fs::path& root, const std::string& ext)
{
    const std::string absolute = (root / "outside" / ("victim" + ext)).string();
    std::string euros;  // 100 euro signs: 100 bytes in CP1252, 300 as a file name
    for (int i = 0; i < 100; ++i) euros += '\x80';
    const std::string sep = "holds a directory separator";
    return {
        {"absolute path", absolute, absolute, sep},
        {"parent folder", "../x" + ext, "../x" + ext, sep},
        {"subfolder", "a/b" + ext, "a/b" + ext, sep},
        {"backslash", "a\\b" + ext, "a\\b" + ext, sep},
        {"drive letter", "C:x" + ext, "C:x" + ext, "holds a drive letter or colon"},
        {"control character", "x\x1b[2Jy" + ext, "x\x1b[2Jy" + ext, "holds a control character"},
        {"NUL", std::string("x\0y", 3) + ext, "", "holds a control character"},
        {"dot dot", "..", "", "names a directory"},
        {"overlong", std::string(300, 'x') + ext, euros + ext, "longer than 255 bytes"},
    };
}

std::string JsonText(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Writes `replacement` over the one occurrence of `placeholder` + NUL in `file`, the rest of an
// area of `area` bytes from there zero.
void PatchName(const fs::path& file, const std::string& placeholder, const std::string& replacement, std::size_t area)
{
    std::string bytes = orvanta::test::ReadFile(file);
    const std::string wanted = placeholder + '\0';
    const auto at = bytes.find(wanted);
    ASSERT_NE(at, std::string::npos) << file;
    ASSERT_EQ(bytes.find(wanted, at + 1), std::string::npos) << file;
    ASSERT_LT(replacement.size(), area);
    std::string put = replacement;
    put.resize(area, '\0');
    bytes.replace(at, area, put);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// CUST (ID key, NAME) is the master of ORDERS (ONO key, CUST; A's ORDERS has a field more, so a
// sync of it has work) through ORDERS.CUST, cascading updates unless `restrict`. Paradox: the
// writer makes both
// ends. dBASE 7: each end is written as given, its other table named `masterOther` in CUST's
// header and `dependentOther` in ORDERS's (a long placeholder leaves room for a crafted name).
struct Linked {
    TableFormat format;
    std::string ext;
};

void WriteLinked(const fs::path& dir, const Linked& f, bool extraField, bool restrict = false,
                 const std::string& masterOther = {}, const std::string& dependentOther = {})
{
    const bool paradox = f.format == TableFormat::Paradox7;
    TableData cust, orders;
    cust.definition.format = orders.definition.format = f.format;
    cust.definition.tableName = "CUST" + f.ext;
    orders.definition.tableName = "ORDERS" + f.ext;
    cust.definition.fields = {{"ID", 'I', 4, 0}, {"NAME", paradox ? 'A' : 'C', 12, 0}};
    orders.definition.fields = {{"ONO", 'I', 4, 0}, {"CUST", 'I', 4, 0}};
    if (extraField) orders.definition.fields.push_back({"NOTE", paradox ? 'A' : 'C', 10, 0});
    cust.records = {{Value::integer(1), Value::string("Abel")}, {Value::integer(2), Value::string("Baker")}};
    for (int i = 0; i < 2; ++i) {
        Record r{Value::integer(100 + i), Value::integer(1)};
        if (extraField) r.push_back(Value::null());
        orders.records.push_back(r);
    }
    if (paradox) {
        cust.definition.keyFields = orders.definition.keyFields = 1;
        IndexSpec byCust;
        byCust.fields = {"CUST"};
        orders.definition.indexes = {byCust};
        RefIntSpec link;
        link.name = "ordcust";
        link.masterTable = cust.definition.tableName;
        link.childFields = {"CUST"};
        link.cascadeUpdate = !restrict;
        orders.definition.refInts = {link};
    } else {
        IndexSpec id, byCust;
        id.name = id.expression = "ID";
        byCust.name = byCust.expression = "CUST";
        cust.definition.indexes = {id};
        orders.definition.indexes = {byCust};
        IntegrityEntry master, dependent;
        master.master = true;
        master.name = dependent.name = "ordcust";
        master.otherTable = masterOther.empty() ? orders.definition.tableName : masterOther;
        dependent.otherTable = dependentOther.empty() ? cust.definition.tableName : dependentOther;
        master.thisTag = dependent.otherTag = "ID";
        master.otherTag = dependent.thisTag = "CUST";
        master.cascadeUpdate = dependent.cascadeUpdate = !restrict;
        master.fieldCount = dependent.fieldCount = 1;
        cust.definition.integrityEntries = {master};
        orders.definition.integrityEntries = {dependent};
    }
    WriteTables(dir.string(), {cust, orders});
}

const Linked kFormats[] = {{TableFormat::Paradox7, ".DB"}, {TableFormat::DBase7, ".DBF"}};
const std::string kPlaceholder = "PLACEHOLDER" + std::string(150, 'P') + ".DBF";

// WriteLinked with a crafted name in the master's entry (naming the dependent) or in the
// dependent's entry (naming the master). Returns the file that holds it.
fs::path PutCrafted(const fs::path& dir, const Linked& f, bool extraField, bool restrict, bool inMaster,
                    const std::string& bytes)
{
    if (f.format == TableFormat::Paradox7) {
        WriteLinked(dir, f, extraField, restrict);
        // paradox.md §4.4: the dependent's entry holds the master in 114 bytes, the master's
        // entry the dependent in 82.
        const fs::path val = dir / (inMaster ? "CUST.VAL" : "ORDERS.VAL");
        PatchName(val, inMaster ? "ORDERS.DB" : "CUST.DB", bytes, inMaster ? 82 : 114);
        return val;
    }
    WriteLinked(dir, f, extraField, restrict, inMaster ? kPlaceholder : "", inMaster ? "" : kPlaceholder);
    const fs::path dbf = dir / (inMaster ? "CUST.DBF" : "ORDERS.DBF");
    PatchName(dbf, kPlaceholder, bytes, kPlaceholder.size() + 1);
    return dbf;
}

// Whether the crafted name can stand in that entry: a file holds no NUL inside a name, and a
// Paradox master's entry holds 81 bytes, fewer than any name too long for a file.
bool Fits(const Linked& f, bool inMaster, const Crafted& c)
{
    if (c.bytes.empty()) return false;
    return !(f.format == TableFormat::Paradox7 && inMaster && c.bytes.size() > 81);
}

struct Use {
    std::string what;
    std::vector<std::string> args;
};

// Runs each use and checks the refusal: exit 2, `message` parts in what is printed, the tree as it was.
void ExpectRefused(const fs::path& root, const std::vector<Use>& uses, const std::vector<std::string>& message)
{
    const auto before = Tree(root);
    for (const Use& u : uses) {
        SCOPED_TRACE(u.what);
        const auto r = Cli(u.args);
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        const std::string printed = r.out + r.err;
        for (const std::string& part : message) EXPECT_NE(printed.find(part), std::string::npos) << part << "\n" << printed;
        EXPECT_TRUE(Tree(root) == before) << "files changed";
    }
}

// A root holding A, B and a precious file where the absolute name points.
struct Root {
    orvanta::test::TempDir dir{"orvanta-names"};
    fs::path a = dir.path / "A", b = dir.path / "B";
    explicit Root(const std::string& ext)
    {
        fs::create_directories(dir.path / "outside");
        std::ofstream(dir.path / "outside" / ("victim" + ext)) << "precious";
    }
};

// Calls `check` for each format, each end of the link and each crafted name that fits there, in
// a fresh root.
void ForEachLinkCase(const std::function<void(const Linked&, bool inMaster, const Root&, const Crafted&)>& check)
{
    for (const Linked& f : kFormats)
        for (const bool inMaster : {false, true})
            for (std::size_t i = 0; i < Names({}, f.ext).size(); ++i) {
                const Root root(f.ext);
                const Crafted c = Names(root.dir.path, f.ext)[i];
                if (!Fits(f, inMaster, c)) continue;
                SCOPED_TRACE(f.ext + std::string(inMaster ? " master's entry, " : " dependent's entry, ") + c.what);
                check(f, inMaster, root, c);
            }
}

}  // namespace

TEST(TableNames, SnapshotEntriesAreNamesNeverPaths)
{
    for (const bool inLink : {false, true}) {
        for (std::size_t i = 0; i < Names({}, ".DB").size(); ++i) {
            Root root(".DB");
            const Crafted c = Names(root.dir.path, ".DB")[i];
            SCOPED_TRACE(std::string(inLink ? "link entry, " : "table entry, ") + c.what);
            WriteLinked(root.a, kFormats[0], true);
            WriteLinked(root.b, kFormats[0], false);
            const fs::path snap = root.dir.path / "a.json";
            ASSERT_EQ(Cli({"snapshot", root.a.string(), "-o", snap.string()}).exitCode, 0);
            std::string json = orvanta::test::ReadFile(snap);
            const std::string& name = c.text;
            const std::string entry = inLink ? "\"otherTable\":\"CUST.DB\"" : "\"file\":\"CUST.DB\"";
            const auto at = json.find(entry);
            ASSERT_NE(at, std::string::npos);
            json.replace(at, entry.size(), (inLink ? "\"otherTable\":" : "\"file\":") + JsonText(name));
            std::ofstream(snap, std::ios::binary | std::ios::trunc) << json;
            const std::string s = snap.string(), b = root.b.string();
            ExpectRefused(root.dir.path,
                          {{"show", {"show", s, "CUST.DB"}},
                           {"compare", {"compare", s, b}},
                           {"compare-table", {"compare-table", s, b, "ORDERS.DB"}},
                           {"compare-data", {"compare-data", s, b, "ORDERS.DB"}},
                           {"sync as A", {"sync", s, b}},
                           {"sync of the table", {"sync", s, b, "ORDERS.DB"}}},
                          {"Damaged snapshot (tables[", inLink ? "].constraints[0].otherTable: " : "].file: ",
                           QuotedName(name) + " is not a table name (" + c.problem + ")): " + s});
        }
    }
}

TEST(TableNames, LinkEntriesOfTableFilesAreNamesNeverPaths)
{
    ForEachLinkCase([](const Linked& f, bool inMaster, const Root& root, const Crafted& c) {
        const std::string a = root.a.string(), b = root.b.string();
        const std::string orders = "ORDERS" + f.ext, cust = "CUST" + f.ext;
        std::vector<Use> uses;
        fs::path damaged;
        if (!inMaster) {
            // In A's dependent: every use of A's table reads it.
            damaged = PutCrafted(root.a, f, true, false, false, c.bytes);
            WriteLinked(root.b, f, false);
            uses = {{"show", {"show", a, orders}},
                    {"compare", {"compare", a, b}},
                    {"compare-table", {"compare-table", a, b, orders}},
                    {"compare-data", {"compare-data", a, b, orders}},
                    {"sync as A", {"sync", a, b, orders}},
                    {"sync of every table", {"sync", a, b}}};
        } else {
            // In B's master: the other table of the link, whose end a sync of ORDERS
            // changes (the link's rule differs).
            WriteLinked(root.a, f, true);
            damaged = PutCrafted(root.b, f, false, true, true, c.bytes);
            uses = {{"show", {"show", b, cust}},
                    {"compare", {"compare", a, b}},
                    {"compare-table", {"compare-table", a, b, cust}},
                    {"compare-data", {"compare-data", a, b, cust}},
                    {"sync of the link's other table", {"sync", a, b, orders}},
                    {"sync of every table", {"sync", a, b}}};
        }
        std::string shown = c.bytes;  // as the reader shows it, in UTF-8
        if (c.what == "overlong") {
            shown.clear();
            for (int i = 0; i < 100; ++i) shown += "\xE2\x82\xAC";
            shown += f.ext;
        }
        ExpectRefused(root.dir.path, uses,
                      {QuotedName(shown) + " of ", "is not a table name (" + c.problem + ")",
                       "): " + damaged.string()});
    });
}

TEST(TableNames, TableArgumentsAreNamesNeverPaths)
{
    Root root(".DB");
    WriteLinked(root.a, kFormats[0], true);
    WriteLinked(root.b, kFormats[0], false);
    const std::string a = root.a.string(), b = root.b.string();
    for (const Crafted& c : Names(root.dir.path, ".DB")) {
        if (c.what == "NUL") continue;  // a command line cannot hold one
        SCOPED_TRACE(c.what);
        const std::string& t = c.text;
        const std::string message = "orvanta-cli: TABLE " + QuotedName(t) + " is not a table name (" + c.problem +
                                    "): give a file name with its extension, such as ORDERS.DB\nUsage: orvanta-cli ";
        ExpectRefused(root.dir.path,
                      {{"show", {"show", a, t}},
                       {"compare-table", {"compare-table", a, b, t}},
                       {"compare-data", {"compare-data", a, b, t}},
                       {"sync", {"sync", a, b, t}},
                       {"sync, after a good one", {"sync", a, b, "ORDERS.DB", t}}},
                      {message});
    }
}

// The viewer's edits carry a master's change to its dependents: a crafted name in either end of
// the link refuses the change (when the table is opened, or when the cascade reaches the
// dependent) and the change writes nothing.
TEST(TableNames, CascadesOpenOnlyNamedTables)
{
    ForEachLinkCase([](const Linked& f, bool inMaster, const Root& root, const Crafted& c) {
        PutCrafted(root.a, f, false, false, inMaster, c.bytes);
        const auto before = Tree(root.dir.path);
        std::string refusal;
        try {
            Table cust;
            cust.setDatabaseName(root.a.string());
            cust.setTableName("CUST" + f.ext);
            cust.open();
            const Record abel = cust.file().readRow(0);
            Record renumbered = abel;
            renumbered[0] = Value::integer(7);
            cust.postUpdate(0, abel, renumbered);
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Damaged);
            refusal = e.what();
        }
        EXPECT_NE(refusal.find("is not a table name (" + c.problem + ")"), std::string::npos) << refusal;
        EXPECT_TRUE(Tree(root.dir.path) == before) << "files changed";
    });
}
