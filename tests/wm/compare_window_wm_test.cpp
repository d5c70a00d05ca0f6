// The table comparison window under a real X server and window manager: opened from the main
// window again and again, it must be mapped every time, stay mapped until it is closed, and never
// be hidden and shown again on the way (that pattern can leave an unmapped modal window that
// blocks the program for good). Run by under_window_manager.sh; ORVANTA_WM_OPENINGS sets how many
// openings (50 by default).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include "app/main.h"
#include "compare/strudif.h"
#include "dialogs/notifier.h"
#include "engine/access/session.h"
#include "tests/support/samples_dir.h"
#include "tests/wm/main_window_on_sides.h"

using orvanta::app::TfmCompMain;
using orvanta::compare::TfmTableCompare;

namespace {

// Counts the show and hide events of every table comparison window.
struct ShowHideCounter : QObject {
    int shows = 0, hides = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (qobject_cast<TfmTableCompare*>(watched)) {
            if (event->type() == QEvent::Show) ++shows;
            if (event->type() == QEvent::Hide) ++hides;
        }
        return false;
    }
};

struct Opening {
    bool sawModal = false;
    bool exposed = false;
    int rows = 0;
    QString failure;
};

}  // namespace

class CompareWindowWmTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
                 "runs on a real X server (under_window_manager.sh)");
    }

    void compareTableWindowIsMappedEveryTime()
    {
        QTemporaryDir root;
        const QString r = QDir(root.path()).canonicalPath();
        for (const char* side : {"A", "B"}) QDir().mkpath(r + "/" + side);
        const QString samples = QString::fromUtf8(orvanta::test::SamplesDir()) + QStringLiteral("/paradox/fields/");
        QVERIFY(QFile::copy(samples + "long.db", r + "/A/long.db"));
        QVERIFY(QFile::copy(samples + "long.db", r + "/B/long.db"));
        QVERIFY(QFile::copy(samples + "bcd.db", r + "/B/bcd.db"));
        orvanta::dialogs::ScopedRecordingNotifier notes;
        TfmCompMain w;
        orvanta::test::ShowMainWindowOnSides(w, r);
        if (QTest::currentTestFailed()) return;

        ShowHideCounter counter;
        qApp->installEventFilter(&counter);
        const int openings = qEnvironmentVariableIsSet("ORVANTA_WM_OPENINGS")
                                 ? qEnvironmentVariableIntValue("ORVANTA_WM_OPENINGS")
                                 : 50;
        for (int i = 0; i < openings; ++i) {
            counter.shows = counter.hides = 0;
            Opening seen;
            QElapsedTimer clock;
            clock.start();
            // Polls from inside the window's modal loop; a window that is modal but never mapped
            // fails the opening and is closed so the test can go on.
            std::function<void()> watch = [&] {
                auto* t = qobject_cast<TfmTableCompare*>(QApplication::activeModalWidget());
                if (t && t->btnClose->isEnabled()) {
                    seen.sawModal = true;
                    if (t->windowHandle() && t->windowHandle()->isExposed() && t->isVisible()) {
                        seen.exposed = true;
                        seen.rows = t->grid->rowCount();
                        QTest::mouseClick(t->btnClose, Qt::LeftButton);
                        return;
                    }
                }
                if (clock.elapsed() > 20000) {  // generous: a loaded CI machine maps slowly
                    seen.failure = t ? QStringLiteral("modal but not mapped after 20 s")
                                     : QStringLiteral("no modal comparison window after 20 s");
                    if (t) t->done(0);
                    return;
                }
                QTimer::singleShot(10, watch);
            };
            QTimer::singleShot(0, watch);
            QTest::mouseClick(w.btnCompareTable, Qt::LeftButton);

            const QByteArray where = QByteArray("opening ") + QByteArray::number(i + 1) + ": " + seen.failure.toUtf8();
            QVERIFY2(seen.failure.isEmpty(), where.constData());
            QVERIFY2(seen.sawModal && seen.exposed, where.constData());
            QVERIFY2(seen.rows > 1, where.constData());
            // Shown once and hidden once, by Close: no hide and show again on the way.
            QVERIFY2(counter.shows == 1 && counter.hides == 1,
                     qPrintable(QStringLiteral("opening %1: %2 shows, %3 hides")
                                    .arg(i + 1)
                                    .arg(counter.shows)
                                    .arg(counter.hides)));
            // Freed with its display, and the main window takes input again.
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 20000);
        }
        qApp->removeEventFilter(&counter);
        QVERIFY2(notes.errors.isEmpty(), qPrintable(notes.errors.join('\n')));
    }
};

QTEST_MAIN(CompareWindowWmTest)
#include "compare_window_wm_test.moc"
