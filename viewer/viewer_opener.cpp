#include "viewer/viewer_opener.h"

#include "dialogs/notifier.h"

namespace orvanta::viewer {

bool ShowTable(QWidget*, const QString&, const QString& tableName)
{
    dialogs::ShowNotice("Showing " + tableName + " is not available yet");
    return true;
}

}  // namespace orvanta::viewer
