#include "compare/table_compare_opener.h"

#include "dialogs/notifier.h"

namespace orvanta::compare {

void CompareTable(QWidget*, const QString& tableName, CompareOpener)
{
    dialogs::ShowNotice("Comparing " + tableName + " is not available yet");
}

}  // namespace orvanta::compare
