// Program start: the application, the main window, the about box, the message loop.
#include <QApplication>
#include <clocale>

#include "app/main.h"
#include "dialogs/about.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The trailing blank is part of the title: it is also the caption of every error box.
    QApplication::setApplicationName(QStringLiteral("Orvanta "));
    // Ties the windows to the installed desktop entry (its name and icon in task bars).
    QGuiApplication::setDesktopFileName(QStringLiteral("orvanta"));
    // Case-insensitive name comparisons follow the user's locale.
    std::setlocale(LC_ALL, "");
    // Closing the main window ends the program even while table viewers are open.
    QApplication::setQuitOnLastWindowClosed(false);

    auto* mainWindow = new orvanta::app::TfmCompMain;
    QApplication::setWindowIcon(orvanta::dialogs::ProgramIcon());
    auto* aboutBox = new orvanta::dialogs::TAboutBox;
    mainWindow->setAboutBox(aboutBox);
    QObject::connect(mainWindow, &orvanta::app::TfmCompMain::mainWindowClosed, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    mainWindow->show();
    const int rc = QApplication::exec();
    // Destroying the main window closes DB1 and DB2 and the viewers it owns.
    delete aboutBox;
    delete mainWindow;
    return rc;
}
