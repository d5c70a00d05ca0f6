#pragma once
// Copies a Grid's cells into a QTableWidget (row 0 of the grid becomes the first row of the
// widget, as a fixed header row in a string grid).
#include <QTableWidget>

#include "structure/grid.h"

namespace orvanta::dialogs {

void FillStringGrid(QTableWidget& widget, const structure::Grid& grid);

}  // namespace orvanta::dialogs
