#pragma once
// The table viewer: one table's name, counts, fields, indices, data, referential integrity and
// validity checks on five pages. Modeless; frees itself when closed.
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QWidget>
#include <memory>

#include "engine/table.h"

namespace orvanta::viewer {

class TableDataModel;

class TfmDbutil : public QWidget {
    Q_OBJECT
public:
    explicit TfmDbutil(QWidget* owner = nullptr);
    ~TfmDbutil() override;

    // Inputs, set before FillViewer.
    QString DatabaseName;
    QString TableName;

    // Reads the table and fills the labels and the four string grids. Engine failures propagate;
    // what was filled up to then stays.
    void FillViewer();

    QLabel* lblName;
    QLabel* lblFieldCount;
    QLabel* lblRecCount;
    QPushButton* Button1;
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QWidget* TabSheet3;
    QWidget* PgRefIntegrity;
    QWidget* TbsValidity;
    QTableWidget* grdFld;
    QTableWidget* grdIndx;
    QTableView* DBGrid1;
    QLabel* lblReadOnly;
    QTableWidget* grdRI;
    QTableWidget* grdVal;

    engine::Table tbl;
    engine::Table tblOther;

    TableDataModel* dataModel() const { return model_; }
    // The grid's standard commands, also bound to keys and the grid's context menu.
    void appendRecord();
    void deleteCurrentRecord();  // asks first

public slots:
    void Button1Click();

protected:
    void closeEvent(QCloseEvent* e) override;  // FormClose: the window frees itself
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attachData();
    TableDataModel* model_ = nullptr;
};

}  // namespace orvanta::viewer
