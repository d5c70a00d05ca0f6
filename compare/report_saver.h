#pragma once
// "Save Report…" of the results window and the table comparison window: asks for a file and
// writes the report there, as HTML or, for a name ending in .md or .markdown, as Markdown.
#include <QString>
#include <functional>

#include "compare/core/report.h"

class QWidget;

namespace orvanta::compare {

// The side connected under `databaseName` ("DB1", "DB2") in the default session, as a report
// names it.
ReportSide DescribeConnection(const std::string& databaseName);

// Asks for the file (suggesting `suggestion`), builds the report with the pointer showing the
// hourglass, writes it and says where ("Report saved to <path>"). Failures go to the error box;
// returns the path written, or empty.
QString SaveReport(QWidget* parent, const QString& suggestion, const std::function<ComparisonReport()>& build);

}  // namespace orvanta::compare
