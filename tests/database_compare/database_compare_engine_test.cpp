// The database comparison on real table files: each case writes database A and database B with the
// engine's writer, connects them as DB1 and DB2 by directory and runs the comparison on their
// table listings, reading every table through the engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "compare/core/database_compare.h"
#include "engine/base/engine_error.h"
#include "engine/access/session.h"
#include "engine/opener/table_opener.h"
#include "structure/table_list.h"
#include "tests/database_compare/compare_fixture.h"

using namespace orvanta;
using orvanta::fixture::TempDir;
using ::testing::ElementsAre;
using Row = std::vector<std::string>;

namespace {

// Letter case beyond ASCII follows the user's locale; these tests run under a UTF-8 one.
const bool kLocaleSet = [] { return ::setenv("LC_ALL", "C.UTF-8", 1) == 0; }();

const std::string kBlank10(10, ' ');

struct DatabasePair {
    TempDir dir;
    engine::Database db1{"DB1"}, db2{"DB2"};

    DatabasePair(const std::vector<engine::TableData>& a, const std::vector<engine::TableData>& b)
    {
        engine::WriteTables(dir.sub("a"), a);
        engine::WriteTables(dir.sub("b"), b);
        Connect(db1, dir.sub("a"));
        Connect(db2, dir.sub("b"));
    }
    static void Connect(engine::Database& db, const std::string& path)
    {
        db.setDriverName("STANDARD");
        db.setParams({"PATH=" + path});
        db.open();
    }
    compare::DatabaseComparison Run(std::vector<std::string> namesA = {}, std::vector<std::string> namesB = {})
    {
        if (namesA.empty()) namesA = structure::ListTableFiles(db1.directory());
        if (namesB.empty()) namesB = structure::ListTableFiles(db2.directory());
        compare::DatabaseComparison result;
        compare::RunDatabaseComparison(namesA, namesB, "DB1", "DB2", result);
        return result;
    }
};

std::vector<Row> Rows(const compare::DatabaseComparison& c)
{
    std::vector<Row> rows;
    for (std::size_t i = 0; i < c.resultCount(); ++i)
        rows.push_back({c.resultNamesA[i], c.resultWords[i], c.resultNamesB[i]});
    return rows;
}

engine::TableData WithCheck(engine::TableData t, engine::CheckSpec check)
{
    t.definition.checks.push_back(std::move(check));
    return t;
}

engine::CheckSpec QtyDefault(int value)
{
    engine::CheckSpec c;
    c.field = "QTY";
    c.defaultValue = engine::Value::integer(value);
    return c;
}

}  // namespace

TEST(DatabaseComparisonOnFiles, ClassifiesTablesAsTheEngineReadsThem)
{
    using fixture::Child;
    using fixture::DbaseItems;
    using fixture::Items;
    using fixture::Master;
    auto reordered = Items("ITEMS.DB");
    std::swap(reordered.definition.fields[1], reordered.definition.fields[2]);
    auto renamed = Items("ITEMS.DB");
    renamed.definition.fields[1].name = "Name";
    renamed.definition.indexes[0].fields = {"Name"};
    auto wider = Items("ITEMS.DB");
    wider.definition.fields[1].size = 21;
    auto caseSensitive = Items("ITEMS.DB");
    caseSensitive.definition.indexes[0].caseInsensitive = false;
    engine::CheckSpec required;
    required.field = "QTY";
    required.required = true;

    struct Case {
        const char* name;
        std::vector<engine::TableData> a, b;
        std::vector<Row> rows;
    } cases[] = {
        {"identical", {Items("ITEMS.DB")}, {Items("ITEMS.DB")}, {{"ITEMS.DB", "<-- same -->", "ITEMS.DB"}}},
        {"file names in other letter case", {Items("Items.db")}, {Items("ITEMS.DB")},
         {{"Items.db", "<-- same -->", "Items.db"}}},
        {"fields in another order", {Items("ITEMS.DB")}, {reordered}, {{"ITEMS.DB", "<-- same -->", "ITEMS.DB"}}},
        {"field names in other letter case", {Items("ITEMS.DB")}, {renamed},
         {{"ITEMS.DB", "<-- same -->", "ITEMS.DB"}}},
        {"same default", {WithCheck(Items("ITEMS.DB"), QtyDefault(5))}, {WithCheck(Items("ITEMS.DB"), QtyDefault(5))},
         {{"ITEMS.DB", "<-- same -->", "ITEMS.DB"}}},
        {"link pointing to another master",
         {Master("MA.DB"), Master("MB.DB"), Child("MA.DB")}, {Master("MA.DB"), Master("MB.DB"), Child("MB.DB")},
         // The masters differ: each side's master reports its end of the link.
         {{"CHILD.DB", "<-- same -->", "CHILD.DB"}, {"MA.DB", "<-- differ -->", "MA.DB"},
          {"MB.DB", "<-- differ -->", "MB.DB"}}},
        {"a check on one side only", {Items("ITEMS.DB")}, {WithCheck(Items("ITEMS.DB"), required)},
         {{"ITEMS.DB", "<-- differ -->", "ITEMS.DB"}}},
        {"other default", {WithCheck(Items("ITEMS.DB"), QtyDefault(5))}, {WithCheck(Items("ITEMS.DB"), QtyDefault(6))},
         {{"ITEMS.DB", "<-- differ -->", "ITEMS.DB"}}},
        {"wider field", {Items("ITEMS.DB")}, {wider}, {{"ITEMS.DB", "<-- differ -->", "ITEMS.DB"}}},
        {"index option", {Items("ITEMS.DB")}, {caseSensitive}, {{"ITEMS.DB", "<-- differ -->", "ITEMS.DB"}}},
        {"dBASE tables alike", {DbaseItems("stock.dbf")}, {DbaseItems("STOCK.DBF")},
         {{"stock.dbf", "<-- same -->", "stock.dbf"}}},
        {"a Paradox and a dBASE table of one base name", {Items("ITEMS.DB")}, {DbaseItems("ITEMS.DBF")},
         {{"ITEMS.DB", "<-no match->", kBlank10}, {kBlank10, "<-no match->", "ITEMS.DBF"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DatabasePair pair(c.a, c.b);
        EXPECT_EQ(Rows(pair.Run()), c.rows);
    }
}

TEST(DatabaseComparisonOnFiles, TableRemovedAfterListingStopsTheRunWithTheEngineMessage)
{
    using fixture::Items;
    DatabasePair pair({Items("T1.DB"), Items("T2.DB"), Items("T3.DB")}, {Items("T1.DB"), Items("T2.DB"), Items("T3.DB")});
    const auto namesA = structure::ListTableFiles(pair.db1.directory());
    const auto namesB = structure::ListTableFiles(pair.db2.directory());
    std::filesystem::remove(pair.dir.sub("b/T2.DB"));

    compare::DatabaseComparison result;
    try {
        compare::RunDatabaseComparison(namesA, namesB, "DB1", "DB2", result);
        FAIL() << "no error";
    } catch (const engine::EngineError& e) {
        EXPECT_EQ(e.kind(), engine::ErrorKind::NotFound);
        EXPECT_EQ(std::string(e.what()), "Table does not exist: " + pair.dir.sub("b/T2.DB"));
    }
    EXPECT_EQ(Rows(result), (std::vector<Row>{{"T1.DB", "<-- same -->", "T1.DB"}}));
}

// Table names that differ only in the case of accented letters are matched, and each side's table
// is then opened under that same matching, companions included, whatever their own letter case.
TEST(DatabaseComparisonOnFiles, AccentedNamesInOtherLetterCaseOpenOnBothSides)
{
    ASSERT_TRUE(kLocaleSet);
    using fixture::DbaseItems;
    using fixture::Items;
    auto checked = [](engine::TableData t) {
        engine::CheckSpec c;
        c.field = "QTY";
        c.required = true;
        t.definition.checks = {c};
        return t;
    };
    auto wider = Items("Élève.DB");
    wider.definition.fields[1].size = 30;
    DatabasePair pair({checked(Items("Übersicht.DB")), Items("Élève.DB"), DbaseItems("Straße.dbf")},
                      {checked(Items("übersicht.db")), wider, DbaseItems("STRAßE.DBF")});
    // Companions in B spelt in yet another case than their table.
    const std::filesystem::path b = pair.dir.sub("b");
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"übersicht.val", "ÜBERSICHT.VAL"}, {"übersicht.px", "Übersicht.PX"}, {"übersicht.xg0", "ÜBERSICHT.xg0"},
             {"Élève.DB", "ÉLÈVE.DB"}, {"STRAßE.MDX", "straße.mdx"}}) {
        SCOPED_TRACE(from);
        ASSERT_TRUE(std::filesystem::exists(b / from));
        std::filesystem::rename(b / from, b / to);
    }
    // In alphabetical order, accents after their letter: 'É' with the E's, before 'S', then 'Ü'.
    EXPECT_EQ(Rows(pair.Run()), (std::vector<Row>{{"Élève.DB", "<-- differ -->", "Élève.DB"},
                                                  {"Straße.dbf", "<-- same -->", "Straße.dbf"},
                                                  {"Übersicht.DB", "<-- same -->", "Übersicht.DB"}}));
}
