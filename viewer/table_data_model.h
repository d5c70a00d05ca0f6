#pragma once
// The data grid's model over one open table: rows are read on demand in chunks (RowCache), never
// the whole table. Edits go to the engine at once; a refused edit shows the engine's message
// through the notifier and leaves the cell as it was.
#include <QAbstractTableModel>
#include <QString>

#include "engine/table.h"
#include "viewer/row_cache.h"

namespace orvanta::viewer {

class TableDataModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // `table` must be open and outlive the model.
    explicit TableDataModel(engine::Table& table, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // Appends a blank record holding the table's defaults; false (and a message) when refused.
    bool appendRecord();
    // Deletes the record at `row`; false (and a message) when refused. Asks nothing.
    bool deleteRecord(int row);

    // Empty when the table can be changed; else why not (shown above the grid).
    QString readOnlyReason() const { return readOnlyReason_; }
    void setCurrentRow(int row);
    // Drops cached rows and re-reads the row count (after a change made elsewhere).
    void reload();

private:
    QString cellText(const engine::Record& rec, int column) const;
    engine::Record currentValues(int row) const;

    engine::Table& table_;
    mutable RowCache cache_;
    int rows_ = 0;
    int currentRow_ = -1;
    QString readOnlyReason_;
};

// Why a table cannot be changed safely, empty when it can.
QString ReadOnlyReason(engine::Table& table);

}  // namespace orvanta::viewer
