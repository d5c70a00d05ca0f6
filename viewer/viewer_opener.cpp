#include "viewer/viewer_opener.h"

#include "dialogs/notifier.h"
#include "viewer/tabstruc.h"

namespace orvanta::viewer {

bool ShowTable(QWidget* owner, const QString& databaseName, const QString& tableName)
{
    // Top-level and modeless: each viewer lives on until its own window is closed.
    auto* viewer = new TfmDbutil(nullptr);
    Q_UNUSED(owner);
    viewer->DatabaseName = databaseName;
    viewer->TableName = tableName;
    viewer->show();
    try {
        viewer->FillViewer();
    } catch (const std::exception& e) {
        // What was filled stays on screen, in front of the main window, under the error box.
        viewer->raise();
        viewer->activateWindow();
        dialogs::ShowError(e);
        return false;
    }
    viewer->raise();
    viewer->activateWindow();
    return true;
}

}  // namespace orvanta::viewer
