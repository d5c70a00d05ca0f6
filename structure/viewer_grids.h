#pragma once
// What the table viewer shows besides its data page: the name and count labels and the four
// string grids, as plain data. The viewer window and `orvanta-cli show` both fill from here.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/access/table.h"
#include "structure/grid.h"

namespace orvanta::structure {

struct ViewerContent {
    std::string name;              // lblName
    std::string fieldCountText;    // lblFieldCount: "No. of fields: N"
    std::string recordCountText;   // lblRecCount: "Number of Records: N"
    std::size_t fieldCount = 0;
    std::uint64_t recordCount = 0;
    // The grids start in the shapes the window's form gives them (rows x columns): Fields 5x5,
    // Indices 5x3, Ref. Integrity 5x5, Validity Checks 5x6, all cells empty.
    Grid fields;                   // grdFld
    Grid indices;                  // grdIndx
    Grid refIntegrity;             // grdRI
    Grid validity;                 // grdVal
    std::vector<std::string> notices;  // to tell the user once the grids are filled

    ViewerContent();
};

// Reads `tableName` of `databaseName` into `tbl` (left open) and fills `out` step by step: the
// Fields header, the labels, then the Fields, Indices, Ref. Integrity and Validity Checks grids.
// `tblOther` is opened briefly to name the first field of each constraint's other table and is
// left closed. An engine error ends the filling; `out` then keeps what was filled before it.
void FillViewerGrids(const std::string& databaseName, const std::string& tableName, engine::Table& tbl,
                     engine::Table& tblOther, ViewerContent& out);

}  // namespace orvanta::structure
