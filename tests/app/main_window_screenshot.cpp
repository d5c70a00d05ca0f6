// Writes a picture of the main window with both sides chosen on the demo databases:
//   main_window_screenshot [OUTPUT.png]   (default docs/main-window.png of the source tree)
// Side A is opened by alias (Dev), side B by typed directory (customer), A's first table selected.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <cstdio>

#include "app/main.h"
#include "demo/demo_databases.h"
#include "dialogs/notifier.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvanta "));
    const QString out =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(ORVANTA_SOURCE_DIR "/docs/main-window.png");

    // A fixed folder, so the picture shows the same paths on every run.
    const QString demo = QDir::tempPath() + QStringLiteral("/orvanta-demo");
    QDir(demo).removeRecursively();
    orvanta::demo::WriteDemo(demo.toStdString());
    qputenv("ORVANTA_ENGINE_CONFIG", QFile::encodeName(demo + "/engine.conf"));
    QDir::setCurrent(demo);

    orvanta::dialogs::ScopedRecordingNotifier notes;
    orvanta::app::TfmCompMain w;
    w.show();
    const int dev = w.CBx1->findText(QStringLiteral("Dev"));
    w.CBx1->setCurrentIndex(dev);
    emit w.CBx1->activated(dev);
    w.Edit2->setText(demo + "/customer");
    w.Edit2Exit();
    w.Edit2->setCursorPosition(0);
    w.FLB1->setCurrentRow(0);
    QApplication::processEvents();

    const bool saved = w.grab().save(out);
    QDir(demo).removeRecursively();
    for (const QString& e : notes.errors) std::fprintf(stderr, "error box: %s\n", qPrintable(e));
    if (!saved || !notes.errors.isEmpty()) {
        std::fprintf(stderr, "main_window_screenshot: could not write %s\n", qPrintable(out));
        return 1;
    }
    std::printf("%s\n", qPrintable(out));
    return 0;
}
