#pragma once
// Database > "Check Database A…" / "Check Database B…": every table of one side checked for damage,
// shown in a grid (table, file, where, problem), with "Repair…" for the selected tables: a preview of
// what will be rebuilt and what is refused, then the repair with its progress, then the tables
// checked again.
#include <QDialog>
#include <QString>
#include <string>
#include <vector>

#include "engine/check/table_check.h"
#include "structure/grid.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace orvanta::app {

// The grid's rows: a header, then one row "ok" for a sound table and one row per problem of the
// others, the table's name on each.
structure::Grid CheckRows(const std::vector<engine::check::TableReport>& reports);

class TfmCheck : public QDialog {
    Q_OBJECT
public:
    // `letter` ("A", "B") names the side in the caption; `directory` is its database's folder.
    TfmCheck(const QString& letter, const std::string& directory, QWidget* parent = nullptr);

    // Checks every table of the directory, with a progress dialog; false when cancelled.
    bool checkAll();
    const std::vector<engine::check::TableReport>& reports() const { return reports_; }
    // The tables of the selected rows, in grid order.
    std::vector<std::string> selectedTables() const;

    QLabel* lblSummary = nullptr;
    QTableWidget* grdProblems = nullptr;
    QPushButton* btnRepair = nullptr;
    QPushButton* btnClose = nullptr;

public slots:
    void btnRepairClick();

private:
    void fill();
    // Checks `tables` again and puts their reports in place of the old ones.
    void recheck(const std::vector<std::string>& tables);

    std::string directory_;
    std::vector<engine::check::TableReport> reports_;
};

}  // namespace orvanta::app
