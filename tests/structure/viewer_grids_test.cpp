// The table viewer's labels and four grids, cell for cell, on real sample tables.
#include <gtest/gtest.h>

#include "engine/access/table.h"
#include "structure/viewer_grids.h"
#include "test_support.h"

namespace orvanta::structure {
namespace {

using engine::ErrorKind;
using orvanta::testing::ExpectEngineError;
using orvanta::testing::SamplePath;
using orvanta::testing::TempDir;
using Rows = std::vector<GridRow>;

const GridRow kFieldHeader = {"Field", "Data Type", "Size", "Required", "Primary Key"};
const GridRow kIndexHeader = {"Index Name", "Fields", "Options"};
const GridRow kRefIntHeader = {"Name", "Type", "Other Table", "Modify", "Delete", "Fields", "Other Fields"};
const GridRow kCheckHeader = {"Field Number", "Field Name", "Required", "Min", "Max", "Default"};

GridRow Empty(std::size_t columns) { return GridRow(columns); }

ViewerContent Fill(const std::string& dir, const std::string& table)
{
    engine::Table tbl, tblOther;
    ViewerContent v;
    FillViewerGrids(dir, table, tbl, tblOther, v);
    EXPECT_TRUE(tbl.active());
    EXPECT_FALSE(tblOther.active());
    return v;
}

TEST(FillViewerGridsTest, ChildTableWithTwoConstraintsAndTwoChecks)
{
    ViewerContent v = Fill(SamplePath("paradox/joins"), "C.DB");
    EXPECT_EQ(v.name, "C.DB");
    EXPECT_EQ(v.fieldCountText, "No. of fields: 3");
    EXPECT_EQ(v.recordCountText, "Number of Records: 3");
    EXPECT_EQ(v.fields.rows, (Rows{kFieldHeader,
                                   {"C", "Integer", "", "Yes", "Yes"},
                                   {"A", "Integer", "", "Yes", ""},
                                   {"B", "Integer", "", "", ""},
                                   Empty(5)}));
    EXPECT_EQ(v.indices.rows, (Rows{kIndexHeader, {"", "C", "Primary Unique"}, {"A", "A", ""}, {"B", "B", ""}, Empty(3)}));
    EXPECT_EQ(v.refIntegrity.rows,
              (Rows{kRefIntHeader,
                    {"Reference A", "Dependent", "A.db", "Cascade", "Restrict", "A", "A"},
                    {"Reference B", "Dependent", "B.db", "Cascade", "Restrict", "B", "B"}}));
    // Two checks: check count + 1 rows, no spare row.
    EXPECT_EQ(v.validity.rows, (Rows{kCheckHeader, {"0", "C", "Yes", "", "", ""}, {"1", "A", "Yes", "", "", ""}}));
}

TEST(FillViewerGridsTest, MasterTableListsEveryDependentAndKeepsFiveCheckRows)
{
    ViewerContent v = Fill(SamplePath("paradox/joins"), "primary.db");
    EXPECT_EQ(v.fields.rows, (Rows{kFieldHeader, {"ID", "AutoInc", "", "", "Yes"}, {"Name", "String", "50", "", ""}, Empty(5)}));
    ASSERT_EQ(v.refIntegrity.rowCount(), 6u);
    for (std::size_t r = 1; r < 6; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(v.refIntegrity.cell(1, r), "Master");
        EXPECT_EQ(v.refIntegrity.cell(5, r), "ID");
    }
    EXPECT_EQ(v.refIntegrity.rows[3], (GridRow{"reference", "Master", "fk3.db", "Restrict", "Restrict", "ID", "FK2"}));
    EXPECT_EQ(v.validity.rows, (Rows{kCheckHeader, Empty(6), Empty(6), Empty(6), Empty(6)}));
}

TEST(FillViewerGridsTest, OneCheckWithDefaultAndNoConstraint)
{
    TempDir dir;  // reading a default appends a record in memory: keep it off the samples
    dir.copySamples("paradox/fields", {"logical.db", "logical.val"});
    ViewerContent v = Fill(dir.path(), "logical.db");
    EXPECT_EQ(v.recordCountText, "Number of Records: 4");
    EXPECT_EQ(v.fields.rows, (Rows{kFieldHeader, {"BOOL", "Boolean", "", "", ""}, Empty(5)}));
    EXPECT_EQ(v.indices.rows, (Rows{kIndexHeader, Empty(3)}));
    EXPECT_EQ(v.refIntegrity.rows, (Rows{kRefIntHeader, Empty(7)}));
    EXPECT_EQ(v.validity.rows,
              (Rows{kCheckHeader, {"0", "BOOL", "Yes", "", "", "True"}, Empty(6), Empty(6), Empty(6)}));
}

TEST(FillViewerGridsTest, DbaseTableShowsNoPrimaryAnywhere)
{
    ViewerContent v = Fill(SamplePath("dbase/tdbf"), "TDBF_DEMO.DBF");
    EXPECT_EQ(v.fieldCountText, "No. of fields: 4");
    EXPECT_EQ(v.recordCountText, "Number of Records: 17");
    EXPECT_EQ(v.fields.rows, (Rows{kFieldHeader,
                                   {"ID", "String", "3", "", ""},
                                   {"TITLE", "String", "30", "", ""},
                                   {"DESCR", "Memo", "", "", ""},
                                   {"DEMO", "String", "8", "", ""},
                                   Empty(5)}));
    EXPECT_EQ(v.indices.rows, (Rows{kIndexHeader, {"ID", "ID", ""}, Empty(3)}));
    EXPECT_EQ(v.refIntegrity.rows, (Rows{kRefIntHeader, Empty(7)}));
}

// The viewer stays open on a failure with what was filled: here the second constraint's other
// table is missing, so its row stops before "Other Fields" and the checks are never reached.
TEST(FillViewerGridsTest, FailureKeepsWhatWasFilledBeforeIt)
{
    TempDir dir;
    dir.copySamples("paradox/joins", {"C.DB", "C.PX", "C.VAL", "C.X02", "C.Y02", "C.X03", "C.Y03", "A.db", "A.PX", "A.VAL"});
    engine::Table tbl, tblOther;
    ViewerContent v;
    ExpectEngineError([&] { FillViewerGrids(dir.path(), "C.DB", tbl, tblOther, v); }, ErrorKind::NotFound,
                      "Table does not exist: " + dir.file("B.db"));
    EXPECT_FALSE(tblOther.active());
    EXPECT_EQ(v.fieldCountText, "No. of fields: 3");
    EXPECT_EQ(v.fields.rowCount(), 5u);
    EXPECT_EQ(v.indices.rowCount(), 5u);
    EXPECT_EQ(v.refIntegrity.rows,
              (Rows{kRefIntHeader,
                    {"Reference A", "Dependent", "A.db", "Cascade", "Restrict", "A", "A"},
                    {"Reference B", "Dependent", "B.db", "Cascade", "Restrict", "B", ""}}));
    EXPECT_EQ(v.validity.rows, (Rows(5, Empty(6))));  // untouched
}

TEST(FillViewerGridsTest, MissingTableLeavesOnlyTheFieldsHeader)
{
    engine::Table tbl, tblOther;
    ViewerContent v;
    const std::string dir = SamplePath("paradox/joins");
    ExpectEngineError([&] { FillViewerGrids(dir, "gone.db", tbl, tblOther, v); }, ErrorKind::NotFound,
                      "Table does not exist: " + dir + "/gone.db");
    EXPECT_EQ(v.name, "");
    EXPECT_EQ(v.fields.rows, (Rows{kFieldHeader, Empty(5), Empty(5), Empty(5), Empty(5)}));
    EXPECT_EQ(v.indices.rows, (Rows(5, Empty(3))));
}

}  // namespace
}  // namespace orvanta::structure
