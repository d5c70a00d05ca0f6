#include "dialogs/string_grid.h"

namespace orvanta::dialogs {

void FillStringGrid(QTableWidget& widget, const structure::Grid& grid)
{
    widget.clear();
    widget.setRowCount(static_cast<int>(grid.rowCount()));
    widget.setColumnCount(static_cast<int>(grid.columnCount()));
    for (std::size_t r = 0; r < grid.rowCount(); ++r)
        for (std::size_t c = 0; c < grid.columnCount(); ++c) {
            auto* item = new QTableWidgetItem(QString::fromStdString(grid.rows[r][c]));
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            widget.setItem(static_cast<int>(r), static_cast<int>(c), item);
        }
}

}  // namespace orvanta::dialogs
