// The comparison and the detail rows read from real table files written by the engine.
#include <gtest/gtest.h>

#include "compare/core/detail_rows.h"
#include "compare/core/table_compare.h"
#include "engine/base/engine_error.h"
#include "engine/opener/table_opener.h"
#include "tests/table_compare/fixture.h"

using namespace orvanta;
using namespace orvanta::compare;
using Rows = std::vector<structure::GridRow>;

namespace {

class TableCompareRead : public ::testing::Test {
protected:
    fixtures::TwoDatabases dbs;
    engine::Table tbl;
};

}  // namespace

TEST_F(TableCompareRead, FourGridsOfTwoDriftedCopies)
{
    const TableComparison result = CompareTable("ORDERS.DB", "DB1", "DB2", "DEV", "", tbl);
    EXPECT_EQ(result.grid(Category::Fields).rows, (Rows{{"DEV", "Comparison", ""},
                                                        {"ID", "<--same-->", "ID"},
                                                        {"Cust", "<--same-->", "Cust"},
                                                        {"Name", "<-differ->", "NAME"},
                                                        {"Qty", "<--same-->", "Qty"},
                                                        {"Old", "<-no match->", ""},
                                                        {"", "<-no match->", "New"}}));
    EXPECT_EQ(result.grid(Category::Indices).rows, (Rows{{"DEV", "Comparison", ""},
                                                         {"<primary>", "<--same-->", "<primary>"},
                                                         {"ByCust", "<-differ->", "ByCust"},
                                                         {"ByName", "<-differ->", "BYNAME"},
                                                         // B's link needs an index of its own on Cust
                                                         {"", "<-no match->", "Cust"}}));
    EXPECT_EQ(result.grid(Category::RefIntegrity).rows,
              (Rows{{"DEV", "Comparison", ""}, {"toCust", "<-differ->", "toCust"}}));
    EXPECT_EQ(result.grid(Category::ValidityChecks).rows,
              (Rows{{"DEV", "Comparison", ""}, {"Cust", "<--same-->", "Cust"}, {"Qty", "<-differ->", "Qty"}}));
    EXPECT_TRUE(result.anyDifference());
    EXPECT_TRUE(tbl.active());  // left open on B's copy
    EXPECT_EQ(tbl.databaseName(), "DB2");
}

TEST_F(TableCompareRead, EmptyCategoriesInA)
{
    const TableComparison result = CompareTable("EMPTY.DB", "DB1", "DB2", AliasNameOf("DB1"), AliasNameOf("DB2"), tbl);
    // B's check makes Code required, which is part of the field's signature.
    EXPECT_EQ(result.grid(Category::Fields).rows, (Rows{{"DEV", "Comparison", ""}, {"Code", "<-differ->", "Code"}}));
    EXPECT_EQ(result.grid(Category::Indices).rows,
              (Rows{{"DEV", "Comparison", ""}, {"", "<-no match->", "<primary>"}, {"", "<-no match->", "Code"}}));
    EXPECT_EQ(result.grid(Category::RefIntegrity).rows,
              (Rows{{"DEV", "Comparison", ""}, {"", "", ""}, {"", "<-no match->", "toCust"}}));
    EXPECT_EQ(result.grid(Category::ValidityChecks).rows,
              (Rows{{"DEV", "Comparison", ""}, {"", "", ""}, {"", "<-no match->", "Code"}}));

    const TableComparison same = CompareTable("ORDERS.DB", "DB1", "DB1", "DEV", "DEV", tbl);
    EXPECT_FALSE(same.anyDifference());
}

TEST_F(TableCompareRead, FailureWhileReadingB)
{
    std::filesystem::remove(dbs.dirB + "/ORDERS.DB");
    try {
        CompareTable("ORDERS.DB", "DB1", "DB2", "DEV", "", tbl);
        FAIL() << "no error";
    } catch (const engine::EngineError& e) {
        EXPECT_EQ(e.kind(), engine::ErrorKind::NotFound);
        EXPECT_EQ(std::string(e.what()), "Table does not exist: " + dbs.dirB + "/ORDERS.DB");
    }
    for (Category c : kCategories) {
        SCOPED_TRACE(PageName(c));
        EXPECT_THROW(LoadDetail(c, {"ORDERS.DB", "DB1", "DB2", "Cust"}, tbl), engine::EngineError);
    }
}

TEST_F(TableCompareRead, DetailDialogsReadBothSides)
{
    struct Case {
        const char* name;
        Category category;
        const char* table;
        const char* key;
        const char* title;
        Rows expected;
    } cases[] = {
        {"field in the primary key", Category::Fields, "ORDERS.DB", "ID", "Field ID",
         {{"", "DEV", "Comparison", ""},
          {"Field Name", "ID", "<-- same -->", "ID"},
          {"Data Type", "AutoInc", "<-- same -->", "AutoInc"},
          {"Size", "", "", ""},
          {"Required", "No", "<-- same -->", "No"},
          {"Primary Key", "Yes", "<-- same -->", "Yes"},
          {"Field Number", "0", "<-- same -->", "0"}}},
        {"field found ignoring case shows each stored name", Category::Fields, "ORDERS.DB", "name", "Field name",
         {{"", "DEV", "Comparison", ""},
          {"Field Name", "Name", "<-- differ -->", "NAME"},
          {"Data Type", "String", "<-- same -->", "String"},
          {"Size", "20", "<-- same -->", "20"},
          {"Required", "No", "<-- same -->", "No"},
          {"Primary Key", "", "", ""},
          {"Field Number", "2", "<-- same -->", "2"}}},
        {"field only in A", Category::Fields, "ORDERS.DB", "Old", "Field Old",
         {{"", "DEV", "Comparison", ""},
          {"Field Name", "Old", "<-- differ -->", ""},
          {"Data Type", "String", "<-- differ -->", ""},
          {"Size", "5", "<-- differ -->", ""},
          {"Required", "No", "<-- differ -->", ""},
          {"Primary Key", "", "", ""},
          {"Field Number", "4", "<-- differ -->", ""}}},
        {"unnamed primary index", Category::Indices, "ORDERS.DB", "<primary>", "Primary Index",
         {{"", "DEV", "Comparison", ""},
          {"Index Name", "", "", ""},
          {"Fields", "ID", "<--Same-->", "ID"},
          {"Expression", "", "", ""},
          {"Options", "Primary Unique", "<--Same-->", "Primary Unique"}}},
        {"secondary index named in another case", Category::Indices, "ORDERS.DB", "ByName", "Index ByName",
         {{"", "DEV", "Comparison", ""},
          {"Index Name", "ByName", "<-different->", "BYNAME"},
          {"Fields", "Name", "<-different->", "NAME"},
          {"Expression", "", "", ""},
          {"Options", " Case-Insensitive", "<--Same-->", " Case-Insensitive"}}},
        {"empty key selects the primary index only where there is one", Category::Indices, "EMPTY.DB", "", "Primary Index",
         {{"", "DEV", "Comparison", ""},
          {"Index Name", "", "", ""},
          {"Fields", "", "<-different->", "Code"},
          {"Expression", "", "", ""},
          {"Options", "", "<-different->", "Primary Unique"}}},
        {"constraint with another modify rule", Category::RefIntegrity, "ORDERS.DB", "toCust", "Ref Int Name: toCust",
         {{"", "DEV", "Comparison", ""},
          {"Type", "Dependent", "<-- same -->", "Dependent"},
          {"Other Table", "CUST.DB", "<-- same -->", "CUST.DB"},
          {"Modify", "Cascade", "<-- differ -->", "Restrict"},
          {"Delete", "Restrict", "<-- same -->", "Restrict"},
          {"Fields", "Cust", "<-- same -->", "Cust"},
          {"Other Fields", "CustNo", "<-- same -->", "CustNo"}}},
        {"constraint name in another case is not found", Category::RefIntegrity, "ORDERS.DB", "TOCUST",
         "Ref Int Name: TOCUST",
         {{"", "DEV", "Comparison", ""},
          {"Type", "", "", ""},
          {"Other Table", "", "", ""},
          {"Modify", "", "", ""},
          {"Delete", "", "", ""},
          {"Fields", "", "", ""},
          {"Other Fields", "", "", ""}}},
        {"check with limits and a default", Category::ValidityChecks, "ORDERS.DB", "Qty", "Field Name: Qty",
         {{"", "DEV", "Comparison", ""},
          {"Field Number", "3", "<-- same -->", "3"},
          {"Required", "No", "<-- same -->", "No"},
          {"Min", "1", "<-- same -->", "1"},
          {"Max", "100", "<-- differ -->", "50"},
          {"Default", "5", "<-- same -->", "5"},
          {"Picture", "", "", ""}}},
        {"empty key on the empty row", Category::ValidityChecks, "EMPTY.DB", "", "Field Name: ",
         {{"", "DEV", "Comparison", ""},
          {"Field Number", "", "", ""},
          {"Required", "", "", ""},
          {"Min", "", "", ""},
          {"Max", "", "", ""},
          {"Default", "", "", ""},
          {"Picture", "", "", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DetailResult r = LoadDetail(c.category, {c.table, "DB1", "DB2", c.key}, tbl);
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.grid.rows, c.expected);
    }
}

TEST_F(TableCompareRead, DbaseTablesWithoutKeyAndWithAnExpressionTag)
{
    // Level-7 tables: A has a field tag and an expression tag, B makes the field tag unique.
    auto items = [](bool sideA) {
        engine::TableData t;
        auto& d = t.definition;
        d.format = engine::TableFormat::DBase7;
        d.tableName = "items.dbf";
        d.fields = {{"CODE", 'C', 8}, {"NAME", 'C', 20}, {"QTY", 'N', 4}};
        engine::IndexSpec code;
        code.name = "CODE";
        code.fields = {"CODE"};
        code.unique = !sideA;
        d.indexes = {code};
        if (sideA) {
            engine::IndexSpec upper;
            upper.name = "UPNAME";
            upper.expression = "UPPER(NAME)";
            d.indexes.push_back(upper);
        }
        engine::CheckSpec qty;
        qty.field = "QTY";
        qty.minimum = engine::Value::integer(sideA ? 0 : 1);
        d.checks = {qty};
        return t;
    };
    engine::WriteTables(dbs.dirA, {items(true)});
    engine::WriteTables(dbs.dirB, {items(false)});

    const TableComparison result = CompareTable("ITEMS.DBF", "DB1", "DB2", "DEV", "", tbl);
    EXPECT_EQ(result.grid(Category::Indices).rows,
              (Rows{{"DEV", "Comparison", ""}, {"CODE", "<-differ->", "CODE"}, {"UPNAME", "<-no match->", ""}}));
    EXPECT_EQ(result.grid(Category::RefIntegrity).rows, (Rows{{"DEV", "Comparison", ""}, {"", "", ""}}));
    EXPECT_EQ(result.grid(Category::ValidityChecks).rows, (Rows{{"DEV", "Comparison", ""}, {"QTY", "<-differ->", "QTY"}}));

    struct Case {
        const char* name;
        Category category;
        const char* key;
        Rows expected;
    } cases[] = {
        {"expression tag only in A", Category::Indices, "UPNAME",
         {{"", "DEV", "Comparison", ""},
          {"Index Name", "UPNAME", "<-different->", ""},
          {"Fields", "", "", ""},
          {"Expression", "UPPER(NAME)", "<-different->", ""},
          {"Options", " Expression", "<-different->", ""}}},
        {"no Primary among a dBASE tag's options", Category::Indices, "code",
         {{"", "DEV", "Comparison", ""},
          {"Index Name", "CODE", "<--Same-->", "CODE"},
          {"Fields", "CODE", "<--Same-->", "CODE"},
          {"Expression", "", "", ""},
          {"Options", "", "<-different->", " Unique"}}},
        {"no primary key in a dBASE table", Category::Fields, "QTY",
         {{"", "DEV", "Comparison", ""},
          {"Field Name", "QTY", "<-- same -->", "QTY"},
          {"Data Type", "Smallint", "<-- same -->", "Smallint"},
          {"Size", "4", "<-- same -->", "4"},  // the declared width of a dBASE number
          {"Required", "No", "<-- same -->", "No"},
          {"Primary Key", "", "", ""},
          {"Field Number", "2", "<-- same -->", "2"}}},
        {"minimum shown from the field's own limit", Category::ValidityChecks, "QTY",
         {{"", "DEV", "Comparison", ""},
          {"Field Number", "2", "<-- same -->", "2"},
          {"Required", "No", "<-- same -->", "No"},
          {"Min", "0", "<-- differ -->", "1"},
          {"Max", "", "", ""},
          {"Default", "", "", ""},
          {"Picture", "", "", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadDetail(c.category, {"ITEMS.DBF", "DB1", "DB2", c.key}, tbl).grid.rows, c.expected);
    }
}
