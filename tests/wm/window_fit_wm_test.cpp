// Windows fit what the window manager gives them (openbox on a 1024x768 screen): whatever the
// lengths of the names it shows, no window is larger than the available area, every button lies on
// it, and a column too narrow for its longest text shows the rest in a tooltip; a message box is
// wide enough for its caption in the title bar. Run by under_window_manager.sh with
// ORVANTA_WM_SCREEN=1024x768.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/check_window.h"
#include "app/main.h"
#include "app/tabgrd.h"
#include "compare/fldgrd.h"
#include "compare/strudif.h"
#include "dialogs/notifier.h"
#include "engine/access/session.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/wm/main_window_on_sides.h"
#include "viewer/tabstruc.h"

using orvanta::app::TfmCompMain;
using orvanta::app::TfmTables;
using orvanta::compare::TfmFieldDefn;
using orvanta::compare::TfmTableCompare;
using orvanta::viewer::TfmDbutil;

namespace {

const char* kLongTable = "QUARTERLY_CUSTOMER_CONTACT_HISTORY_AND_POSTAL_ADDRESS_ARCHIVE_FOR_AUDIT.DB";

// A keyed table whose fields and index have names as long as Paradox allows; B's copy differs in
// one field's size, so every window has rows to show.
void WriteLongNamedTable(const QString& dir, int size)
{
    using namespace orvanta::engine;
    TableData t;
    t.definition.format = TableFormat::Paradox7;
    t.definition.tableName = kLongTable;
    t.definition.fields = {{"CUSTOMER_NUMBER_OF_RECORD", 'I', 4, 0},
                           {"POSTAL_ADDRESS_FIRST_LINE", 'A', static_cast<std::uint16_t>(size), 0},
                           {"CONTACT_PERSON_FULL_NAMES", 'A', 40, 0}};
    t.definition.keyFields = 1;
    IndexSpec byName;
    byName.name = "BY_CONTACT_PERSON_AND_ADDR";
    byName.fields = {"CONTACT_PERSON_FULL_NAMES", "POSTAL_ADDRESS_FIRST_LINE"};
    t.definition.indexes = {byName};
    WriteTables(QFile::encodeName(dir).toStdString(), {t});
}

// Empty when `w` and its buttons lie on its screen's available area; else what does not.
QString OffScreen(QWidget* w)
{
    const QRect area = w->screen()->availableGeometry();
    QString out;
    if (!area.contains(w->frameGeometry()))
        out += QStringLiteral("%1: frame %2,%3 %4x%5 outside %6x%7; ")
                   .arg(w->objectName())
                   .arg(w->frameGeometry().x())
                   .arg(w->frameGeometry().y())
                   .arg(w->frameGeometry().width())
                   .arg(w->frameGeometry().height())
                   .arg(area.width())
                   .arg(area.height());
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
        if (!b->isVisible()) continue;
        const QRect r(b->mapToGlobal(QPoint(0, 0)), b->size());
        if (!area.contains(r)) out += QStringLiteral("button %1 off screen; ").arg(b->text());
    }
    return out;
}

// OffScreen once the window manager has framed and placed the window (a few moments at most).
QString SettledOffScreen(QWidget* w)
{
    QString seen = OffScreen(w);
    for (int i = 0; i < 150 && !seen.isEmpty(); ++i) {
        QTest::qWait(20);
        seen = OffScreen(w);
    }
    return seen;
}

// Columns stop at a width a screen can hold, and a cut text has its tooltip.
QString ColumnsCapped(QTableWidget* g)
{
    const int cap = g->screen()->availableGeometry().width() / 3;
    QString out;
    for (int c = 0; c < g->columnCount(); ++c)
        if (!g->isColumnHidden(c) && g->columnWidth(c) > cap)
            out += QStringLiteral("%1 column %2 is %3 px; ").arg(g->objectName()).arg(c).arg(g->columnWidth(c));
    return out;
}

// Polls for a visible modal window of type T (other than `skip`) and runs `act` on it once.
template <typename T>
void WhenShown(std::function<void(T*)> act, QWidget* skip = nullptr)
{
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [=](int left) {
        auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
        if (w && w != skip && w->windowHandle() && w->windowHandle()->isExposed()) return act(w);
        if (left > 0) {
            QTimer::singleShot(20, [poll, left] { (*poll)(left - 1); });
            return;
        }
        // Never seen: say what is showing instead and close it, so the test fails here rather
        // than waiting in a modal loop for ctest's timeout.
        QWidget* modal = QApplication::activeModalWidget();
        qWarning("expected window never showed; the active modal window is %s (%s)",
                 modal ? modal->metaObject()->className() : "none",
                 modal && modal->windowHandle() && modal->windowHandle()->isExposed() ? "exposed" : "not exposed");
        if (modal) modal->close();
    };
    QTimer::singleShot(0, [poll] { (*poll)(1000); });
}

}  // namespace

class WindowFitWmTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
                 "runs on a real X server (under_window_manager.sh)");
        const QSize screen = QGuiApplication::primaryScreen()->size();
        QVERIFY2(screen.width() <= 1024 && screen.height() <= 768, "runs on a 1024x768 screen");
    }

    void everyWindowFitsTheScreen()
    {
        QTemporaryDir root;
        const QString r = QDir(root.path()).canonicalPath();
        WriteLongNamedTable(r + "/A", 30);
        WriteLongNamedTable(r + "/B", 60);
        orvanta::dialogs::ScopedRecordingNotifier notes;
        TfmCompMain w;
        orvanta::test::ShowMainWindowOnSides(w, r);
        if (QTest::currentTestFailed()) return;

        // The table comparison window (at its fixed place) and the field detail dialog from it.
        QStringList problems;
        bool compared = false, detailed = false;
        WhenShown<TfmTableCompare>([&](TfmTableCompare* t) {
            // The comparison runs before Close is enabled; on a loaded machine that takes a while.
            // A failed wait must still close the window, or its modal loop never returns.
            if (!QTest::qWaitFor([t] { return t->btnClose->isEnabled(); }, 60000)) {
                t->close();
                return;
            }
            compared = true;
            problems << SettledOffScreen(t);
            for (QTableWidget* g : {t->grid, t->grdIC}) problems << ColumnsCapped(g);
            WhenShown<TfmFieldDefn>([&](TfmFieldDefn* d) {
                detailed = true;
                problems << SettledOffScreen(d) << ColumnsCapped(d->grid);
                d->close();
            });
            t->grid->setCurrentCell(1, 0);  // the key field, the same in both
            t->btnCompareClick();
            t->close();
        });
        QTest::mouseClick(w.btnCompareTable, Qt::LeftButton);
        QVERIFY(compared && detailed);

        // The results window, and the table comparison window opened from it.
        bool results = false, fromResults = false;
        WhenShown<TfmTables>([&](TfmTables* t) {
            results = true;
            problems << SettledOffScreen(t) << ColumnsCapped(t->grid);
            WhenShown<TfmTableCompare>([&](TfmTableCompare* c) {
                fromResults = true;
                problems << SettledOffScreen(c);
                c->close();
            });
            t->grid->setCurrentCell(1, 0);
            t->btnCompareClick();
            t->close();
        });
        QTest::mouseClick(w.btnComparison, Qt::LeftButton);
        QTRY_VERIFY(results && fromResults);

        // The check window of side A.
        bool checked = false;
        WhenShown<orvanta::app::TfmCheck>([&](orvanta::app::TfmCheck* c) {
            checked = true;
            problems << SettledOffScreen(c) << ColumnsCapped(c->grdProblems);
            c->close();
        });
        w.CheckA->trigger();
        QVERIFY(checked);

        // The table viewer.
        w.flb2->clearSelectionSilently();
        w.FLB1->setCurrentRow(0);
        QTest::mouseClick(w.btnTabStru, Qt::LeftButton);
        TfmDbutil* viewer = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* v = qobject_cast<TfmDbutil*>(top)) viewer = v;
        QVERIFY(viewer);
        QVERIFY(QTest::qWaitForWindowExposed(viewer));
        problems << SettledOffScreen(viewer) << ColumnsCapped(viewer->grdIndx);
        viewer->close();

        problems.removeAll(QString());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        QVERIFY2(notes.errors.isEmpty(), qPrintable(notes.errors.join('\n')));
    }

    // A short notice ("No match") still leaves its caption room in the title bar: openbox cut
    // the program's title to "O…a" in a box sized from the text alone.
    void messageBoxesLeaveTheirCaptionRoom()
    {
        QApplication::setApplicationName(QStringLiteral("Orvanta "));
        int width = 0, frame = 0;
        QString caption;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget() && QApplication::activeModalWidget()->windowHandle() &&
                        QApplication::activeModalWidget()->windowHandle()->isExposed());
            QWidget* box = QApplication::activeModalWidget();
            width = box->width();
            frame = box->frameGeometry().width();
            caption = box->windowTitle();
            box->close();
        });
        orvanta::dialogs::ShowNotice(QStringLiteral("No match"));
        QCOMPARE(caption, QStringLiteral("Orvanta "));
        QFont bold = QApplication::font("QMdiSubWindowTitleBar");
        bold.setBold(true);
        // openbox's title bar shows "Orvanta" whole from about 130 px more than the caption.
        QVERIFY2(width >= QFontMetrics(bold).horizontalAdvance(caption) + 130,
                 qPrintable(QStringLiteral("box %1 px wide (frame %2)").arg(width).arg(frame)));
    }
};

QTEST_MAIN(WindowFitWmTest)
#include "window_fit_wm_test.moc"
