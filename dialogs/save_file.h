#pragma once
// Asking the user where to save a file. The windows go through SaveFileAsker(), so that tests can
// answer without a modal file dialog.
#include <QString>
#include <functional>

class QWidget;

namespace orvanta::dialogs {

// Returns the chosen path, or an empty text when the user cancelled. `filter` as QFileDialog
// takes it ("HTML report (*.html);;Markdown report (*.md)").
using SaveFileAskerFn =
    std::function<QString(QWidget* parent, const QString& caption, const QString& suggestion, const QString& filter)>;

// The asker in use; by default the platform's save dialog.
SaveFileAskerFn& SaveFileAsker();

// Asks through SaveFileAsker(); a chosen name without an extension gets `defaultExtension`
// (without the dot).
QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& suggestion, const QString& filter,
                        const QString& defaultExtension);

}  // namespace orvanta::dialogs
