#pragma once
#include <QString>

class QWidget;

namespace orvanta::viewer {

// Creates a table viewer for one table of a database ("DB1"/"DB2"), fills it and shows it
// modeless. Returns false when filling failed (the error was shown; the viewer stays open with
// what it filled).
bool ShowTable(QWidget* owner, const QString& databaseName, const QString& tableName);

}  // namespace orvanta::viewer
