#pragma once
// A data comparison as one self-contained HTML file (inline CSS, no scripts, readable printed):
// the two sides, the date, how records were matched, the counts, then the records of each kind.
#include <string>

#include "compare/data/data_compare.h"
#include "structure/grid.h"

namespace orvanta::compare::data {

struct DataReport {
    std::string tableName;
    std::string sideA, sideB;  // how each side was chosen: alias and directory, or directory
    std::string date;          // when the comparison ran, as the report shows it
    const CompareResult* result = nullptr;
    const CollectingSink* records = nullptr;  // lists shorter than their count say so
};

std::string DataReportHtml(const DataReport& report);

// The differences as the data comparison window's grid shows them: a header row ("Record", then
// the compared fields), then the records only in A, only in B, changed (a changed cell reads
// "A → B") and the duplicate keys (only their key cells filled), each kind in key order.
struct DataGrid {
    structure::Grid grid;
    std::vector<DifferenceKind> kinds;               // per row after the header
    std::vector<std::vector<bool>> changedCells;     // per row after the header, per column
};
DataGrid DifferenceGrid(const CompareResult& result, const CollectingSink& records);
inline constexpr const char* kChangeArrow = " \u2192 ";

}  // namespace orvanta::compare::data
