#pragma once
// Copies a Grid's cells into a QTableWidget used as a string grid: grid row 0 is the widget's first
// row, drawn as a fixed header row; `fixedColumns` leading columns are drawn fixed too. The widget's
// own headers stay hidden so cell (col, row) means the same in the grid and the widget.
#include <QTableWidget>

#include "structure/grid.h"

namespace orvanta::dialogs {

// Sets up `widget` as a string grid (hidden headers, fixed row height, no editing).
void SetUpStringGrid(QTableWidget& widget, int rowHeight);
void FillStringGrid(QTableWidget& widget, const structure::Grid& grid, int fixedRows = 1, int fixedColumns = 0);
// The text of a cell; empty for a cell without an item.
QString CellText(const QTableWidget& widget, int col, int row);

}  // namespace orvanta::dialogs
