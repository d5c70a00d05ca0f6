#include "dialogs/save_file.h"

#include <QFileDialog>
#include <QFileInfo>

namespace orvanta::dialogs {

SaveFileAskerFn& SaveFileAsker()
{
    static SaveFileAskerFn asker = [](QWidget* parent, const QString& caption, const QString& suggestion,
                                      const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, suggestion, filter);
    };
    return asker;
}

QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& suggestion, const QString& filter,
                        const QString& defaultExtension)
{
    QString path = SaveFileAsker()(parent, caption, suggestion, filter);
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty()) path += QLatin1Char('.') + defaultExtension;
    return path;
}

}  // namespace orvanta::dialogs
