// Tables written by the engine's own writer, for what the samples do not hold: limits on every
// number family, TODAY/NOW defaults, more than two checks, and checks in a dBASE level-7 table.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/access/table.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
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

// A default whose stored bytes are blank leaves the field empty, as a blank field shows: level-7
// dates of spaces, of zeros and of NULs, blank numbers, logicals, integers and timestamps. The
// writer stores a blank value as the record would; the date's bytes are then rewritten in place.
TEST(WrittenTablesTest, BlankDefaultsRenderEmpty)
{
    const std::string marker = "20010203";  // the date default as the properties block stores it
    struct Case {
        const char* name;
        std::string dateBytes;
    } cases[] = {
        {"date of spaces", std::string(8, ' ')},
        {"date of zeros", "00000000"},
        {"date of NULs", std::string(8, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableData t;
        t.definition.format = TableFormat::DBase7;
        t.definition.tableName = "blank.dbf";
        t.definition.fields = {{"DAY", 'D', 8, 0},   {"QTY", 'N', 6, 0},    {"RATE", 'N', 8, 2}, {"PAID", 'L', 1, 0},
                               {"COUNT", 'I', 4, 0}, {"STAMP", '@', 8, 0},  {"CODE", 'C', 4, 0}, {"SET", 'D', 8, 0}};
        auto blankDefault = [](const char* field, std::optional<Value> v = Value::null()) {
            CheckSpec check;
            check.field = field;
            check.defaultValue = std::move(v);
            return check;
        };
        t.definition.checks = {blankDefault("DAY", Value::date(engine::DayNumber(2001, 2, 3))),
                               blankDefault("QTY"), blankDefault("RATE"), blankDefault("PAID"),
                               blankDefault("COUNT"), blankDefault("STAMP"), blankDefault("CODE"),
                               blankDefault("SET", Value::date(engine::DayNumber(2002, 3, 4)))};
        TempDir dir;
        engine::WriteTables(dir.path(), {t});
        auto bytes = orvanta::testing::ReadBytes(dir.file("blank.dbf"));
        const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
        ASSERT_NE(at, bytes.end());
        std::copy(c.dateBytes.begin(), c.dateBytes.end(), at);
        orvanta::testing::WriteBytes(dir.file("blank.dbf"), bytes);

        engine::Table tbl, other;
        ViewerContent v;
        FillViewerGrids(dir.path(), "blank.dbf", tbl, other, v);
        const GridRow header = {"Field Number", "Field Name", "Required", "Min", "Max", "Default"};
        EXPECT_EQ(v.validity.rows, (Rows{header,
                                         {"0", "DAY", "", "", "", ""},
                                         {"1", "QTY", "", "", "", ""},
                                         {"2", "RATE", "", "", "", ""},
                                         {"3", "PAID", "", "", "", ""},
                                         {"4", "COUNT", "", "", "", ""},
                                         {"5", "STAMP", "", "", "", ""},
                                         {"6", "CODE", "", "", "", ""},
                                         {"7", "SET", "", "", "", "2002-03-04"}}));
        // A blank default is told apart from a zero or an empty one in what comparisons see.
        const engine::ValCheckDesc day = tbl.valCheckDescriptor(1);
        EXPECT_TRUE(day.hasDefault);
        EXPECT_TRUE(engine::AreaIsBlank(day.defaultValue));
        EXPECT_FALSE(engine::AreaIsTodayNow(day.defaultValue, engine::FieldType::Date));
    }
}

// A .VAL whose stamp (its byte 0) no longer matches the table is read as if it were absent, and
// the reading says so.
TEST(WrittenTablesTest, OutOfDateValidityFileIsIgnoredWithANotice)
{
    TempDir dir;
    engine::WriteTables(dir.path(), {LimitsTable(TableFormat::Paradox7, "LIMITS.DB")});
    engine::Table tbl, other;
    {
        ViewerContent v;
        FillViewerGrids(dir.path(), "LIMITS.DB", tbl, other, v);
        EXPECT_EQ(v.validity.cell(1, 1), "ID");
        EXPECT_TRUE(v.notices.empty());
    }
    auto val = orvanta::testing::ReadBytes(dir.file("LIMITS.VAL"));
    ASSERT_FALSE(val.empty());
    val[0] = static_cast<unsigned char>(val[0] + 1);
    orvanta::testing::WriteBytes(dir.file("LIMITS.VAL"), val);

    ViewerContent v;
    FillViewerGrids(dir.path(), "LIMITS.DB", tbl, other, v);
    EXPECT_EQ(v.validity.cell(1, 1), "");
    EXPECT_EQ(v.fields.cell(3, 8), "");  // CODE: no longer required
    EXPECT_EQ(tbl.cursorProperties().validityChecks, 0);
    EXPECT_EQ(v.notices,
              std::vector<std::string>{"Validity check file is out of date and was ignored: " + dir.file("LIMITS.VAL")});
    EXPECT_EQ(ReadTableStructure(dir.path(), "LIMITS.DB", tbl).notices, v.notices);
}

}  // namespace
}  // namespace orvanta::structure
