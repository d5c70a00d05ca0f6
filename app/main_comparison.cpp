// The database comparison run of the main window. Placeholder until the run is written: the
// command keeps its preconditions so the menu and button behave as they will.
#include "app/main.h"
#include "dialogs/notifier.h"

namespace orvanta::app {

void TfmCompMain::btnComparisonClick()
{
    if (runInProgress()) return;
    CancelRequested = false;
    if (!FLB1->hasEntries() || !flb2->hasEntries()) return;
    dialogs::ShowNotice(QStringLiteral("Comparing databases is not available yet"));
}

void TfmCompMain::btnCancelCompClick() { CancelRequested = true; }

void TfmCompMain::RunDatabaseComparison() {}

}  // namespace orvanta::app
