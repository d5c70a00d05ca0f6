#pragma once
// The data grid's model over one open table, as a data-aware grid works: rows are read on demand
// in chunks (RowCache), never the whole table. A row's edits are held here until the row is
// posted (the user leaves it, presses Enter or chooses Post) or cancelled (Escape); an appended
// row lives only here, filled with the table's defaults, until it is posted. A post goes to the
// engine with the values the row was read with, so a record changed by someone else is refused
// there instead of overwritten. Refusals are shown through the notifier.
#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/access/table.h"
#include "viewer/row_cache.h"

namespace orvanta::viewer {

class TableDataModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // `table` must be open and outlive the model.
    explicit TableDataModel(engine::Table& table, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // DisplayRole: the cell as the grid shows it (a memo's first line, currency with its
    // decimals); EditRole: the whole value as typed (a memo's whole text).
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Puts a typed value into the row's edit buffer (nothing is written). A text that does not
    // fit the field is refused with a message; a text equal to what the editor showed is no change.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // The row being edited (or appended), -1 when none.
    int editRow() const { return inEdit() ? edit_->viewRow : -1; }
    bool appending() const { return edit_ && edit_->appended; }
    // Whether the row in edit holds a change of the user's.
    bool modified() const;

    // Posts the row in edit. An appended row the user never changed is dropped instead, unless
    // `evenUntouched` (the user asked for the post: its checks then speak). False
    // when refused: the row stays in edit with the message shown, except when the record was
    // changed by another user, where the edits are dropped and the table reloaded.
    bool post(bool evenUntouched = false);
    // After a post: the row the posted record now shows at (where its key put it); -1 when
    // nothing was posted.
    int postedRow() const { return postedRow_; }
    // Drops the row's unposted edits (an appended row disappears). Nothing of a cancelled row
    // is posted, also not while the view moves its cursor off a row that goes away.
    void cancel();
    // Starts an appended row at the end, filled with the checks' defaults and the next
    // autoincrement number; posts the row in edit first. Returns its row, -1 when refused.
    int appendRow();
    // Deletes the record at `row` after posting other edits; false (and a message) when refused.
    bool deleteRecord(int row);

    // Empty when the table can be changed; else why not (shown above the grid).
    QString readOnlyReason() const { return readOnlyReason_; }
    // Asked as the user starts to change a record (a cell, a new record, a delete) while no row
    // is in edit: a program of the Paradox engine may have started on the table since it was
    // opened. When one has, the table turns read-only with that notice (readOnlyChanged), the
    // refusal is shown, and the answer is false. True while a row is in edit: its post checks.
    bool mayStartEdit();
    void setCurrentRow(int row);
    // Drops cached rows and re-reads the row count (after a change made elsewhere). The row in
    // edit stays with its own record (found again by its key, or by its values near where it
    // was); when that record is gone, or the table's structure changed, its edits are refused as
    // a post would refuse them. A changed structure gives the model the new fields and emits
    // structureChanged once the reset is done.
    void reload();
    // Reopens the table when another program changed it; true when it did.
    bool refreshIfChanged();
    // Live records (what the grid shows, the appended row not counted).
    std::uint64_t recordCount() const { return rows_; }

    // View order: sorted by `column` (ascending or descending) or, with column -1, the table's
    // own order. Reads the column of every record once; the rows themselves stay on disk.
    void sortBy(int column, Qt::SortOrder order);
    int sortColumn() const { return sortColumn_; }
    Qt::SortOrder sortOrder() const { return sortOrder_; }
    std::size_t cachedChunks() const { return cache_.chunksHeld(); }
    // The next row after `from` (wrapping round) whose cell in `column` contains `text`, letter
    // case ignored; -1 when none. Reads the table in chunks without keeping them. `progress` is
    // called now and then with the rows looked at; returning false stops the search.
    int find(int column, int from, const QString& text, const std::function<bool(std::uint64_t)>& progress = {});
    // The selected block as tab-separated text, one line per row.
    QString blockText(int top, int left, int bottom, int right) const;

    // The whole data of the BLOb in a cell; empty when it has none.
    QByteArray blobBytes(const QModelIndex& index) const;
    engine::FieldType fieldType(int column) const;

    // The record shown at `row` (the edit buffer for the row in edit).
    engine::Record rowValues(int row) const;

signals:
    void recordCountChanged(std::uint64_t count);
    void editStateChanged();
    // The table's fields, indexes or checks are not those it was shown with (another program
    // replaced or restructured it); the model already shows the new fields.
    void structureChanged();
    // readOnlyReason() changed from empty to a reason.
    void readOnlyChanged();

private:
    struct RowEdit {
        int viewRow = -1;
        bool appended = false;
        std::uint64_t tableRow = 0;
        engine::Record read;    // as read from the table (empty for an appended row)
        engine::Record values;  // with the user's changes
        bool changed = false;
        bool dropping = false;  // cancelled, its row being removed: never posted
    };
    bool inEdit() const { return edit_ && !edit_->dropping; }
    // Where the record in edit lies now, nullopt when it is not in the table any more.
    std::optional<std::uint64_t> findEditedRecord();
    QString cellText(const engine::Record& rec, int column, bool forEdit) const;
    std::uint64_t tableRow(int viewRow) const;
    int viewRowOf(std::uint64_t tableRow) const;
    void resort();
    void endEdit();

    engine::Table& table_;
    std::vector<engine::FieldDef> fields_;  // kept: the table may be closed while it is refreshed
    std::string structureKey_;              // what the fields, indexes and checks were when read
    mutable RowCache cache_;
    int rows_ = 0;
    int currentRow_ = -1;
    QString readOnlyReason_;
    std::optional<RowEdit> edit_;
    int postedRow_ = -1;
    std::vector<std::optional<std::int64_t>> autoShown_;  // numbers shown in an appended row
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    std::vector<std::uint64_t> order_;  // view row -> table row while sorted
};

// Why a table cannot be changed safely, empty when it can.
QString ReadOnlyReason(engine::Table& table);

}  // namespace orvanta::viewer
