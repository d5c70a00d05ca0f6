#pragma once
// Copies a Grid's cells into a QTableWidget used as a string grid. Cell (col, row) means the same
// in the grid and the widget: grid row 0 is the widget's row 0. A fixed header row is shown in
// the widget's horizontal header, which stays put while the rows scroll, and its row 0 is hidden
// (its cells keep the header texts); `fixedColumns` leading columns are drawn as fixed cells.
#include <QLabel>
#include <QTableWidget>
#include <functional>
#include <vector>

#include "structure/grid.h"

namespace orvanta::dialogs {

// Sets up `widget` as a string grid (fixed row height, no editing, columns the user can resize,
// a tooltip with the whole text of a cell or header that is cut).
void SetUpStringGrid(QTableWidget& widget, int rowHeight);
// `fixedRows` is 0 or 1: with 1, row 0 becomes the fixed header row.
void FillStringGrid(QTableWidget& widget, const structure::Grid& grid, int fixedRows = 1, int fixedColumns = 0);
// The text of a cell; empty for a cell without an item.
QString CellText(const QTableWidget& widget, int col, int row);
// Whether row 0 is shown as the fixed header row.
bool HasFixedHeaderRow(const QTableWidget& widget);

// Widens each column to its longest text (the header's included), never below the given widths
// (missing entries count as 0) and never past MaxColumnWidth: a longer text is cut, and shown
// whole in a tooltip.
void FitColumnsToText(QTableWidget& widget, const std::vector<int>& minimumWidths);
// The widest a column grows to fit its text: a third of the available area of the widget's screen.
int MaxColumnWidth(const QWidget& widget);
// The size the grid needs to show every column whole (and, for the height, every row).
QSize GridSizeForContents(const QTableWidget& widget);
// Grows `window` so that `grid` (one laid out in it; grids on other pages of the same layout count
// through `needed`) gets the size `needed` gives, within the available area of the window's
// screen, and moves it back onto the screen when it grew past an edge; never shrinks it. A window
// not on screen yet grows when it is shown, once its layout has placed the grid.
void GrowWindowForGrid(QWidget& window, const QWidget& grid, std::function<QSize()> needed);

// A row holding two labels that stand above columns `colA` and `colB` of `grid` and follow them as
// columns are resized or scrolled. Put it in the same layout column as the grid, right above it.
QWidget* SideLabelRow(QTableWidget& grid, QLabel* a, int colA, QLabel* b, int colB);

// Places `window` (its frame, once it has one) in the middle of its screen's available area.
void CentreOnScreen(QWidget& window);

// Keeps the top-level `window` within the available area of its screen for as long as it lives:
// whenever it is shown, resized or moved (by the program or by the window manager, which may frame
// and place it after it was shown) it is made no larger than the area and moved back onto it, so
// every button stays reachable. Layouts must let it shrink that far (long names elide; columns cap).
void KeepOnScreen(QWidget& window);

// Shows a tooltip with the whole text over any cell or header section whose text is cut.
void EnableCutTextToolTips(QAbstractItemView& view);

}  // namespace orvanta::dialogs
