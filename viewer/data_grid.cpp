#include "viewer/data_grid.h"

#include <QKeyEvent>

namespace orvanta::viewer {

void DataGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    const bool rowChange = current.isValid() && previous.isValid() && current.row() != previous.row();
    inRowChange_ = rowChange;
    QTableView::currentChanged(current, previous);
    inRowChange_ = false;
    if (rowChange) emit rowLeft(previous.row(), current.row());
}

void DataGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // The model holds the row's edits itself: Enter posts the row, Escape cancels it, and leaving
    // the row is handled by rowLeft.
    const bool submit = hint == QAbstractItemDelegate::SubmitModelCache;
    const bool revert = hint == QAbstractItemDelegate::RevertModelCache;
    QTableView::closeEditor(editor, submit || revert ? QAbstractItemDelegate::NoHint : hint);
    if (submit && !inRowChange_) emit postRequested();
    if (revert) emit cancelRequested();
}

bool DataGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    if (index.isValid() && memoColumns_.contains(index.column())) {
        // A memo opens in its own window, also read-only when the table cannot be changed.
        const bool open = trigger == DoubleClicked || trigger == EditKeyPressed ||
                          (trigger == AnyKeyPressed && (editTriggers() & AnyKeyPressed));
        if (open) {
            emit memoRequested(index);
            return true;
        }
        if (trigger != NoEditTriggers) return false;
    }
    return QTableView::edit(index, trigger, event);
}

void DataGrid::keyPressEvent(QKeyEvent* event)
{
    if (state() != EditingState) {
        if (event->key() == Qt::Key_Escape) {
            emit cancelRequested();
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            emit postRequested();
            return;
        }
        if (event->matches(QKeySequence::Find)) {
            emit findRequested();
            return;
        }
        if (event->matches(QKeySequence::Copy)) {
            emit copyRequested();
            return;
        }
        if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::NoModifier) {
            emit appendRequested();
            return;
        }
        if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier)) {
            emit deleteRequested();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

}  // namespace orvanta::viewer
