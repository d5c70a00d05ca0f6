// The table comparison window, its detail dialogs and the openers, driven through their buttons
// and double-clicks on writer-built databases.
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QScrollBar>
#include <QToolTip>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <fstream>
#include <memory>

#include "compare/RIgrd.h"
#include "compare/VKgrd.h"
#include "compare/fldgrd.h"
#include "compare/indxdefn.h"
#include "compare/strudif.h"
#include "compare/table_compare_opener.h"
#include "dialogs/notifier.h"
#include "dialogs/string_grid.h"
#include "tests/table_compare/fixture.h"

using namespace orvanta;
using namespace orvanta::compare;
using Rows = QList<QStringList>;

namespace {

Rows Cells(const QTableWidget& w)
{
    Rows rows;
    for (int r = 0; r < w.rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < w.columnCount(); ++c) row << dialogs::CellText(w, c, r);
        rows << row;
    }
    return rows;
}

void DoubleClickRow(QTableWidget& w, int row)
{
    const QPoint at = w.visualItemRect(w.item(row, 0)).center();
    QTest::mouseClick(w.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(w.viewport(), Qt::LeftButton, {}, at);
}

// What a Details command handed to the modal display.
struct Shown {
    QString className, title, itemKey;
    Rows cells;
};

int CountComparisonWindows()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TfmTableCompare*>(w)) ++n;
    return n;
}

}  // namespace

class TableCompareWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<fixtures::TwoDatabases> dbs;

private slots:
    void init() { dbs = std::make_unique<fixtures::TwoDatabases>(); }
    void cleanup() { dbs.reset(); }

    void runFillsFourPages()
    {
        TfmTableCompare w;
        w.TableName = QStringLiteral("ORDERS.DB");
        w.RunComparison();
        QCOMPARE(w.tblName->text(), QStringLiteral("ORDERS.DB"));
        QCOMPARE(w.PageControl1->currentWidget(), w.tabFields);
        QCOMPARE(w.PageControl1->tabText(2), QStringLiteral("Ref Integrity"));
        QVERIFY(w.ProgressBar->isHidden());
        QCOMPARE(w.ProgressBar->value(), 80);
        QCOMPARE(Cells(*w.grid), (Rows{{"DEV", "Comparison", ""},
                                       {"ID", "<--same-->", "ID"},
                                       {"Cust", "<--same-->", "Cust"},
                                       {"Name", "<-differ->", "NAME"},
                                       {"Qty", "<--same-->", "Qty"},
                                       {"Old", "<-no match->", ""},
                                       {"", "<-no match->", "New"}}));
        QCOMPARE(Cells(*w.grdRI), (Rows{{"DEV", "Comparison", ""}, {"toCust", "<-differ->", "toCust"}}));
        QCOMPARE(Cells(*w.grdVk),
                 (Rows{{"DEV", "Comparison", ""}, {"Cust", "<--same-->", "Cust"}, {"Qty", "<-differ->", "Qty"}}));
        for (QTableWidget* g : {w.grid, w.grdIC, w.grdRI, w.grdVk}) QCOMPARE(g->currentRow(), 1);
        QVERIFY(w.tbl.active());

        // A without an index: the index grid starts with the header line, which is current.
        TfmTableCompare empty;
        empty.TableName = QStringLiteral("EMPTY.DB");
        empty.RunComparison();
        QCOMPARE(Cells(*empty.grdIC),
                 (Rows{{"DEV", "Comparison", ""}, {"", "<-no match->", "<primary>"}, {"", "<-no match->", "Code"}}));
        QCOMPARE(empty.grdIC->currentRow(), 0);
        QCOMPARE(Cells(*empty.grdRI),
                 (Rows{{"DEV", "Comparison", ""}, {"", "", ""}, {"", "<-no match->", "toCust"}}));
        QCOMPARE(empty.grdRI->currentRow(), 1);
    }

    void detailsThroughButtonsAndDoubleClicks()
    {
        dialogs::ScopedRecordingNotifier notes;
        TfmTableCompare w;
        QList<Shown> shown;
        w.showDetail = [&](DetailDialog& d) {
            shown << Shown{QString::fromLatin1(d.metaObject()->className()), QString(), d.ItemKey, Cells(*d.grid)};
            for (QLabel* l : d.findChildren<QLabel*>())
                if (l->objectName() == "lblFieldName" || l->objectName() == "lblIndexName" || l->objectName() == "Label1")
                    shown.last().title = l->text();
        };
        w.TableName = QStringLiteral("ORDERS.DB");
        w.RunComparison();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        struct Step {
            const char* name;
            QWidget* page;
            QTableWidget* grid;
            QPushButton* button;  // nullptr: double-click the row instead
            int row;
            const char* notice;   // nullptr when a dialog opens
            const char* dialogClass;
            const char* title;
        } steps[] = {
            {"letter case only", w.tabFields, w.grid, w.btnCompare, 3, "No matching field", nullptr, nullptr},
            {"field only in A", w.tabFields, w.grid, w.btnCompare, 5, "No matching field", nullptr, nullptr},
            {"field in both", w.tabFields, w.grid, w.btnCompare, 1, nullptr, "orvanta::compare::TfmFieldDefn",
             "Field ID"},
            {"double-click a field", w.tabFields, w.grid, nullptr, 4, nullptr, "orvanta::compare::TfmFieldDefn",
             "Field Qty"},
            {"index named in another case", w.TabIndices, w.grdIC, w.CompareIndex, 3, "No match", nullptr, nullptr},
            {"double-click the primary index", w.TabIndices, w.grdIC, nullptr, 1, nullptr,
             "orvanta::compare::TfmIndexDefn", "Primary Index"},
            {"constraint", w.tbsRefInt, w.grdRI, w.btnRIDet, 1, nullptr, "orvanta::compare::TfmRIDef",
             "Ref Int Name: toCust"},
            {"double-click a check", w.tbsValChk, w.grdVk, nullptr, 2, nullptr, "orvanta::compare::TfmVKDef",
             "Field Name: Qty"},
        };
        for (const auto& s : steps) {
            notes.notices.clear();
            shown.clear();
            w.PageControl1->setCurrentWidget(s.page);
            if (s.button) {
                s.grid->setCurrentCell(s.row, 0);
                QTest::mouseClick(s.button, Qt::LeftButton);
            } else {
                DoubleClickRow(*s.grid, s.row);
            }
            QVERIFY2(s.grid->currentRow() == s.row, s.name);
            if (s.notice) {
                QVERIFY2(notes.notices == QStringList{s.notice}, s.name);
                QVERIFY2(shown.isEmpty(), s.name);
            } else {
                QVERIFY2(notes.notices.isEmpty(), s.name);
                QVERIFY2(shown.size() == 1, s.name);
                QCOMPARE(shown[0].className, QString::fromLatin1(s.dialogClass));
                QCOMPARE(shown[0].title, QString::fromLatin1(s.title));
            }
        }
        QVERIFY(notes.errors.isEmpty());

        // A double-click on the fixed header row keeps the current row and acts on it.
        w.PageControl1->setCurrentWidget(w.tabFields);
        w.grid->setCurrentCell(3, 0);
        notes.notices.clear();
        QHeaderView* headerRow = w.grid->horizontalHeader();
        const QPoint header(headerRow->sectionViewportPosition(0) + 10, headerRow->height() / 2);
        QTest::mouseClick(headerRow->viewport(), Qt::LeftButton, {}, header);
        QTest::mouseDClick(headerRow->viewport(), Qt::LeftButton, {}, header);
        QCOMPARE(w.grid->currentRow(), 3);
        QCOMPARE(notes.notices, QStringList{"No matching field"});

        // The field dialog as shown for row 1.
        shown.clear();
        w.grid->setCurrentCell(1, 0);
        QTest::mouseClick(w.btnCompare, Qt::LeftButton);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].itemKey, QStringLiteral("ID"));
        QCOMPARE(shown[0].cells, (Rows{{"", "DEV", "Comparison", ""},
                                       {"Field Name", "ID", "<-- same -->", "ID"},
                                       {"Data Type", "AutoInc", "<-- same -->", "AutoInc"},
                                       {"Size", "", "", ""},
                                       {"Required", "No", "<-- same -->", "No"},
                                       {"Primary Key", "Yes", "<-- same -->", "Yes"},
                                       {"Field Number", "0", "<-- same -->", "0"}}));
    }

    void emptyRowOpensDialogWithEmptyKey()
    {
        dialogs::ScopedRecordingNotifier notes;
        TfmTableCompare w;
        QStringList keys;
        w.showDetail = [&](DetailDialog& d) { keys << d.ItemKey; };
        w.TableName = QStringLiteral("EMPTY.DB");
        w.RunComparison();
        QTest::mouseClick(w.btnVKDet, Qt::LeftButton);  // row 1: empty on both sides
        QTest::mouseClick(w.CompareIndex, Qt::LeftButton);  // row 0: "DEV" against ""
        QCOMPARE(keys, QStringList{QString()});
        QCOMPARE(notes.notices, QStringList{"No match"});

        // With both sides chosen as directories the header line holds two empty alias names, so
        // Details on it passes the test and looks up the empty key: B's unnamed primary index.
        dbs->db1->close();
        dbs->db1->setDriverName("STANDARD");
        dbs->db1->setParams({"PATH=" + dbs->dirA});
        dbs->db1->open();
        TfmTableCompare dirs;
        QString title;
        Rows cells;
        dirs.showDetail = [&](DetailDialog& d) {
            title = static_cast<TfmIndexDefn&>(d).lblIndexName->text();
            cells = Cells(*d.grid);
        };
        dirs.TableName = QStringLiteral("EMPTY.DB");
        dirs.RunComparison();
        QCOMPARE(dirs.grdIC->currentRow(), 0);
        QTest::mouseClick(dirs.CompareIndex, Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("Primary Index"));
        QCOMPARE(cells, (Rows{{"", "", "Comparison", ""},
                              {"Index Name", "", "", ""},
                              {"Fields", "", "<-different->", "Code"},
                              {"Expression", "", "", ""},
                              {"Options", "", "<-different->", "Primary Unique"}}));
        QCOMPARE(notes.notices, QStringList{"No match"});
    }

    void detailDialogClosesThroughItsButton()
    {
        TfmIndexDefn d;
        d.TableName = QStringLiteral("ORDERS.DB");
        d.ItemKey = QStringLiteral("byname");
        d.LoadDefinition();
        QCOMPARE(d.lblIndexName->text(), QStringLiteral("Index byname"));
        QCOMPARE(d.windowTitle(), QStringLiteral("Index Definitions"));
        QCOMPARE(Cells(*d.grid), (Rows{{"", "DEV", "Comparison", ""},
                                       {"Index Name", "ByName", "<-different->", "BYNAME"},
                                       {"Fields", "Name", "<-different->", "NAME"},
                                       {"Expression", "", "", ""},
                                       {"Options", " Case-Insensitive", "<--Same-->", " Case-Insensitive"}}));
        QVERIFY(d.tbl.active());  // kept open on B until the dialog goes
        QCOMPARE(QString::fromStdString(d.tbl.databaseName()), QStringLiteral("DB2"));
        QTimer::singleShot(0, &d, [&] { QTest::mouseClick(d.btnClose, Qt::LeftButton); });
        d.exec();
        QVERIFY(!d.isVisible());
    }

    // B's ORDERS.VAL no longer belongs to its table: B reads without checks and links, and the
    // window says so once the grids are filled.
    void outOfDateValidityFileIsANotice()
    {
        const std::string val = dbs->dirB + "/ORDERS.VAL";
        {
            std::fstream f(val, std::ios::in | std::ios::out | std::ios::binary);
            const char stamp = static_cast<char>(f.get());
            f.seekp(0);
            f.put(static_cast<char>(stamp + 1));
        }
        dialogs::ScopedRecordingNotifier notes;
        TfmTableCompare w;
        w.TableName = QStringLiteral("ORDERS.DB");
        w.RunComparison();
        QCOMPARE(notes.notices,
                 QStringList{QString::fromStdString("Validity check file is out of date and was ignored: " + val)});
        QCOMPARE(Cells(*w.grdVk), (Rows{{"DEV", "Comparison", ""},
                                        {"Cust", "<-no match->", ""},
                                        {"Qty", "<-no match->", ""}}));
    }

    void openerFreesWindowAfterFailureReadingB()
    {
        std::filesystem::remove(dbs->dirB + "/ORDERS.DB");
        const QString expected =
            QString::fromStdString("Table does not exist: " + dbs->dirB + "/ORDERS.DB.");  // full stop added
        for (CompareOpener opener : {CompareOpener::MainWindow, CompareOpener::ResultsWindow}) {
            dialogs::ScopedRecordingNotifier notes;
            CompareTable(nullptr, QStringLiteral("ORDERS.DB"), opener);
            QCOMPARE(notes.errors, QStringList{expected});
            QCOMPARE(CountComparisonWindows(), 0);
            QVERIFY(QApplication::overrideCursor() == nullptr);
        }
    }

    // Every grid shows its header row (side names, "Comparison") in a fixed header that stays
    // put while the rows scroll; every column is at least as wide as its longest text and the
    // designed width, the user can resize it, and a text the user cut shows whole in a tooltip.
    void gridsKeepHeadersAndShowWholeWords()
    {
        TfmTableCompare w;
        w.TableName = QStringLiteral("ORDERS.DB");
        w.RunComparison();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const int minimum[] = {150, 80, 150};
        for (QTableWidget* g : {w.grid, w.grdIC, w.grdRI, w.grdVk}) {
            w.PageControl1->setCurrentWidget(g->parentWidget());
            QHeaderView* header = g->horizontalHeader();
            QVERIFY(dialogs::HasFixedHeaderRow(*g));
            QVERIFY(header->isVisible());
            QVERIFY(g->isRowHidden(0));
            QCOMPARE(header->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Comparison"));
            QCOMPARE(header->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("DEV"));
            for (int c = 0; c < 3; ++c) {
                QCOMPARE(header->sectionResizeMode(c), QHeaderView::Interactive);
                QVERIFY(g->columnWidth(c) >= minimum[c]);
                QVERIFY(g->columnWidth(c) >= static_cast<QAbstractItemView*>(g)->sizeHintForColumn(c));
                QVERIFY(g->columnWidth(c) >= header->sectionSizeHint(c));
            }
            // The window grew to show every column whole.
            QVERIFY2(g->viewport()->width() >= header->length(),
                     qPrintable(QStringLiteral("%1: %2 < %3").arg(g->objectName()).arg(g->viewport()->width()).arg(header->length())));
        }

        // A long field list scrolls under the header, which stays where it was.
        w.PageControl1->setCurrentWidget(w.tabFields);
        w.grid->setRowCount(200);
        w.grid->resize(w.grid->width(), 150);
        const QRect headerAt = w.grid->horizontalHeader()->geometry();
        w.grid->scrollToBottom();
        QVERIFY(w.grid->verticalScrollBar()->value() > 0);
        QCOMPARE(w.grid->horizontalHeader()->geometry().top(), headerAt.top());
        QCOMPARE(w.grid->horizontalHeader()->geometry().height(), headerAt.height());
        QCOMPARE(w.grid->rowAt(w.grid->viewport()->height() - 2), 199);  // the last row is in view
        QVERIFY(w.grid->horizontalHeader()->isVisible());

        // Cut text: a tooltip with the whole text; a whole text: none.
        w.grid->setColumnWidth(1, 20);
        const QRect cut = w.grid->visualItemRect(w.grid->item(1, 1));
        QHelpEvent tip(QEvent::ToolTip, cut.center(), w.grid->viewport()->mapToGlobal(cut.center()));
        QApplication::sendEvent(w.grid->viewport(), &tip);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("<--same-->"));
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        const QRect whole = w.grid->visualItemRect(w.grid->item(1, 0));
        QHelpEvent noTip(QEvent::ToolTip, whole.center(), w.grid->viewport()->mapToGlobal(whole.center()));
        QApplication::sendEvent(w.grid->viewport(), &noTip);
        QTest::qWait(50);
        QVERIFY(!QToolTip::isVisible());
        // The header's own words too.
        QHeaderView* header = w.grid->horizontalHeader();
        const QPoint inHeader(header->sectionViewportPosition(1) + 5, header->height() / 2);
        QHelpEvent headerTip(QEvent::ToolTip, inHeader, header->viewport()->mapToGlobal(inHeader));
        QApplication::sendEvent(header->viewport(), &headerTip);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("Comparison"));
        QToolTip::hideText();
    }

    // The detail dialogs: a long option text shows whole, the dialog grows for it, every column
    // can be resized, and the field dialog stands in the middle of the screen.
    void detailDialogsShowWholeValues()
    {
        TfmIndexDefn d;
        d.TableName = QStringLiteral("ORDERS.DB");
        d.ItemKey = QStringLiteral("byname");
        d.LoadDefinition();
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QHeaderView* header = d.grid->horizontalHeader();
        QVERIFY(d.grid->isRowHidden(0));
        QVERIFY(header->isVisible());
        const int minimum[] = {118, 116, 71, 100};
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(header->sectionResizeMode(c), QHeaderView::Interactive);
            QVERIFY(d.grid->columnWidth(c) >= minimum[c]);
            QVERIFY(d.grid->columnWidth(c) >= static_cast<QAbstractItemView*>(d.grid)->sizeHintForColumn(c));
        }
        QVERIFY(d.grid->columnWidth(2) >= d.grid->fontMetrics().horizontalAdvance(QStringLiteral("<-different->")));
        QVERIFY(d.grid->viewport()->width() >= header->length());
        QVERIFY(d.grid->viewport()->height() >= d.grid->verticalHeader()->length());

        TfmFieldDefn f;
        f.TableName = QStringLiteral("ORDERS.DB");
        f.ItemKey = QStringLiteral("ID");
        f.LoadDefinition();
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        const QPoint centre = f.screen()->availableGeometry().center();
        QVERIFY((f.frameGeometry().center() - centre).manhattanLength() <= 4);
    }

    void openersShowModallyThenFree()
    {
        struct Seen {
            bool visibleWhileRunning = false;
            bool modalWhileRunning = false;
            bool closeRefused = false;
            bool hourglassWhileRunning = false;
            int rowsWhenModal = 0;
            QPointer<TfmTableCompare> window;
        };
        for (CompareOpener opener : {CompareOpener::MainWindow, CompareOpener::ResultsWindow}) {
            Seen seen;
            // Runs at the first point where the comparison lets messages through.
            QTimer::singleShot(0, [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* t = qobject_cast<TfmTableCompare*>(w)) {
                        seen.visibleWhileRunning = t->isVisible();
                        seen.modalWhileRunning = t->isModal();
                        // Closing waits for the run: the window neither hides nor comes back.
                        QTest::keyClick(t, Qt::Key_Escape);
                        t->close();
                        seen.closeRefused = t->isVisible() && !t->btnClose->isEnabled();
                    }
                const QCursor* c = QApplication::overrideCursor();
                seen.hourglassWhileRunning = c && c->shape() == Qt::WaitCursor;
            });
            std::function<void()> closer = [&] {
                auto* t = qobject_cast<TfmTableCompare*>(QApplication::activeModalWidget());
                if (t && t->btnClose->isEnabled()) {  // modal and done filling
                    seen.window = t;
                    seen.rowsWhenModal = t->grid->rowCount();
                    QTest::mouseClick(t->btnClose, Qt::LeftButton);
                } else {
                    QTimer::singleShot(5, closer);
                }
            };
            QTimer::singleShot(5, closer);
            dialogs::ScopedRecordingNotifier notes;
            CompareTable(nullptr, QStringLiteral("ORDERS.DB"), opener);
            QCOMPARE(seen.visibleWhileRunning, opener == CompareOpener::MainWindow);
            QCOMPARE(seen.modalWhileRunning, opener == CompareOpener::MainWindow);
            QCOMPARE(seen.closeRefused, opener == CompareOpener::MainWindow);
            QCOMPARE(seen.hourglassWhileRunning, opener == CompareOpener::ResultsWindow);
            QCOMPARE(seen.rowsWhenModal, 7);
            QVERIFY(seen.window.isNull());  // freed once its display ended
            QVERIFY(QApplication::overrideCursor() == nullptr);
            QVERIFY(notes.errors.isEmpty());
        }
    }
};

QTEST_MAIN(TableCompareWindowTest)
#include "table_compare_window_test.moc"
