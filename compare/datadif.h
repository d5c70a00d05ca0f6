#pragma once
// The data comparison window: the records of one table compared between A and B, opened from the
// table comparison window. It shows how records were matched and the counts, then a grid of the
// differing records: only-in-A and only-in-B rows tinted, changed cells highlighted with both
// values. The run shows its progress and can be cancelled; "Save Report…" writes it as HTML.
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace orvanta::compare::data {
struct CompareResult;
class CollectingSink;
}  // namespace orvanta::compare::data

namespace orvanta::compare {

class TfmDataCompare : public QDialog {
    Q_OBJECT
public:
    explicit TfmDataCompare(QWidget* parent = nullptr);
    ~TfmDataCompare() override;

    // Inputs, set by the opener before RunComparison.
    QString TableName;
    QString DatabaseNameA = QStringLiteral("DB1");
    QString DatabaseNameB = QStringLiteral("DB2");

    // Compares the records and fills the window. Failures are shown (error box and status line);
    // a cancelled run leaves the window empty with a note. Returns whether the run completed.
    bool RunComparison();

    // Where "Save Report…" writes; empty means the user cancelled. Tests replace it.
    std::function<QString()> askReportPath;

    // Records of each kind kept for the grid and the report.
    static constexpr std::size_t kShownPerKind = 1000;

    QLabel *tblName, *lblMatched, *lblCounts, *lblStatus;
    QTableWidget* grdData;
    QProgressBar* ProgressBar;
    QPushButton *btnCancel, *btnSaveReport, *btnClose;

public slots:
    void btnCancelClick();
    void btnSaveReportClick();
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Fill();

    bool cancelRequested_ = false;
    bool running_ = false;
    bool closeAfterRun_ = false;
    QString date_;
    std::unique_ptr<data::CompareResult> result_;
    std::unique_ptr<data::CollectingSink> records_;
};

// Opens the data comparison window for `tableName` between two engine databases, runs it and
// shows it modally; the window is freed when it closes.
void OpenDataComparison(QWidget* parent, const QString& tableName, const QString& databaseNameA,
                        const QString& databaseNameB);

}  // namespace orvanta::compare
