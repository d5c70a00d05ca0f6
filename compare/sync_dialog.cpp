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

#include <optional>
#include <set>

#include "dialogs/notifier.h"
#include "engine/base/case_fold.h"
#include "engine/sync_links.h"
#include "engine/session.h"
#include "structure/table_list.h"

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
    auto nameInB = [&](const std::string& name) -> std::string {
        for (const auto& t : tablesB)
            if (engine::FoldCase(t) == engine::FoldCase(name)) return t;
        return {};
    };

    std::vector<engine::TableSyncPlan> plans;
    // Masters before their dependents: a dependent's links need its master in B.
    const std::vector<std::string> ordered = engine::OrderTablesForLinks(databaseA, tables);
    {
        QProgressDialog progress(QStringLiteral("Planning\u2026"), QStringLiteral("Cancel"), 0,
                                 static_cast<int>(tables.size()), parent);
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(500);
        for (std::size_t i = 0; i < ordered.size(); ++i) {
            progress.setValue(static_cast<int>(i));
            progress.setLabelText(QStringLiteral("Planning %1\u2026").arg(QString::fromStdString(ordered[i])));
            QApplication::processEvents();
            if (progress.wasCanceled()) return false;
            try {
                engine::TableSyncPlan plan = engine::PlanTableSyncOf(databaseA, ordered[i], databaseB, nameInB(ordered[i]));
                if (!plan.hasWork() && leftOutWithoutWork.count(ordered[i])) continue;
                plans.push_back(std::move(plan));
            } catch (const std::exception& e) {
                engine::TableSyncPlan failed;
                failed.tableName = ordered[i];
                failed.refusedWhy = e.what();
                plans.push_back(std::move(failed));
            }
        }
    }

    if (plans.empty()) {
        dialogs::ShowNotice(QStringLiteral("Every table of A is the same in B"));
        return false;
    }
    SyncPreviewDialog preview(plans, parent);
    if (!confirm(preview)) return false;

    QProgressDialog progress(QStringLiteral("Writing\u2026"), QStringLiteral("Cancel"), 0,
                             static_cast<int>(plans.size()), parent);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    std::string backup;
    QStringList done, failed;
    bool wrote = false;
    std::set<std::string> backedUp;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        engine::TableSyncPlan* plan = &plans[i];
        // A table with links may have changed with an earlier table of this run (the other end of
        // a link), or waited for it (its master missing): it is planned again now. It is written
        // only when that plan loses nothing the preview did not show.
        std::optional<engine::TableSyncPlan> again;
        const bool linkRefusal = plan->refusedWhy.rfind("link ", 0) == 0;
        if (wrote && (plan->links || linkRefusal)) {
            try {
                again = engine::PlanTableSyncOf(databaseA, ordered[i], databaseB, nameInB(ordered[i]));
                if (!again->refused() && again->losses != (linkRefusal ? std::vector<std::string>{} : plan->losses)) {
                    failed << QString::fromStdString(plan->tableName) +
                                  QStringLiteral(": it changed since the preview; run Make B like A again to see its plan");
                    continue;
                }
                if (again->refused() && !plan->refused()) {
                    failed << QString::fromStdString(plan->tableName) + QStringLiteral(": refused now: ") +
                                  QString::fromStdString(again->refusedWhy.empty() ? "records break A's rules"
                                                                                   : again->refusedWhy);
                    continue;
                }
                plan = &*again;
            } catch (const std::exception& e) {
                failed << QString::fromStdString(plan->tableName) + QStringLiteral(": ") + QString::fromUtf8(e.what());
                continue;
            }
        }
        const auto& p = *plan;
        progress.setValue(static_cast<int>(i));
        progress.setLabelText(QStringLiteral("Writing %1\u2026").arg(QString::fromStdString(p.tableName)));
        QApplication::processEvents();
        // Cancel stops before the next table: a table is written whole or not at all.
        if (progress.wasCanceled()) break;
        if (p.refused() || !p.hasWork()) continue;
        try {
            const std::vector<std::string> linked = p.linkedTables();
            if (!p.create || !linked.empty()) {
                if (backup.empty()) backup = engine::NewBackupFolder(dirB);
                // A table the run already changed was backed up as it was before the run.
                auto backUp = [&](const std::string& table) {
                    if (backedUp.insert(engine::FoldCase(table)).second) engine::BackUpTableFiles(dirB, table, backup);
                };
                if (!p.create) backUp(p.tableName);
                for (const auto& other : linked) backUp(other);
            }
            engine::ApplyTableSync(dirB, p);
            wrote = true;
            done << QString::fromStdString(p.tableName);
        } catch (const std::exception& e) {
            failed << QString::fromStdString(p.tableName) + QStringLiteral(": ") + QString::fromUtf8(e.what());
        }
    }
    progress.setValue(static_cast<int>(plans.size()));
    if (wrote) engine::Session::defaultSession().sourceFor(databaseB)->refresh();
    QString message;
    if (!done.isEmpty()) message += QStringLiteral("Made like A: ") + done.join(QStringLiteral(", ")) + QLatin1Char('\n');
    if (!backup.empty())
        message += QStringLiteral("Backup of the files replaced: ") + QString::fromStdString(backup) + QLatin1Char('\n');
    if (!failed.isEmpty()) message += QStringLiteral("Failed:\n") + failed.join(QLatin1Char('\n'));
    if (!failed.isEmpty()) dialogs::ShowError(message.trimmed());
    else if (!message.isEmpty()) dialogs::ShowNotice(message.trimmed());
    return wrote;
}

}  // namespace orvanta::compare
