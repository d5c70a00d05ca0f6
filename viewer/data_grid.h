#pragma once
// The Data page's grid: a table view that reports the moments a data-aware grid acts on (the
// user leaving a row, Enter, Escape, a memo cell asking for its editor) and the grid's keys.
#include <QTableView>

#include <functional>

namespace orvanta::viewer {

class DataGrid : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
    // Memo columns open their editor window instead of an in-cell box.
    void setMemoColumns(QList<int> columns) { memoColumns_ = std::move(columns); }
    // Whether a cell editor is open.
    bool editing() const { return state() == EditingState; }
    // Asked before a move of the user's (keys, a click) leaves the current row: returns the row to
    // go to (a post may have moved the rows about) or -1 to stay, when the row's post was refused.
    // The move is not made at all then, so the cursor, the record indicator and the highlight
    // stay together on the refused row.
    void setRowGuard(std::function<int(int from, int to)> guard) { rowGuard_ = std::move(guard); }
    // Asked before a cell editor (or a memo's window) opens on an editable cell of the user's
    // choosing; false keeps it shut.
    void setEditGuard(std::function<bool()> guard) { editGuard_ = std::move(guard); }

signals:
    void rowLeft(int from, int to);        // the current row moved from `from` to `to`
    void postRequested();                  // Enter on a row or in a cell editor
    void cancelRequested();                // Escape, unless it gave up what was typed in a cell
    void memoRequested(const QModelIndex& index);
    void findRequested();
    void copyRequested();
    void appendRequested();
    void deleteRequested();

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The row to go to instead of `to` (-1: stay), as the guard says.
    int guardedRow(int to);
    std::function<int(int, int)> rowGuard_;
    std::function<bool()> editGuard_;
    QList<int> memoColumns_;
    bool inRowChange_ = false;
};

}  // namespace orvanta::viewer
