// The demo databases and the benchmark generator, checked through the database comparison that
// the program runs on them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <iterator>

#include "compare/core/database_compare.h"
#include "demo/demo_databases.h"
#include "demo/generator.h"
#include "engine/access/config.h"
#include "engine/access/session.h"
#include "engine/model/table_file.h"
#include "engine/opener/table_opener.h"
#include "structure/table_list.h"

using namespace orvanta;
namespace fs = std::filesystem;
using Row = std::vector<std::string>;

namespace {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "orvanta-demo-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string sub(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<Row> Compare(const std::string& dirA, const std::string& dirB)
{
    engine::Database db1{"DB1"}, db2{"DB2"};
    for (auto [db, dir] : {std::pair{&db1, dirA}, std::pair{&db2, dirB}}) {
        db->setDriverName("STANDARD");
        db->setParams({"PATH=" + dir});
        db->open();
    }
    compare::DatabaseComparison result;
    compare::RunDatabaseComparison(structure::ListTableFiles(dirA), structure::ListTableFiles(dirB), "DB1", "DB2",
                                   result);
    std::vector<Row> rows;
    for (std::size_t i = 0; i < result.resultCount(); ++i)
        rows.push_back({result.resultNamesA[i], result.resultWords[i], result.resultNamesB[i]});
    return rows;
}

// Every regular file of a directory tree, relative name -> bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ReadText(e.path().string());
    return files;
}

TEST(Demo, DatabasesDriftApartInEveryWayTheComparisonReports)
{
    TempDir dir;
    demo::WriteDemo(dir.path());
    const std::string blank(10, ' ');
    // Field order only (STAFF), field-name case only (SUPPLIER, contacts) count as the same.
    EXPECT_EQ(Compare(dir.sub("dev"), dir.sub("customer")),
              (std::vector<Row>{
                  {"branches.dbf", "<-- same -->", "branches.dbf"},
                  {"contacts.dbf", "<-- same -->", "contacts.dbf"},
                  {"COUNTRY.DB", "<-- same -->", "COUNTRY.DB"},
                  {"CUSTOMER.DB", "<-- differ -->", "CUSTOMER.DB"},
                  {"events.dbf", "<-- differ -->", "events.dbf"},
                  {"INVOICE.DB", "<-- differ -->", "INVOICE.DB"},
                  {"ORDERS.DB", "<-- differ -->", "ORDERS.DB"},
                  {"parts.dbf", "<-- differ -->", "parts.dbf"},
                  {"PRODUCTS.DB", "<-- differ -->", "PRODUCTS.DB"},
                  {"regions.dbf", "<-- same -->", "regions.dbf"},
                  {"STAFF.DB", "<-- same -->", "STAFF.DB"},
                  {"stock.dbf", "<-- same -->", "stock.dbf"},
                  {"SUPPLIER.DB", "<-- same -->", "SUPPLIER.DB"},
                  {"AUDIT.DB", "<-no match->", blank},
                  {blank, "<-no match->", "archive.dbf"},
                  {blank, "<-no match->", "LEGACY.DB"},
              }));

    // A few hundred records, memos among them, readable through the engine.
    auto source = std::make_shared<engine::DirectorySource>(dir.sub("dev"));
    auto customers = engine::OpenTableFile(source, "CUSTOMER.DB");
    EXPECT_EQ(customers->rowCount(), 250u);
    engine::Record first = customers->readRow(0);
    EXPECT_THAT(customers->memoText(5, first[5]), ::testing::StartsWith("Customer 1 since the early days."));
    auto stock = engine::OpenTableFile(source, "stock.dbf");
    EXPECT_EQ(stock->rowCount(), 150u);
    EXPECT_THAT(stock->memoText(4, stock->readRow(0)[4]), ::testing::StartsWith("Shelf "));

    // The aliases point at the two directories by absolute path; the help text is the shipped one.
    engine::EngineConfig cfg = engine::EngineConfig::LoadFile(dir.sub("engine.conf"));
    ASSERT_EQ(cfg.aliases.size(), 2u);
    EXPECT_EQ(cfg.aliases[0].name, "Dev");
    EXPECT_EQ(cfg.aliases[0].path, dir.sub("dev"));
    EXPECT_EQ(cfg.aliases[1].name, "Customer");
    EXPECT_EQ(cfg.aliases[1].path, dir.sub("customer"));
    EXPECT_EQ(ReadText(dir.sub("notes.rtf")), ReadText(ORVANTA_DEMO_NOTES));
}

TEST(Demo, WritingTwiceGivesTheSameBytes)
{
    TempDir a, b;
    demo::WriteDemo(a.path());
    demo::WriteDemo(b.path());
    auto x = Snapshot(a.path()), y = Snapshot(b.path());
    x.erase("engine.conf");  // names its own directory
    y.erase("engine.conf");
    EXPECT_EQ(x.size(), y.size());
    EXPECT_TRUE(x == y);
}

TEST(Generator, ChangesExactlyTheChosenShareOfTables)
{
    struct Case {
        int tables;
        double fraction;
        std::uint32_t seed;
        std::size_t differing;
    } cases[] = {{20, 0.2, 1, 4}, {10, 0.0, 2, 0}, {8, 1.0, 3, 8}, {16, 0.5, 4, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        TempDir dir;
        demo::GeneratedPair pair = demo::GenerateDatabasePair(dir.sub("a"), dir.sub("b"), c.tables, c.fraction, c.seed);
        ASSERT_EQ(pair.tables.size(), static_cast<std::size_t>(c.tables));
        ASSERT_EQ(pair.differing.size(), c.differing);
        // The comparison reads every table on both sides and finds exactly the changed ones.
        std::vector<std::string> differ;
        for (const auto& row : Compare(dir.sub("a"), dir.sub("b"))) {
            ASSERT_EQ(row[0], row[2]);
            if (row[1] == "<-- differ -->") differ.push_back(row[0]);
            else EXPECT_EQ(row[1], "<-- same -->") << row[0];
        }
        std::sort(differ.begin(), differ.end());
        std::vector<std::string> expected = pair.differing;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(differ, expected);
    }
}

TEST(Generator, SameArgumentsSameFilesAndShapesInRange)
{
    TempDir x, y;
    demo::GenerateDatabasePair(x.sub("a"), x.sub("b"), 20, 0.3, 42);
    demo::GenerateDatabasePair(y.sub("a"), y.sub("b"), 20, 0.3, 42);
    EXPECT_TRUE(Snapshot(x.path()) == Snapshot(y.path()));

    auto source = std::make_shared<engine::DirectorySource>(x.sub("a"));
    bool sawParadox = false, sawDbase = false, sawCheck = false, sawLink = false, sawIndex = false;
    for (const auto& name : structure::ListTableFiles(x.sub("a"))) {
        SCOPED_TRACE(name);
        auto t = engine::OpenTableFile(source, name);
        const auto& s = t->schema();
        EXPECT_GE(s.fields.size(), 5u);
        EXPECT_LE(s.fields.size(), 60u);
        sawParadox = sawParadox || engine::Extension(name) == "DB";
        sawDbase = sawDbase || engine::Extension(name) == "dbf";
        sawCheck = sawCheck || !s.checks.empty();
        sawLink = sawLink || !s.constraints.empty();
        sawIndex = sawIndex || s.indexes.size() > 1;
    }
    EXPECT_TRUE(sawParadox && sawDbase && sawCheck && sawLink && sawIndex);
}

}  // namespace
