// `orvanta-cli drift` run as a child process over writer-built databases and a snapshot with
// known differences: the matrix as text, JSON and HTML, the exit codes, and every cell against
// what `orvanta-cli compare` says of that table.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/cli/json_reader.h"
#include "tests/cli/process.h"
#include "tests/database_compare/compare_fixture.h"

using namespace orvanta;
using orvanta::testing::Json;
using orvanta::testing::JsonReader;
using orvanta::testing::RunProcess;

namespace {

const std::string kCli = ORVANTA_CLI;

// R, the reference: GONE.DB, ITEMS.DB, SAME.DB, STOCK.DBF.
// X: ITEMS.DB with a wider NAME, SAME.DB, STOCK.DBF, EXTRA.DB (GONE.DB missing).
// Y, taken as a snapshot: GONE.DB, ITEMS.DB, same.db (its own spelling), STOCK.DBF with a wider
//    NAME, other.db.
// Z: the reference's tables, written again.
// The alias REF names R's directory.
struct Databases {
    fixture::TempDir dir;
    std::string r = dir.sub("r"), x = dir.sub("x"), yDir = dir.sub("y"), y = dir.sub("y.json"), z = dir.sub("z"),
                config = dir.sub("engine.conf");

    static std::vector<engine::TableData> Reference()
    {
        return {fixture::Items("GONE.DB"), fixture::Items("ITEMS.DB"), fixture::Master("SAME.DB"),
                fixture::DbaseItems("STOCK.DBF")};
    }

    Databases()
    {
        auto wider = fixture::Items("ITEMS.DB");
        wider.definition.fields[1].size = 30;
        auto widerStock = fixture::DbaseItems("STOCK.DBF");
        widerStock.definition.fields[1].size = 30;
        engine::WriteTables(r, Reference());
        engine::WriteTables(x, {wider, fixture::Master("SAME.DB"), fixture::DbaseItems("STOCK.DBF"),
                                fixture::Master("EXTRA.DB")});
        engine::WriteTables(yDir, {fixture::Items("GONE.DB"), fixture::Items("ITEMS.DB"), fixture::Master("same.db"),
                                   widerStock, fixture::Master("other.db")});
        engine::WriteTables(z, Reference());
        std::ofstream(config) << "[REF]\nDRIVER=STANDARD\nPATH=" << r << "\n";
        const auto taken = run({"snapshot", "-o", y, yDir});
        if (taken.exitCode != 0) throw std::runtime_error("snapshot failed: " + taken.err);
    }

    orvanta::testing::ProcessResult run(const std::vector<std::string>& args) const
    {
        return RunProcess(kCli, args, {{"ORVANTA_ENGINE_CONFIG", config}});
    }
};

// The word drift must give a row of `compare --json A B`.
std::string DriftWordOf(const std::vector<std::string>& row)
{
    static const std::string blanks(10, ' ');
    if (row[1] == "<-- same -->") return "same";
    if (row[1] == "<-- differ -->") return "differ";
    if (row[1] == "<-no match->") return row[2] == blanks ? "missing" : "extra";
    return "?" + row[1];
}

std::string Capture(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char buf[4096];
    for (std::size_t n; p && (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
    return out;
}

}  // namespace

TEST(CliDrift, PrintsTheMatrixAndTheCountsOfEachDatabase)
{
    Databases d;
    const auto result = d.run({"drift", "ref", d.x, d.y, d.z});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Table\t" + d.x + "\t" + d.y + "\t" + d.z +
                              "\n"
                              "GONE.DB\tmissing\tsame\tsame\n"
                              "ITEMS.DB\tdiffer\tsame\tsame\n"
                              "SAME.DB\tsame\tsame\tsame\n"
                              "STOCK.DBF\tsame\tdiffer\tsame\n"
                              "EXTRA.DB\textra\t-\t-\n"
                              "other.db\t-\textra\t-\n"
                              "\n" +
                              d.x + "\tsame 2\tdiffer 1\tmissing 1\textra 1\n" + d.y +
                              "\tsame 3\tdiffer 1\tmissing 0\textra 1\n" + d.z +
                              "\tsame 4\tdiffer 0\tmissing 0\textra 0\n");

    const auto json = d.run({"drift", "--json", "ref", d.x, d.y, d.z});
    ASSERT_EQ(json.exitCode, 1) << json.err;
    const Json doc = JsonReader::Parse(json.out);
    EXPECT_EQ(doc["reference"].text, "ref");
    ASSERT_EQ(doc["databases"].items.size(), 3u);
    EXPECT_EQ(doc["databases"][1].text, d.y);
    const auto& tables = doc["tables"];
    ASSERT_EQ(tables.items.size(), 6u);
    EXPECT_EQ(tables[5]["table"].text, "other.db");
    EXPECT_EQ(tables[5]["cells"][0].type, Json::Type::Null);  // neither the reference nor X has it
    EXPECT_EQ(tables[5]["cells"][1].text, "extra");
    EXPECT_EQ(tables[3]["cells"][1].text, "differ");
    const auto& x = doc["summary"][0];
    EXPECT_EQ(x["database"].text, d.x);
    EXPECT_EQ(x["same"].number, 2);
    EXPECT_EQ(x["differ"].number, 1);
    EXPECT_EQ(x["missing"].number, 1);
    EXPECT_EQ(x["extra"].number, 1);
    EXPECT_THROW(x["error"], std::out_of_range);  // only a database with errors has the count

    // Every copy the same: exit 0; the same database twice is two columns.
    const auto same = d.run({"drift", d.r, d.z, d.z});
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_NE(same.out.find("SAME.DB\tsame\tsame\n"), std::string::npos) << same.out;
}

// A cell is exactly what the comparison of the reference with that database says of the table;
// whatever the order of the databases, the reference as alias or directory or snapshot.
TEST(CliDrift, EveryCellIsWhatCompareSays)
{
    Databases d;
    const std::string refSnapshot = d.dir.sub("r.json");
    ASSERT_EQ(d.run({"snapshot", "-o", refSnapshot, d.r}).exitCode, 0);
    for (const std::string& reference : {std::string("REF"), d.r, refSnapshot, d.y}) {
        SCOPED_TRACE(reference);
        const std::vector<std::string> databases = {d.z, d.y, d.x, d.r};
        std::vector<std::string> args = {"drift", "--json", reference};
        args.insert(args.end(), databases.begin(), databases.end());
        const auto drift = d.run(args);
        ASSERT_NE(drift.exitCode, 2) << drift.err;
        const Json doc = JsonReader::Parse(drift.out);
        for (std::size_t c = 0; c < databases.size(); ++c) {
            SCOPED_TRACE(databases[c]);
            const auto compare = d.run({"compare", "--json", reference, databases[c]});
            ASSERT_NE(compare.exitCode, 2) << compare.err;
            std::map<std::string, std::string> expected;  // table -> word
            for (const auto& row : JsonReader::Parse(compare.out)["rows"].rows())
                expected[row[1] == "<-no match->" && row[0] == std::string(10, ' ') ? row[2] : row[0]] =
                    DriftWordOf(row);
            std::size_t cells = 0;
            for (const auto& table : doc["tables"].items) {
                const Json& cell = table["cells"][c];
                if (cell.type == Json::Type::Null) continue;
                ++cells;
                // A table the database spells otherwise stands under the reference's spelling.
                auto it = expected.find(table["table"].text);
                for (auto e = expected.begin(); it == expected.end() && e != expected.end(); ++e)
                    if (strcasecmp(e->first.c_str(), table["table"].text.c_str()) == 0) it = e;
                ASSERT_NE(it, expected.end()) << table["table"].text;
                EXPECT_EQ(cell.text, it->second) << table["table"].text;
            }
            EXPECT_EQ(cells, expected.size());
            const int compareSays = compare.exitCode;
            const auto& summary = doc["summary"][c];
            EXPECT_EQ(compareSays == 0, summary["same"].number == static_cast<std::int64_t>(expected.size()));
        }
    }
}

TEST(CliDrift, FailuresStopTheRunUnlessKeepGoing)
{
    Databases d;
    // W: the reference's tables, with ITEMS.DB damaged.
    const std::string w = d.dir.sub("w"), empty = d.dir.sub("empty"), gone = d.dir.sub("gone");
    engine::WriteTables(w, Databases::Reference());
    std::ofstream(w + "/ITEMS.DB", std::ios::binary | std::ios::trunc) << std::string(100, 'x');
    std::filesystem::create_directories(empty);

    // Without --keep-going a failure ends the run as it ends compare: its message, exit 2, no output.
    const auto damaged = d.run({"drift", d.r, d.z, w});
    const auto compareDamaged = d.run({"compare", d.r, w});
    EXPECT_EQ(damaged.exitCode, 2);
    EXPECT_EQ(damaged.out, "");
    EXPECT_EQ(compareDamaged.exitCode, 2);
    EXPECT_EQ(damaged.err, compareDamaged.err);
    EXPECT_NE(damaged.err.find(w + "/ITEMS.DB"), std::string::npos) << damaged.err;

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {"missing directory", {"drift", d.r, d.z, gone}, "", "orvanta-cli: Directory does not exist: " + gone + "\n"},
        {"a database lists no tables", {"drift", d.r, empty}, "", "orvanta-cli: Database lists no tables: " + empty + "\n"},
        {"the reference lists no tables", {"drift", empty, d.r}, "",
         "orvanta-cli: The reference lists no tables: " + empty + "\n"},
        {"keep going past a damaged table", {"drift", "--keep-going", d.r, w, d.z},
         "Table\t" + w + "\t" + d.z +
             "\nGONE.DB\tsame\tsame\nITEMS.DB\terror\tsame\nSAME.DB\tsame\tsame\nSTOCK.DBF\tsame\tsame\n\n" + w +
             "\tsame 3\tdiffer 0\tmissing 0\textra 0\terror 1\n" + d.z + "\tsame 4\tdiffer 0\tmissing 0\textra 0\n",
         compareDamaged.err},
        {"keep going past a missing database", {"drift", d.r, "--keep-going", gone, d.z},
         "Table\t" + gone + "\t" + d.z +
             "\nGONE.DB\terror\tsame\nITEMS.DB\terror\tsame\nSAME.DB\terror\tsame\nSTOCK.DBF\terror\tsame\n\n" + gone +
             "\tsame 0\tdiffer 0\tmissing 0\textra 0\terror 4\n" + d.z + "\tsame 4\tdiffer 0\tmissing 0\textra 0\n",
         "orvanta-cli: Directory does not exist: " + gone + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = d.run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// The HTML report parses strictly (html5lib); its matrix holds the words of the text matrix, and
// each differing cell links to the section of that table for that database, with the four
// categories. The Markdown report holds the same matrix.
TEST(CliDrift, ReportsShowTheMatrixWithDifferingCellsLinkedToTheirTables)
{
    if (std::system("/usr/bin/python3 -c 'import html5lib' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-html5lib is not installed";
    Databases d;
    const std::string html = d.dir.sub("drift.html"), md = d.dir.sub("drift.md"), script = d.dir.sub("read.py");
    const auto r = d.run({"drift", "--html", html, "--markdown", md, "REF", d.x, d.y, d.z});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    // Prints the matrix's rows (a linked cell as word>target), the summary's rows, then "SECTION id:
    // heading: categories" for each table's section.
    std::ofstream(script) << R"(import sys, html5lib
p = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
tree = p.parse(open(sys.argv[1], 'rb').read())
for row in list(tree.find('.//table[@class="matrix"]').iter('tr'))[1:]:
    cells = []
    for td in row.findall('td'):
        a = td.find('a')
        cells.append(''.join(td.itertext()) + ('>' + a.get('href') if a is not None else ''))
    print('\t'.join(cells))
for row in tree.find('.//table[@class="summary"]').iter('tr'):
    print('SUMMARY', '\t'.join(''.join(c.itertext()) for c in row if c.tag in ('th', 'td')))
for s in tree.iter('section'):
    print('SECTION', s.get('id') + ':', s.find('h3').text + ':', ','.join(h.text for h in s.iter('h4')))
)";
    EXPECT_EQ(Capture("/usr/bin/python3 " + script + " " + html + " 2>&1"),
              "GONE.DB\tmissing\tsame\tsame\n"
              "ITEMS.DB\tdiffer>#c0-r1\tsame\tsame\n"
              "SAME.DB\tsame\tsame\tsame\n"
              "STOCK.DBF\tsame\tdiffer>#c1-r3\tsame\n"
              "EXTRA.DB\textra\t\t\n"
              "other.db\t\textra\t\n"
              "SUMMARY Database\tSame\tDiffer\tMissing\tExtra\n"
              "SUMMARY " + d.x + "\t2\t1\t1\t1\n"
              "SUMMARY " + d.y + "\t3\t1\t0\t1\n"
              "SUMMARY " + d.z + "\t4\t0\t0\t0\n"
              "SECTION c0-r1: ITEMS.DB: Fields,Indices,Ref Integrity,Validity Checks\n"
              "SECTION c1-r3: STOCK.DBF: Fields,Indices,Ref Integrity,Validity Checks\n");

    std::ifstream in(md);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("| ITEMS.DB | **differ** | same | same |\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("### STOCK.DBF\n"), std::string::npos);
    EXPECT_NE(text.str().find("| " + d.y + " | 3 | 1 | 0 | 1 |\n"), std::string::npos);
}
