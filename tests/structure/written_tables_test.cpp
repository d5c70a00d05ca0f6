// Tables written by the engine's own writer, for what the samples do not hold: limits on every
// number family, TODAY/NOW defaults, more than two checks, and checks in a dBASE level-7 table.
#include <gtest/gtest.h>

#include "engine/table.h"
#include "engine/table_definition.h"
#include "structure/table_structure.h"
#include "structure/viewer_grids.h"
#include "test_support.h"

namespace orvanta::structure {
namespace {

using engine::CheckSpec;
using engine::FieldSpec;
using engine::TableData;
using engine::TableFormat;
using engine::Value;
using orvanta::testing::TempDir;
using Rows = std::vector<GridRow>;

CheckSpec Limits(const char* field, std::optional<Value> min, std::optional<Value> max)
{
    CheckSpec c;
    c.field = field;
    c.minimum = std::move(min);
    c.maximum = std::move(max);
    return c;
}

CheckSpec TodayNow(const char* field)
{
    CheckSpec c;
    c.field = field;
    c.defaultTodayNow = true;
    return c;
}

TableData LimitsTable(TableFormat format, const std::string& name)
{
    TableData t;
    t.definition.format = format;
    t.definition.tableName = name;
    const bool paradox = format == TableFormat::Paradox7;
    if (paradox) {
        t.definition.fields = {{"ID", '+', 4, 0},    {"QTY", 'S', 2, 0},   {"PRICE", '$', 8, 0}, {"RATE", 'N', 8, 0},
                               {"DAY", 'D', 4, 0},   {"AT", 'T', 4, 0},    {"STAMP", '@', 8, 0}, {"CODE", 'A', 10, 0}};
        t.definition.keyFields = 1;
    } else {
        t.definition.fields = {{"ID", '+', 4, 0},   {"QTY", 'I', 4, 0},  {"PRICE", 'O', 8, 0}, {"RATE", 'O', 8, 0},
                               {"DAY", 'D', 8, 0},  {"AT", 'D', 8, 0},   {"STAMP", '@', 8, 0}, {"CODE", 'C', 10, 0}};
    }
    CheckSpec day = Limits("DAY", Value::date(engine::DayNumber(2000, 1, 1)), std::nullopt);
    // dBASE level 7 has no TODAY/NOW marker (the writer refuses one): a plain date there.
    if (paradox)
        day.defaultTodayNow = true;
    else
        day.defaultValue = Value::date(engine::DayNumber(2001, 2, 3));
    CheckSpec code = Limits("CODE", Value::string("A"), Value::string("M"));
    code.required = true;
    t.definition.checks = {
        Limits("ID", Value::integer(5), std::nullopt),
        Limits("QTY", Value::integer(-3), Value::integer(30000)),
        Limits("PRICE", Value::dbl(2.5), Value::dbl(1234.56789)),
        Limits("RATE", Value::dbl(1.0 / 3.0), std::nullopt),
        day,
        code,
    };
    if (paradox) t.definition.checks.insert(t.definition.checks.end() - 1, {TodayNow("AT"), TodayNow("STAMP")});
    return t;
}

// The same definition in both formats. dBASE has no Currency or Time type: PRICE is a Float there
// (general format, no rounding to four places), and its date default is a plain value.
TEST(WrittenTablesTest, LimitsAndTodayNowDefaultsInBothFormats)
{
    const GridRow header = {"Field Number", "Field Name", "Required", "Min", "Max", "Default"};
    struct Case {
        const char* name;
        TableFormat format;
        const char* table;
        Rows validity;
        const char* idPrimaryKey;
    } cases[] = {
        {"Paradox 7", TableFormat::Paradox7, "LIMITS.DB",
         Rows{header,
              {"0", "ID", "", "5", "", ""},
              {"1", "QTY", "", "-3", "30000", ""},
              {"2", "PRICE", "", "2.5", "1234.5679", ""},
              {"3", "RATE", "", "0.333333333333333", "", ""},
              {"4", "DAY", "", "", "", "TODAY"},
              {"5", "AT", "", "", "", "NOW"},
              {"6", "STAMP", "", "", "", "NOW"},
              {"7", "CODE", "Yes", "", "", ""}},
         "Yes"},
        {"dBASE level 7", TableFormat::DBase7, "limits.dbf",
         Rows{header,
              {"0", "ID", "", "5", "", ""},
              {"1", "QTY", "", "-3", "30000", ""},
              {"2", "PRICE", "", "2.5", "1234.56789", ""},
              {"3", "RATE", "", "0.333333333333333", "", ""},
              {"4", "DAY", "", "", "", "2001-02-03"},
              {"7", "CODE", "Yes", "", "", ""}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        engine::WriteTables(dir.path(), {LimitsTable(c.format, c.table)});
        engine::Table tbl, other;
        ViewerContent v;
        FillViewerGrids(dir.path(), c.table, tbl, other, v);
        EXPECT_EQ(v.validity.rows, c.validity);
        EXPECT_EQ(v.fields.cell(4, 1), c.idPrimaryKey);
        EXPECT_EQ(v.fields.cell(3, 8), "Yes");  // CODE: required, no default
        EXPECT_EQ(v.fields.cell(3, 5), "");     // DAY: has a default, so not required
        EXPECT_FALSE(tbl.inserting());
    }
}

// Level-7 field properties carry referential integrity at both ends; each table reports the link
// from its own side and names the other table's field through a second table object.
TEST(WrittenTablesTest, DbaseLevel7ConstraintSeenFromBothEnds)
{
    TableData master;
    master.definition.format = TableFormat::DBase7;
    master.definition.tableName = "Owners.dbf";
    master.definition.fields = {{"OWNER_ID", 'I', 4, 0}, {"NAME", 'C', 20, 0}};
    master.definition.indexes = {{"OWNER_ID", {"OWNER_ID"}, "", true, false, false, true}};
    TableData child;
    child.definition.format = TableFormat::DBase7;
    child.definition.tableName = "pets.dbf";
    child.definition.fields = {{"PET_ID", 'I', 4, 0}, {"OWNER", 'I', 4, 0}};
    child.definition.indexes = {{"OWNER", {"OWNER"}, "", false, true, false, true}};
    engine::RefIntSpec link;
    link.name = "pet_owner";
    link.masterTable = "Owners.dbf";
    link.childFields = {"OWNER"};
    link.masterFields = {"OWNER_ID"};
    link.cascadeUpdate = true;
    link.cascadeDelete = false;
    child.definition.refInts = {link};

    TempDir dir;
    engine::WriteTables(dir.path(), {master, child});
    const GridRow header = {"Name", "Type", "Other Table", "Modify", "Delete", "Fields", "Other Fields"};
    struct Case {
        const char* table;
        GridRow row;
        GridRow firstIndex;
    } cases[] = {
        {"pets.dbf", {"pet_owner", "Dependent", "Owners.dbf", "Cascade", "Restrict", "OWNER", "OWNER_ID"},
         {"OWNER", "OWNER", " Descending"}},
        {"Owners.dbf", {"pet_owner", "Master", "pets.dbf", "Cascade", "Restrict", "OWNER_ID", "OWNER"},
         {"OWNER_ID", "OWNER_ID", " Unique"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        engine::Table tbl, other;
        ViewerContent v;
        FillViewerGrids(dir.path(), c.table, tbl, other, v);
        EXPECT_EQ(v.refIntegrity.rows, (Rows{header, c.row}));
        ASSERT_GE(v.indices.rowCount(), 2u);
        EXPECT_EQ(v.indices.rows[1], c.firstIndex);
        for (std::size_t r = 1; r < v.fields.rowCount(); ++r) EXPECT_EQ(v.fields.cell(4, r), "");
    }
}

}  // namespace
}  // namespace orvanta::structure
