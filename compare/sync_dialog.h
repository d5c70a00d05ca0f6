#pragma once
// "Make B like A…": plans the sync of one or more tables of B after A, shows the plan in a preview
// dialog (with the confirmation any data loss needs), then backs up and writes each table with
// progress and Cancel between tables.
#include <QDialog>
#include <QString>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/sync/sync_plan.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QLabel;

namespace orvanta::compare {

// The preview: every table's plan, and the command. With data loss, "Make B like A" stays disabled
// until the box that names the loss is ticked; a refused table is shown and skipped.
class SyncPreviewDialog : public QDialog {
    Q_OBJECT
public:
    SyncPreviewDialog(const std::vector<engine::TableSyncPlan>& plans, QWidget* parent = nullptr);

    QLabel* lblSummary;
    QPlainTextEdit* planText;
    QCheckBox* chkAcceptLoss;  // hidden when nothing is lost
    QPushButton* btnSync;
    QPushButton* btnCancel;
};

// The preview text of `plans` (also the text of the dialog).
QString SyncPreviewText(const std::vector<engine::TableSyncPlan>& plans);

// Plans `tables` (A's names) of `databaseB` after `databaseA`, shows the preview through `confirm`
// (true: the user chose to go on), then writes every table that is not refused, after a backup
// into a new folder in B's directory, and tells the outcome. Returns true when any table was written.
// Tables named in `leftOutWithoutWork` (those a comparison found the same) are planned too, and
// left out of the preview when their plan has no work.
bool MakeBLikeA(QWidget* parent, const std::vector<std::string>& tables, const std::string& databaseA,
                const std::string& databaseB, const std::function<bool(SyncPreviewDialog&)>& confirm,
                const std::set<std::string>& leftOutWithoutWork = {});

}  // namespace orvanta::compare
