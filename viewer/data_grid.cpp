#include "viewer/data_grid.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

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
    // The model holds the row's edits itself: Enter posts the row, and leaving the row is
    // handled by the row guard and rowLeft. Escape in a cell editor where something was typed
    // gives up that typing only (the editor never handed it to the model); Escape in an editor
    // left as it opened, or with no editor open, cancels the row's unposted edits.
    const bool submit = hint == QAbstractItemDelegate::SubmitModelCache;
    const bool revert = hint == QAbstractItemDelegate::RevertModelCache;
    const auto* line = qobject_cast<const QLineEdit*>(editor);
    const bool typedInCell = line && line->isModified();
    QTableView::closeEditor(editor, submit || revert ? QAbstractItemDelegate::NoHint : hint);
    if (submit && !inRowChange_) emit postRequested();
    if (revert && !typedInCell) emit cancelRequested();
}

int DataGrid::guardedRow(int to)
{
    const QModelIndex current = currentIndex();
    if (!rowGuard_ || !current.isValid() || to == current.row()) return to;
    // What is typed in an open cell editor belongs to the row that is posted: hand it over
    // first (the view itself would only do it once the cursor has moved).
    if (state() == EditingState) {
        QWidget* editor = nullptr;
        QWidget* focus = QApplication::focusWidget();
        if (focus && viewport()->isAncestorOf(focus)) {
            editor = focus;
            while (editor->parentWidget() != viewport()) editor = editor->parentWidget();
        } else {
            for (QWidget* w : viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (w->isVisible()) editor = w;
        }
        if (editor) commitData(editor);  // a widget that is no cell editor is ignored
    }
    return rowGuard_(current.row(), to);
}

QModelIndex DataGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // Every move by key (arrows, pages, Tab, Home/End) and by a cell editor's Tab comes here
    // before the cursor moves.
    const QModelIndex target = QTableView::moveCursor(action, modifiers);
    if (!target.isValid()) return target;
    const int row = guardedRow(target.row());
    if (row < 0) return currentIndex();
    return row == target.row() ? target : model()->index(row, target.column());
}

void DataGrid::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex at = indexAt(event->position().toPoint());
    if (at.isValid()) {
        const int row = guardedRow(at.row());
        if (row < 0) {
            event->accept();  // the post was refused: the click does not move the cursor
            return;
        }
        if (row != at.row()) {
            // The post moved the rows: go to the record that was clicked, wherever it is now.
            setCurrentIndex(model()->index(row, at.column()));
            event->accept();
            return;
        }
    }
    QTableView::mousePressEvent(event);
}

bool DataGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // Only for what would open an editor: the view calls this for every click and key.
    const bool opens = trigger == AllEditTriggers || (trigger != NoEditTriggers && (editTriggers() & trigger));
    if (editGuard_ && opens && state() != EditingState && index.isValid() &&
        (model()->flags(index) & Qt::ItemIsEditable) && !editGuard_())
        return false;
    if (index.isValid() && memoColumns_.contains(index.column())) {
        // A memo opens in its own window, also read-only when the table cannot be changed.
        const bool open = trigger == DoubleClicked || trigger == EditKeyPressed ||
                          (trigger == AnyKeyPressed && (editTriggers() & AnyKeyPressed));
        if (open) {
            emit memoRequested(index);
            return true;
        }
        // Tab from another cell's editor asks for every trigger: a memo is not opened by
        // passing through its cell, and there is nothing to edit in the cell itself.
        if (trigger == AllEditTriggers) return true;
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
