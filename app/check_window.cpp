#include "app/check_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

#include "dialogs/named.h"
#include "dialogs/notifier.h"
#include "dialogs/string_grid.h"
#include "engine/check/table_repair.h"
#include "engine/storage/file_source.h"
#include "engine/sync/backups.h"
#include "structure/table_list.h"

namespace orvanta::app {
namespace {

using dialogs::Named;
using engine::check::RepairOutcome;
using engine::check::RepairReport;
using engine::check::TableReport;
using engine::check::TableStatus;

QString Q(const std::string& s) { return QString::fromStdString(s); }

QString Line(const engine::check::Problem& p)
{
    return Q(p.file) + (p.where.empty() ? QString() : QStringLiteral(", ") + Q(p.where)) + QStringLiteral(": ") + Q(p.what);
}

}  // namespace

structure::Grid CheckRows(const std::vector<TableReport>& reports)
{
    structure::Grid g;
    g.rows.push_back({"Table", "File", "Where", "Problem"});
    for (const auto& r : reports) {
        if (r.status == TableStatus::Ok) {
            g.rows.push_back({r.table, "", "", "ok"});
            continue;
        }
        for (const auto& p : r.problems) g.rows.push_back({r.table, p.file, p.where, p.what});
    }
    return g;
}

TfmCheck::TfmCheck(const QString& letter, const std::string& directory, QWidget* parent)
    : QDialog(parent), directory_(directory)
{
    setObjectName(QStringLiteral("fmCheck"));
    dialogs::KeepOnScreen(*this);
    setWindowTitle(QStringLiteral("Check Database %1: %2").arg(letter, Q(directory)));
    resize(760, 420);

    lblSummary = Named(new QLabel, "lblSummary");
    lblSummary->setWordWrap(true);
    grdProblems = Named(new QTableWidget, "grdProblems");
    dialogs::SetUpStringGrid(*grdProblems, fontMetrics().height() + 6);
    grdProblems->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdProblems->setSelectionMode(QAbstractItemView::ExtendedSelection);
    btnRepair = Named(new QPushButton(QStringLiteral("Repair\u2026")), "btnRepair");
    btnClose = Named(new QPushButton(QStringLiteral("Close")), "btnClose");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnRepair);
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    auto* v = new QVBoxLayout(this);
    v->addWidget(lblSummary);
    v->addWidget(grdProblems, 1);
    v->addLayout(buttons);

    connect(btnRepair, &QPushButton::clicked, this, &TfmCheck::btnRepairClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

bool TfmCheck::checkAll()
{
    std::vector<std::string> tables;
    try {
        tables = structure::ListTableFiles(directory_);
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
        return false;
    }
    QProgressDialog progress(QStringLiteral("Checking tables"), QStringLiteral("Cancel"), 0, int(tables.size()), this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    reports_.clear();
    auto source = std::make_shared<engine::DirectorySource>(directory_);
    for (std::size_t i = 0; i < tables.size(); ++i) {
        progress.setValue(int(i));
        progress.setLabelText(QStringLiteral("Checking %1").arg(Q(tables[i])));
        QApplication::processEvents();
        if (progress.wasCanceled()) return false;
        reports_.push_back(engine::check::CheckTable(source, tables[i]));
    }
    progress.reset();
    fill();
    return true;
}

void TfmCheck::fill()
{
    dialogs::FillStringGrid(*grdProblems, CheckRows(reports_));
    grdProblems->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    dialogs::FitColumnsToText(*grdProblems, {});
    std::size_t damaged = 0;
    for (const auto& r : reports_) damaged += r.status == TableStatus::Ok ? 0 : 1;
    lblSummary->setText(damaged == 0 ? QStringLiteral("%1 tables checked: every one is sound.").arg(reports_.size())
                                     : QStringLiteral("%1 tables checked: %2 with problems. Select tables and choose "
                                                      "Repair\u2026 to rebuild what their records determine.")
                                           .arg(reports_.size())
                                           .arg(damaged));
    btnRepair->setEnabled(damaged != 0);
}

std::vector<std::string> TfmCheck::selectedTables() const
{
    std::set<int> rows;
    for (const QModelIndex& i : grdProblems->selectionModel()->selectedRows()) rows.insert(i.row());
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (int row : rows) {
        if (row == 0) continue;  // the header row's cells
        const std::string table = dialogs::CellText(*grdProblems, 0, row).toStdString();
        if (!table.empty() && seen.insert(table).second) out.push_back(table);
    }
    return out;
}

void TfmCheck::btnRepairClick()
{
    std::vector<std::string> tables;
    for (const auto& t : selectedTables())
        for (const auto& r : reports_)
            if (r.table == t && r.status != TableStatus::Ok) tables.push_back(t);
    if (tables.empty()) {
        dialogs::ShowNotice(QStringLiteral("Select the rows of the tables to repair"));
        return;
    }
    // The preview: what a repair of each table would rebuild, or why it would refuse.
    engine::check::RepairOptions options;
    options.dryRun = true;
    QStringList preview, refused;
    std::vector<std::string> repairable;
    for (const auto& t : tables) {
        const RepairReport r = engine::check::RepairTable(directory_, t, options);
        if (r.outcome == RepairOutcome::WouldRepair) {
            repairable.push_back(t);
            preview << QStringLiteral("%1: rebuilt from its %2 records").arg(Q(t)).arg(r.records);
            for (const auto& p : r.mended) preview << QStringLiteral("    ") + Line(p);
        } else if (r.outcome == RepairOutcome::Failed) {
            refused << QStringLiteral("%1: %2").arg(Q(t), Q(r.failure));
        } else if (r.outcome != RepairOutcome::NothingToDo) {
            refused << QStringLiteral("%1: cannot be rebuilt from its records").arg(Q(t));
            for (const auto& p : r.refusals) refused << QStringLiteral("    ") + Line(p);
        }
    }
    if (repairable.empty()) {
        dialogs::ShowNotice(QStringLiteral("Nothing can be repaired:\n") + refused.join('\n'));
        return;
    }
    const std::string backup = engine::NewBackupFolder(directory_);
    QString question = QStringLiteral("Repair rebuilds the table's files from its records:\n") + preview.join('\n');
    if (!refused.isEmpty()) question += QStringLiteral("\n\nLeft as they are:\n") + refused.join('\n');
    question += QStringLiteral("\n\nThe files are copied to %1 first. Repair now?").arg(Q(backup));
    if (!dialogs::Confirm(question)) return;

    options.dryRun = false;
    options.backupDirectory = backup;
    QProgressDialog progress(QStringLiteral("Repairing tables"), QString(), 0, int(repairable.size()), this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    QStringList done;
    for (std::size_t i = 0; i < repairable.size(); ++i) {
        progress.setValue(int(i));
        progress.setLabelText(QStringLiteral("Repairing %1").arg(Q(repairable[i])));
        QApplication::processEvents();
        const RepairReport r = engine::check::RepairTable(directory_, repairable[i], options);
        QString line = QStringLiteral("%1: %2").arg(Q(r.table), QString::fromUtf8(engine::check::OutcomeName(r.outcome)));
        if (r.outcome == RepairOutcome::Failed) line += QStringLiteral(" (%1)").arg(Q(r.failure));
        done << line;
    }
    progress.reset();
    recheck(repairable);
    dialogs::ShowNotice(done.join('\n') + QStringLiteral("\nBackup: %1").arg(Q(backup)));
}

void TfmCheck::recheck(const std::vector<std::string>& tables)
{
    auto source = std::make_shared<engine::DirectorySource>(directory_);
    for (auto& r : reports_)
        for (const auto& t : tables)
            if (r.table == t) r = engine::check::CheckTable(source, t);
    fill();
}

}  // namespace orvanta::app
