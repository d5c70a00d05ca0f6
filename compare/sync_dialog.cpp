#include "compare/sync_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include <set>

#include "dialogs/notifier.h"
#include "engine/base/case_fold.h"
#include "compare/core/database_compare.h"
#include "engine/sync/plan_text.h"
#include "engine/sync/sync_run.h"
#include "engine/access/session.h"
#include "structure/table_list.h"
#include "dialogs/string_grid.h"

namespace orvanta::compare {

QString SyncPreviewText(const std::vector<engine::TableSyncPlan>& plans)
{
    QString text;
    for (const auto& p : plans) {
        QString status = p.refused()          ? QStringLiteral("refused, will not be changed")
                         : !p.hasWork()       ? QStringLiteral("same, nothing to do")
                         : p.create           ? QStringLiteral("will be created")
                         : p.losesData()      ? QStringLiteral("will be changed, losing data")
                                              : QStringLiteral("will be changed");
        text += QString::fromStdString(p.tableName) + QStringLiteral(": ") + status + QLatin1Char('\n');
        for (const auto& line : engine::SyncPlanLines(p)) text += QString::fromStdString(line) + QLatin1Char('\n');
        text += QLatin1Char('\n');
    }
    return text;
}

SyncPreviewDialog::SyncPreviewDialog(const std::vector<engine::TableSyncPlan>& plans, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("fmSyncPreview"));
    dialogs::KeepOnScreen(*this);
    setWindowTitle(QStringLiteral("Make B like A"));
    resize(640, 420);
    std::size_t work = 0, refused = 0;
    std::vector<std::string> losses;
    for (const auto& p : plans) {
        if (p.refused()) {
            ++refused;
            continue;
        }
        if (!p.hasWork()) continue;
        ++work;
        for (const auto& l : p.losses) losses.push_back(p.tableName + ": " + l);
    }
    lblSummary = new QLabel(QStringLiteral("%1 table(s) will be changed in B, %2 refused. B's files are backed up "
                                           "first into a new folder in B's directory.")
                                .arg(work)
                                .arg(refused));
    lblSummary->setObjectName(QStringLiteral("lblSummary"));
    lblSummary->setWordWrap(true);
    planText = new QPlainTextEdit(SyncPreviewText(plans));
    planText->setObjectName(QStringLiteral("planText"));
    planText->setReadOnly(true);
    planText->setLineWrapMode(QPlainTextEdit::NoWrap);
    planText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QString loss = QStringLiteral("I accept that this data is lost:");
    for (const auto& l : losses) loss += QStringLiteral("\n  ") + QString::fromStdString(l);
    chkAcceptLoss = new QCheckBox(loss);
    chkAcceptLoss->setObjectName(QStringLiteral("chkAcceptLoss"));
    chkAcceptLoss->setVisible(!losses.empty());
    btnSync = new QPushButton(QStringLiteral("Make B like A"));
    btnSync->setObjectName(QStringLiteral("btnSync"));
    btnSync->setEnabled(work > 0 && losses.empty());
    btnCancel = new QPushButton(QStringLiteral("Cancel"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(chkAcceptLoss, &QCheckBox::toggled, this, [this, work](bool on) { btnSync->setEnabled(work > 0 && on); });
    connect(btnSync, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnSync);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblSummary);
    layout->addWidget(planText, 1);
    layout->addWidget(chkAcceptLoss);
    layout->addLayout(buttons);
    btnCancel->setDefault(true);
}

bool MakeBLikeA(QWidget* parent, const std::vector<std::string>& tables, const std::string& databaseA,
                const std::string& databaseB, const std::function<bool(SyncPreviewDialog&)>& confirm,
                const std::set<std::string>& leftOutWithoutWork)
{
    std::string dirB;
    std::vector<std::string> tablesB;
    try {
        auto source = engine::Session::defaultSession().sourceFor(databaseB);
        dirB = source->directory();
        if (dirB.empty()) {
            dialogs::ShowError(QStringLiteral("Database B is not a directory: it cannot be changed."));
            return false;
        }
        tablesB = structure::ListTableFiles(dirB);
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
        return false;
    }
    // The one sync run orvanta-cli makes too: every table planned after what an interrupted change
    // left is completed, written in link order, and compared again afterwards.
    engine::SyncRequest request;
    request.databaseA = databaseA;
    request.databaseB = databaseB;
    request.tables = tables;
    request.tablesB = tablesB;
    request.leftOutWithoutWork = leftOutWithoutWork;
    request.allowDataLoss = true;     // the preview asks for any loss to be accepted
    request.keepToShownPlans = true;  // and a table is written only as the preview showed it
    QProgressDialog* progress = nullptr;
    engine::SyncCallbacks callbacks;
    callbacks.progress = [&](bool writingPhase, std::size_t i, std::size_t, const std::string& table) {
        progress->setValue(static_cast<int>(i));
        progress->setLabelText((writingPhase ? QStringLiteral("Writing %1\u2026") : QStringLiteral("Planning %1\u2026"))
                                   .arg(QString::fromStdString(table)));
        QApplication::processEvents();
    };
    callbacks.cancelled = [&] { return progress->wasCanceled(); };
    callbacks.sameStructure = [&](const std::string& table) { return SameStructure(databaseA, databaseB, table); };
    engine::SyncRun run(request, callbacks);

    std::vector<engine::TableSyncPlan> plans;
    {
        QProgressDialog planning(QStringLiteral("Planning\u2026"), QStringLiteral("Cancel"), 0,
                                 static_cast<int>(tables.size()), parent);
        planning.setWindowModality(Qt::WindowModal);
        planning.setMinimumDuration(500);
        progress = &planning;
        try {
            if (!run.plan()) return false;
        } catch (const std::exception& e) {
            dialogs::ShowError(e);
            return false;
        }
        for (const auto& o : run.outcomes()) plans.push_back(o.plan);
    }

    if (plans.empty()) {
        dialogs::ShowNotice(QStringLiteral("Every table of A is the same in B"));
        return false;
    }
    SyncPreviewDialog preview(plans, parent);
    if (!confirm(preview)) return false;

    QProgressDialog writing(QStringLiteral("Writing\u2026"), QStringLiteral("Cancel"), 0,
                            static_cast<int>(plans.size()), parent);
    writing.setWindowModality(Qt::WindowModal);
    writing.setMinimumDuration(500);
    progress = &writing;
    run.apply();
    writing.setValue(static_cast<int>(plans.size()));

    QStringList done, failed;
    for (const auto& o : run.outcomes()) {
        const QString name = QString::fromStdString(o.plan.tableName.empty() ? o.name : o.plan.tableName);
        // Tables the preview showed refused (or that could not be planned) are left as shown.
        if (!o.planned || o.status == "refused" || o.status == "same, nothing to do" || o.status.empty()) continue;
        if (o.status == "synchronised" || o.status == "created") done << name;
        else failed << name + QStringLiteral(": ") + QString::fromStdString(o.reason);
    }
    QString message;
    if (!done.isEmpty()) message += QStringLiteral("Made like A: ") + done.join(QStringLiteral(", ")) + QLatin1Char('\n');
    if (run.backupMade())
        message += QStringLiteral("Backup of the files replaced: ") + QString::fromStdString(run.backup()) + QLatin1Char('\n');
    if (!failed.isEmpty()) message += QStringLiteral("Failed:\n") + failed.join(QLatin1Char('\n'));
    if (!failed.isEmpty()) dialogs::ShowError(message.trimmed());
    else if (!message.isEmpty()) dialogs::ShowNotice(message.trimmed());
    return run.wrote();
}

}  // namespace orvanta::compare
