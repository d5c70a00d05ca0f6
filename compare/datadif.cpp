#include "compare/datadif.h"

#include <QApplication>
#include <QBrush>
#include <QCloseEvent>
#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "compare/core/database_compare.h"
#include "compare/core/table_compare.h"
#include "compare/data/data_compare.h"
#include "compare/data/data_report.h"
#include "dialogs/eliding_label.h"
#include "dialogs/notifier.h"
#include "dialogs/string_grid.h"
#include "engine/access/session.h"

namespace orvanta::compare {

namespace {

QPushButton* Button(const QString& text, const char* name)
{
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QLabel* Label(const char* name)
{
    auto* l = new QLabel;
    l->setObjectName(QString::fromLatin1(name));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// "DEV (/data/dev)" for an alias, the directory alone otherwise.
std::string SideText(const QString& databaseName)
{
    const std::string name = databaseName.toStdString();
    const std::string alias = AliasNameOf(name);
    std::string directory = name;
    if (auto* db = engine::Session::defaultSession().findDatabase(name)) directory = db->directory();
    return alias.empty() ? directory : alias + " (" + directory + ")";
}

// The grid's colours: a tint per one-sided row, a stronger one for a changed cell.
const QColor kOnlyInA(0xfd, 0xe2, 0xe2), kOnlyInB(0xe2, 0xf5, 0xe2), kChanged(0xff, 0xf3, 0xb0),
    kDuplicate(0xe8, 0xe8, 0xf8);

}  // namespace

TfmDataCompare::TfmDataCompare(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fmDataCompare"));
    dialogs::KeepOnScreen(*this);
    setWindowTitle(QStringLiteral("Data Comparison"));
    resize(760, 520);

    QFont big = font();
    big.setPixelSize(19);
    auto* tableLabel = new QLabel(QStringLiteral("Table"));
    tableLabel->setFont(big);
    tblName = new dialogs::ElidingLabel;
    tblName->setObjectName(QStringLiteral("tblName"));
    tblName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tblName->setFont(big);
    lblMatched = Label("lblMatched");
    lblCounts = Label("lblCounts");
    lblStatus = Label("lblStatus");
    lblMatched->setWordWrap(true);
    lblStatus->setWordWrap(true);

    grdData = new QTableWidget(this);
    grdData->setObjectName(QStringLiteral("grdData"));
    grdData->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdData->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdData->verticalHeader()->hide();
    grdData->setWordWrap(false);

    ProgressBar = new QProgressBar;
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 1000);
    ProgressBar->setTextVisible(false);
    ProgressBar->hide();
    btnCancel = Button(QStringLiteral("Cancel"), "btnCancel");
    btnCancel->setEnabled(false);
    btnSaveReport = Button(QStringLiteral("Save Report…"), "btnSaveReport");
    btnSaveReport->setEnabled(false);
    btnClose = Button(QStringLiteral("Close"), "btnClose");

    auto* top = new QHBoxLayout;
    top->addWidget(tableLabel);
    top->addWidget(tblName, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(ProgressBar, 1);
    bottom->addWidget(btnCancel);
    bottom->addStretch();
    bottom->addWidget(btnSaveReport);
    bottom->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(lblMatched);
    layout->addWidget(lblCounts);
    layout->addWidget(grdData, 1);
    layout->addWidget(lblStatus);
    layout->addLayout(bottom);

    connect(btnCancel, &QPushButton::clicked, this, &TfmDataCompare::btnCancelClick);
    connect(btnSaveReport, &QPushButton::clicked, this, &TfmDataCompare::btnSaveReportClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);

    askReportPath = [this] {
        QString suggested = TableName;
        suggested.replace(QLatin1Char('.'), QLatin1Char('_'));
        return QFileDialog::getSaveFileName(this, QStringLiteral("Save Report"), suggested + QStringLiteral("-data.html"),
                                            QStringLiteral("HTML files (*.html *.htm)"));
    };
}

TfmDataCompare::~TfmDataCompare() = default;

void TfmDataCompare::btnCancelClick() { cancelRequested_ = true; }

void TfmDataCompare::closeEvent(QCloseEvent* event)
{
    // Closing during a run stops it first; the window goes when the run has unwound.
    if (running_) {
        cancelRequested_ = true;
        closeAfterRun_ = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfmDataCompare::reject()
{
    if (running_) {
        cancelRequested_ = true;
        closeAfterRun_ = true;
        return;
    }
    QDialog::reject();
}

bool TfmDataCompare::RunComparison()
{
    tblName->setText(TableName);
    lblMatched->clear();
    lblCounts->clear();
    lblStatus->setText(QStringLiteral("Comparing records…"));
    grdData->clear();
    grdData->setRowCount(0);
    grdData->setColumnCount(0);
    btnSaveReport->setEnabled(false);
    result_.reset();
    records_ = std::make_unique<data::CollectingSink>(kShownPerKind);
    cancelRequested_ = false;
    running_ = true;
    ProgressBar->setValue(0);
    ProgressBar->show();
    btnCancel->setEnabled(true);
    date_ = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    QApplication::processEvents();

    bool done = false;
    try {
        auto result = data::CompareTableData(
            DatabaseNameA.toStdString(), DatabaseNameB.toStdString(), TableName.toStdString(), data::CompareOptions{},
            *records_, [this](std::uint64_t work, std::uint64_t total) {
                if (total > 0) ProgressBar->setValue(static_cast<int>(work * 1000 / total));
                QApplication::processEvents();
                return !cancelRequested_;
            });
        result_ = std::make_unique<data::CompareResult>(std::move(result));
        done = true;
    } catch (const ECancelled&) {
        lblStatus->setText(QStringLiteral("Comparison cancelled."));
    } catch (const std::exception& e) {
        lblStatus->setText(QString::fromStdString(e.what()));
        dialogs::ShowError(e);
    }
    running_ = false;
    btnCancel->setEnabled(false);
    ProgressBar->hide();
    if (done) Fill();
    if (closeAfterRun_) close();
    return done;
}

void TfmDataCompare::Fill()
{
    const auto& r = *result_;
    const auto& c = r.counts;
    auto joined = [](const std::vector<std::string>& names) {
        QStringList l;
        for (const auto& n : names) l << QString::fromStdString(n);
        return l.join(QStringLiteral(", "));
    };
    QString matched = QStringLiteral("Matched by %1.").arg(QString::fromStdString(r.plan.basisText));
    if (!r.plan.onlyInA.empty()) matched += QStringLiteral(" Fields only in A: %1.").arg(joined(r.plan.onlyInA));
    if (!r.plan.onlyInB.empty()) matched += QStringLiteral(" Fields only in B: %1.").arg(joined(r.plan.onlyInB));
    lblMatched->setText(matched);
    lblCounts->setText(QStringLiteral("Only in A: %1    Only in B: %2    Changed: %3    Same: %4    Duplicate keys: %5")
                           .arg(c.onlyInA)
                           .arg(c.onlyInB)
                           .arg(c.changed)
                           .arg(c.same)
                           .arg(c.duplicateKeys));

    const data::DataGrid g = data::DifferenceGrid(r, *records_);
    const int columns = static_cast<int>(g.grid.columnCount());
    grdData->setColumnCount(columns);
    grdData->setRowCount(static_cast<int>(g.grid.rowCount()) - 1);
    QStringList header;
    for (const auto& h : g.grid.rows[0]) header << QString::fromStdString(h);
    grdData->setHorizontalHeaderLabels(header);
    for (std::size_t row = 1; row < g.grid.rowCount(); ++row) {
        const data::DifferenceKind kind = g.kinds[row - 1];
        const QColor tint = kind == data::DifferenceKind::OnlyInA   ? kOnlyInA
                            : kind == data::DifferenceKind::OnlyInB ? kOnlyInB
                            : kind == data::DifferenceKind::DuplicateKey ? kDuplicate
                                                                         : QColor();
        for (int col = 0; col < columns; ++col) {
            auto* item = new QTableWidgetItem(QString::fromStdString(g.grid.rows[row][col]));
            if (g.changedCells[row - 1][col]) {
                item->setBackground(kChanged);
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
                item->setToolTip(QStringLiteral("A → B: ") + item->text());
            } else if (tint.isValid()) {
                item->setBackground(tint);
            }
            grdData->setItem(static_cast<int>(row) - 1, col, item);
        }
    }
    grdData->resizeColumnsToContents();

    const std::uint64_t differing = c.onlyInA + c.onlyInB + c.changed + c.duplicateKeys;
    if (differing == 0)
        lblStatus->setText(QStringLiteral("Every record is the same."));
    else if (static_cast<std::uint64_t>(grdData->rowCount()) < differing)
        lblStatus->setText(QStringLiteral("The first %1 records of each kind are shown.").arg(kShownPerKind));
    else
        lblStatus->clear();
    btnSaveReport->setEnabled(true);
}

void TfmDataCompare::btnSaveReportClick()
{
    if (!result_) return;
    const QString path = askReportPath();
    if (path.isEmpty()) return;
    data::DataReport report;
    report.tableName = TableName.toStdString();
    report.sideA = SideText(DatabaseNameA);
    report.sideB = SideText(DatabaseNameB);
    report.date = date_.toStdString();
    report.result = result_.get();
    report.records = records_.get();
    const std::string html = data::DataReportHtml(report);
    // Written beside the target and renamed over it, so a failed write never leaves half a report.
    const QString temp = path + QStringLiteral(".part");
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(html.data(), static_cast<qint64>(html.size())) != static_cast<qint64>(html.size()) || !file.flush()) {
        const QString why = file.errorString();
        file.close();
        QFile::remove(temp);
        dialogs::ShowError(QStringLiteral("Cannot write the report (%1): %2").arg(why, path));
        return;
    }
    file.close();
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temp);
        dialogs::ShowError(QStringLiteral("Cannot write the report (%1): %2").arg(why, path));
        return;
    }
    dialogs::ShowNotice(QStringLiteral("Report saved to %1").arg(path));
}

void OpenDataComparison(QWidget* parent, const QString& tableName, const QString& databaseNameA,
                        const QString& databaseNameB)
{
    TfmDataCompare window(parent);
    window.TableName = tableName;
    window.DatabaseNameA = databaseNameA;
    window.DatabaseNameB = databaseNameB;
    // Modal from the start, so nothing beneath it can start a second run while this one lasts.
    window.setWindowModality(Qt::ApplicationModal);
    window.show();
    window.RunComparison();
    if (window.isVisible()) window.exec();
}

}  // namespace orvanta::compare
