#pragma once
// Opening the table comparison window for one table file name of databases DB1 and DB2.
#include <QString>

class QWidget;

namespace orvanta::compare {

enum class CompareOpener {
    MainWindow,     // shown while it fills, then modal
    ResultsWindow,  // filled under an hourglass pointer, then modal
};

// Runs the comparison and shows the window modally; the window is freed when its display ends,
// also after a failure (which is reported through the notifier).
void CompareTable(QWidget* owner, const QString& tableName, CompareOpener opener);

}  // namespace orvanta::compare
