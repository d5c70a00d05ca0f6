#include "compare/table_compare_opener.h"

#include <QApplication>
#include <memory>

#include "compare/strudif.h"
#include "dialogs/notifier.h"

namespace orvanta::compare {

void CompareTable(QWidget* owner, const QString& tableName, CompareOpener opener)
{
    if (tableName.isEmpty()) return;
    // One window per request, freed when its display ends or its run fails.
    auto window = std::make_unique<TfmTableCompare>(owner);
    window->DatabaseNameA = QStringLiteral("DB1");
    window->DatabaseNameB = QStringLiteral("DB2");
    window->TableName = tableName;
    try {
        if (opener == CompareOpener::MainWindow) {
            // Visible while it fills, so the user watches the grids come in.
            window->show();
            window->RunComparison();
            window->hide();
        } else {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            try {
                window->RunComparison();
            } catch (...) {
                QApplication::restoreOverrideCursor();
                throw;
            }
            QApplication::restoreOverrideCursor();
        }
        window->exec();
    } catch (const std::exception& e) {
        window.reset();
        dialogs::ShowError(e);
    }
}

}  // namespace orvanta::compare
