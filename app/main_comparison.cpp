// The main window's database comparison run: the core in compare/core does the work; this unit
// wires its progress to the progress bar and the lists' selection, lets pending messages through
// every few tens of milliseconds so that Cancel can be pressed, and shows the results window.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>

#include "app/main.h"
#include "app/tabgrd.h"
#include "compare/core/database_compare.h"
#include "dialogs/notifier.h"

namespace orvanta::app {

void TfmCompMain::btnComparisonClick()
{
    if (runInProgress()) return;
    CancelRequested = false;
    rereadTableLists();
    if (!FLB1->hasEntries() || !flb2->hasEntries()) return;
    try {
        RunDatabaseComparison();

        compare::DatabaseComparison results;
        results.resultNamesA = ResultNamesA;
        results.resultWords = ResultWords;
        results.resultNamesB = ResultNamesB;
        results.onlyInA = OnlyInA;
        results.onlyInB = OnlyInB;
        // The Show options as they stand now, after the run: they stay live while it runs.
        const compare::ShowOptions show{chkSame->isChecked(), chkDifferent->isChecked(), chkUnmatched->isChecked()};
        const auto table = compare::ResultsGrid(results, DB1.aliasName(), DB2.aliasName(), show);

        TfmTables window(this);
        if (OpenTableCompare) window.OpenTableCompare = OpenTableCompare;
        window.setResults(table.grid);
        window.setComparison(results);
        window.exec();
        rereadTableLists();  // a sync from the window, or from a table comparison opened there
        // After "Make B like A…" the comparison runs again and shows where B stands now.
        if (window.syncedB) QTimer::singleShot(0, this, &TfmCompMain::btnComparisonClick);
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
    }
}

void TfmCompMain::btnCancelCompClick() { CancelRequested = true; }

namespace {

// The window follows a run at most this often: updating the progress bar, repainting both lists
// and letting messages through per table would cost far more than reading the table.
constexpr auto kFollowInterval = std::chrono::milliseconds(30);

}  // namespace

void TfmCompMain::RunDatabaseComparison()
{
    using Clock = std::chrono::steady_clock;
    compare::DatabaseComparison run;
    int rowA = -1, rowB = -1, finished = 0;
    // The first table finished is shown at once; after it, the window catches up every interval.
    Clock::time_point lastShown = Clock::now() - kFollowInterval;

    // Both lists select the table in progress (no handler runs) and the bar shows the tables done.
    auto showProgress = [&] {
        if (rowA >= 0) {
            FLB1->selectSilently(rowA);
            FLB1->repaint();
            flb2->selectSilently(rowB);
            flb2->repaint();
        }
        ProgressBar->setValue(std::min(finished, ProgressBar->maximum()));
    };

    compare::RunHooks hooks;
    hooks.started = [this](int maximum) {
        ProgressBar->setRange(0, maximum);
        ProgressBar->setValue(0);
        lblProgress->setText(QStringLiteral("Comparing Table Structures"));
        ProgressBar->show();
        btnCancelComp->show();
        lblProgress->show();
    };
    hooks.tableStarted = [&](const std::string&, int a, int b) {
        rowA = a;
        rowB = b;
    };
    hooks.tableFinished = [&] {
        ++finished;
        const auto now = Clock::now();
        if (now - lastShown < kFollowInterval) return;
        showProgress();
        // Repaints, and a press of Cancel, which the run notices right after this.
        QApplication::processEvents();
        lastShown = Clock::now();
    };
    hooks.cancelRequested = [this] { return CancelRequested; };
    // Told once the run is through, in one box, not one box per table in the middle of the run.
    std::vector<std::string> notices;
    hooks.notice = [&notices](const std::string& text) { notices.push_back(text); };

    // Runs however the comparison ends: the lists keep what the run reached and select the last
    // table it compared, the progress controls go away and the window's commands come back.
    struct Finish {
        TfmCompMain& w;
        compare::DatabaseComparison& run;
        std::function<void()> showProgress;
        ~Finish()
        {
            showProgress();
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
    } finish{*this, run, showProgress};
    setRunInProgress(true);
    compare::RunDatabaseComparison(FLB1->entries(), flb2->entries(), DB1.databaseName(), DB2.databaseName(), run,
                                   hooks, compare::BuildSignatureLists,
                                   compare::ConcurrentTableReads(DB1.databaseName(), DB2.databaseName()));
    dialogs::ShowNotices(notices);
}

}  // namespace orvanta::app
