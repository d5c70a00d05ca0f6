// The main window's database comparison run: the core in compare/core does the work; this unit
// wires its progress to the progress bar, lets pending messages through once per common table so
// that Cancel can be pressed, and shows the results window.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <exception>

#include "app/main.h"
#include "app/tabgrd.h"
#include "compare/core/database_compare.h"
#include "dialogs/notifier.h"

namespace orvanta::app {

void TfmCompMain::btnComparisonClick()
{
    if (runInProgress()) return;
    CancelRequested = false;
    if (!FLB1->hasEntries() || !flb2->hasEntries()) return;
    try {
        RunDatabaseComparison();

        compare::DatabaseComparison results;
        results.resultNamesA = ResultNamesA;
        results.resultWords = ResultWords;
        results.resultNamesB = ResultNamesB;
        // The Show options as they stand now, after the run: they stay live while it runs.
        const compare::ShowOptions show{chkSame->isChecked(), chkDifferent->isChecked(), chkUnmatched->isChecked()};
        const auto table = compare::ResultsGrid(results, DB1.aliasName(), DB2.aliasName(), show);

        TfmTables window(this);
        if (OpenTableCompare) window.OpenTableCompare = OpenTableCompare;
        window.setResults(table.grid);
        window.exec();
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
    }
}

void TfmCompMain::btnCancelCompClick() { CancelRequested = true; }

void TfmCompMain::RunDatabaseComparison()
{
    compare::DatabaseComparison run;
    compare::RunHooks hooks;
    hooks.started = [this](int maximum) {
        ProgressBar->setRange(0, maximum);
        ProgressBar->setValue(0);
        lblProgress->setText(QStringLiteral("Comparing Table Structures"));
        ProgressBar->show();
        btnCancelComp->show();
        lblProgress->show();
    };
    hooks.tableStarted = [this](const std::string&, int rowA, int rowB) {
        FLB1->selectSilently(rowA);
        FLB1->repaint();
        flb2->selectSilently(rowB);
        flb2->repaint();
    };
    hooks.tableFinished = [this] {
        QApplication::processEvents();
        ProgressBar->setValue(std::min(ProgressBar->value() + 1, ProgressBar->maximum()));
    };
    hooks.cancelRequested = [this] { return CancelRequested; };

    // Runs however the comparison ends: the lists keep what the run reached, the progress
    // controls go away and the window's commands come back.
    struct Finish {
        TfmCompMain& w;
        compare::DatabaseComparison& run;
        ~Finish()
        {
            w.OnlyInA = std::move(run.onlyInA);
            w.OnlyInB = std::move(run.onlyInB);
            w.InBoth = std::move(run.inBoth);
            w.ResultNamesA = std::move(run.resultNamesA);
            w.ResultWords = std::move(run.resultWords);
            w.ResultNamesB = std::move(run.resultNamesB);
            w.ProgressBar->hide();
            w.lblProgress->hide();
            w.btnCancelComp->hide();
            w.setRunInProgress(false);
        }
    } finish{*this, run};
    setRunInProgress(true);
    compare::RunDatabaseComparison(FLB1->entries(), flb2->entries(), DB1.databaseName(), DB2.databaseName(), run,
                                   hooks);
}

}  // namespace orvanta::app
