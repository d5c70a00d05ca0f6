#include "dialogs/string_grid.h"

#include <QHeaderView>

namespace orvanta::dialogs {

void SetUpStringGrid(QTableWidget& widget, int rowHeight)
{
    widget.horizontalHeader()->hide();
    widget.verticalHeader()->hide();
    widget.verticalHeader()->setDefaultSectionSize(rowHeight);
    widget.verticalHeader()->setMinimumSectionSize(std::min(rowHeight, 12));
    widget.setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void FillStringGrid(QTableWidget& widget, const structure::Grid& grid, int fixedRows, int fixedColumns)
{
    widget.clearContents();
    widget.setRowCount(static_cast<int>(grid.rowCount()));
    widget.setColumnCount(static_cast<int>(grid.columnCount()));
    const QBrush fixedBrush = widget.palette().brush(QPalette::Button);
    for (std::size_t r = 0; r < grid.rowCount(); ++r)
        for (std::size_t c = 0; c < grid.columnCount(); ++c) {
            auto* item = new QTableWidgetItem(QString::fromStdString(grid.rows[r][c]));
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            if (static_cast<int>(r) < fixedRows || static_cast<int>(c) < fixedColumns) {
                item->setBackground(fixedBrush);
                item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
            }
            widget.setItem(static_cast<int>(r), static_cast<int>(c), item);
        }
}

QString CellText(const QTableWidget& widget, int col, int row)
{
    const QTableWidgetItem* item = widget.item(row, col);
    return item ? item->text() : QString();
}

}  // namespace orvanta::dialogs
