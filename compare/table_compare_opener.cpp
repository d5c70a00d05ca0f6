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
            // Visible while it fills, so the user watches the grids come in. It is modal from its
            // first showing: hiding it and showing it again as modal right after the run would race
            // with the window manager, which can leave a modal window that is never mapped again.
            window->setWindowModality(Qt::ApplicationModal);
            window->show();
            window->RunComparison();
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
        // The modal display; for a window already on screen this only enters its modal loop.
        window->exec();
    } catch (const std::exception& e) {
        window.reset();
        dialogs::ShowError(e);
    }
}

}  // namespace orvanta::compare
