#pragma once
// The Data page's grid: a table view that reports the moments a data-aware grid acts on (the
// user leaving a row, Enter, Escape, a memo cell asking for its editor) and the grid's keys.
#include <QTableView>

namespace orvanta::viewer {

class DataGrid : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
    // Memo columns open their editor window instead of an in-cell box.
    void setMemoColumns(QList<int> columns) { memoColumns_ = std::move(columns); }
    // Whether a cell editor is open.
    bool editing() const { return state() == EditingState; }

signals:
    void rowLeft(int from, int to);        // the current row moved from `from` to `to`
    void postRequested();                  // Enter on a row or in a cell editor
    void cancelRequested();                // Escape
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

private:
    QList<int> memoColumns_;
    bool inRowChange_ = false;
};

}  // namespace orvanta::viewer
