#pragma once
// The table comparison window: one table of A and B compared in four categories, one page each,
// with a Details command per page that opens the category's detail dialog for the current row.
#include <QDialog>
#include <QString>
#include <functional>

#include "compare/core/table_compare.h"
#include "engine/access/table.h"

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace orvanta::compare {

class DetailDialog;
class SyncPreviewDialog;

class TfmTableCompare : public QDialog {
    Q_OBJECT
public:
    explicit TfmTableCompare(QWidget* parent = nullptr);
    ~TfmTableCompare() override;

    // Inputs, set by the opener before RunComparison.
    QString TableName;
    QString DatabaseNameA = QStringLiteral("DB1");
    QString DatabaseNameB = QStringLiteral("DB2");

    // Reads both copies and fills the four grids; engine errors pass out to the opener.
    void RunComparison();

    // Shows a filled detail dialog modally. Tests replace it to look at the dialog instead.
    std::function<void(DetailDialog&)> showDetail;
    // Shows the sync preview modally; true when the user chose to go on. Tests replace it.
    std::function<bool(SyncPreviewDialog&)> confirmSync;

    QLabel* tblName;
    QTabWidget* PageControl1;
    QWidget *tabFields, *TabIndices, *tbsRefInt, *tbsValChk;
    QTableWidget *grid, *grdIC, *grdRI, *grdVk;
    QPushButton *btnCompare, *CompareIndex, *btnRIDet, *btnVKDet, *btnClose;
    QPushButton* btnCompareData;  // opens the data comparison of the same table
    QPushButton* btnSaveReport;  // "Save Report…": the comparison as an HTML or Markdown file
    QPushButton* btnMakeBLikeA;  // "Make B like A…": B's copy gets A's structure, keeping its records
    QProgressBar* ProgressBar;
    engine::Table tbl;  // A's copy, then B's, which it stays open on until the window goes

public slots:
    void btnCompareClick();
    void CompareIndexClick();
    void btnRIDetClick();
    void btnVKDetClick();
    void btnCloseClick();
    void btnCompareDataClick();
    void btnSaveReportClick();
    void btnMakeBLikeAClick();
    // Closing waits for the run to end: a window shown while it fills stays up until it is full.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    SideLists CollectSideLists(const QString& databaseName);
    void PrepareGrid(QTableWidget& widget);
    void FillComparisonGrid(QTableWidget& widget, Category category, const KeyedItems& a, const KeyedItems& b);
    void OpenDetails(Category category, QTableWidget& widget, DetailDialog& dialog);
    void Advance();

    QString aliasA_, aliasB_;
    bool running_ = false;
};

}  // namespace orvanta::compare
