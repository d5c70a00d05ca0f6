#include "compare/report_saver.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <exception>

#include "dialogs/notifier.h"
#include "dialogs/save_file.h"
#include "engine/access/session.h"

namespace orvanta::compare {

ReportSide DescribeConnection(const std::string& databaseName)
{
    const engine::Database* db = engine::Session::defaultSession().findDatabase(databaseName);
    if (!db) return DescribeSide("", databaseName);
    return DescribeSide(db->aliasName(), db->directory());
}

QString SaveReport(QWidget* parent, const QString& suggestion, const std::function<ComparisonReport()>& build)
{
    const QString path = dialogs::AskSaveFileName(parent, QStringLiteral("Save Report"), suggestion,
                                                  QStringLiteral("HTML report (*.html);;Markdown report (*.md)"),
                                                  QStringLiteral("html"));
    if (path.isEmpty()) return {};
    const QString suffix = QFileInfo(path).suffix().toLower();
    const bool markdown = suffix == QLatin1String("md") || suffix == QLatin1String("markdown");
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        const ComparisonReport report = build();
        WriteReportFile(markdown ? MarkdownReport(report) : HtmlReport(report), QFile::encodeName(path).toStdString());
    } catch (const std::exception& e) {
        QApplication::restoreOverrideCursor();
        dialogs::ShowError(e);
        return {};
    }
    QApplication::restoreOverrideCursor();
    dialogs::ShowNotice(QStringLiteral("Report saved to %1").arg(path));
    return path;
}

}  // namespace orvanta::compare
