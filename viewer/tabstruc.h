#pragma once
// The table viewer: one table's name, counts, fields, indices, data, referential integrity and
// validity checks on five pages. Modeless; frees itself when closed.
#include <QLabel>
#include <QTimer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QWidget>
#include <memory>

#include "engine/access/table.h"

namespace orvanta::viewer {

class TableDataModel;
class DataGrid;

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
    DataGrid* DBGrid1;
    QLabel* lblReadOnly;
    QLabel* imgPreview;  // the picture of a graphic cell while one is current
    QTableWidget* grdRI;
    QTableWidget* grdVal;

    engine::Table tbl;
    engine::Table tblOther;

    TableDataModel* dataModel() const { return model_; }
    // The grid's standard commands, also bound to keys and the grid's context menu.
    void appendRecord();         // Insert
    void deleteCurrentRecord();  // Ctrl+Delete; asks first
    bool postRecord();           // Enter; the cursor follows the posted record
    void cancelRecord();         // Escape
    void editMemo(const QModelIndex& index);  // opens the memo's editor window
    void findInColumn();         // Ctrl+F: asks for the text, searches the current column
    bool findNext(const QString& text);      // from the current row; false when nothing matches
    void copyBlock();            // Ctrl+C: the selected cells as tab-separated text
    void sortByColumn(int column);           // header click: ascending, descending, key order
    void keyOrder();
    // Looks whether another program changed the table and shows it as it is now if so.
    void checkForChanges();
    // How often the table is looked at for changes made elsewhere.
    QTimer changeTimer;

public slots:
    void Button1Click();

protected:
    void closeEvent(QCloseEvent* e) override;  // FormClose: the window frees itself
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attachData();
    // Posts the row in edit as the cursor leaves it for `to`; returns the row the cursor goes to
    // (the record of `to`, wherever the post moved it), or -1 when the post was refused.
    int postLeaving(int from, int to);
    void leaveRow(int from, int to);
    // The table's structure changed on disk: everything is read again, pages and grid.
    void reloadStructure();
    void showPreview(const QModelIndex& index);
    void setCurrentRow(int row, int column);
    TableDataModel* model_ = nullptr;
    int savedRow_ = -1, savedColumn_ = 0;
    bool moving_ = false;
};

}  // namespace orvanta::viewer
