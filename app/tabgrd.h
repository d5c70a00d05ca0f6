#pragma once
// The results window of a database comparison: one row per table (A's name, the comparison word,
// B's name) under a header row with the two alias names. Details opens the table comparison of
// the current row's table when both name columns hold that same name.
#include <QDialog>
#include <QString>
#include <functional>

#include "compare/core/database_compare.h"
#include "compare/sync_dialog.h"
#include "compare/table_compare_opener.h"
#include "structure/grid.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace orvanta::app {

class TfmTables : public QDialog {
    Q_OBJECT
public:
    explicit TfmTables(QWidget* parent = nullptr);

    // Copies the cells (row 0 is the header row) and makes row 1, when there is one, current.
    void setResults(const structure::Grid& cells);
    // The whole run the rows came from (whatever the Show options let through), for Save Report.
    void setComparison(const compare::DatabaseComparison& run) { comparison_ = run; }

    QLabel* lblTables = nullptr;
    QLabel* lblDatabaseA = nullptr;
    QLabel* lblDatabaseB = nullptr;
    QTableWidget* grid = nullptr;
    QPushButton* btnCompare = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnSaveReport = nullptr;  // "Save Report…"
    // "Make B like A…": the selected tables that differ or are only in A; with none of those
    // selected, every such table of the run. After a sync the window closes with syncedB set,
    // and the main window runs the comparison again.
    QPushButton* btnMakeBLikeA = nullptr;
    bool syncedB = false;
    // Shows the sync preview modally; true when the user chose to go on. Tests replace it.
    std::function<bool(compare::SyncPreviewDialog&)> confirmSync = [](compare::SyncPreviewDialog& d) {
        return d.exec() == QDialog::Accepted;
    };

    // What Details opens; tests put a recorder here.
    std::function<void(QWidget*, const QString& tableName, compare::CompareOpener)> OpenTableCompare =
        compare::CompareTable;

public slots:
    void btnCompareClick();
    void btnCloseClick();
    void btnSaveReportClick();
    void btnMakeBLikeAClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    compare::DatabaseComparison comparison_;
};

}  // namespace orvanta::app
