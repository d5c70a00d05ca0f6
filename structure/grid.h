#pragma once
// A grid of UTF-8 cells as a window, the terminal and the tests all show it: row 0 is the header
// row; every row has the same number of cells (empty cells are "").
#include <string>
#include <vector>

namespace orvanta::structure {

using GridRow = std::vector<std::string>;

struct Grid {
    std::vector<GridRow> rows;

    std::size_t rowCount() const { return rows.size(); }
    std::size_t columnCount() const { return rows.empty() ? 0 : rows.front().size(); }
    // Grows or shrinks to r rows of c cells, keeping what fits.
    void resize(std::size_t r, std::size_t c)
    {
        rows.resize(r);
        for (auto& row : rows) row.resize(c);
    }
    std::string& cell(std::size_t col, std::size_t row) { return rows.at(row).at(col); }
    const std::string& cell(std::size_t col, std::size_t row) const { return rows.at(row).at(col); }
};

}  // namespace orvanta::structure
