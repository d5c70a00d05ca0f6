// The data comparison window on writer-built databases: counts, the grid with its marks, Cancel,
// Save Report…, and its opening from the table comparison window's "Compare Data" button.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "compare/datadif.h"
#include "compare/strudif.h"
#include "dialogs/notifier.h"
#include "engine/access/session.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/data_compare/pair_fixture.h"

using namespace orvanta;
using namespace orvanta::compare;
using engine::Value;

namespace {

engine::TableData Items(int count, bool sideB)
{
    engine::TableData t;
    t.definition.tableName = "ITEMS.DB";
    t.definition.fields = {{"ID", 'I'}, {"Name", 'A', 12}, {"Qty", 'S'}};
    t.definition.keyFields = 1;
    for (int id = 1; id <= count; ++id) {
        if (sideB && id == 2) continue;  // removed in B
        const int qty = sideB && id == 3 ? 30 : id % 100;
        const std::string name = id == 1 ? "<b>&amp;" : "item" + std::to_string(id);
        t.records.push_back({Value::integer(id), Value::string(name), Value::integer(qty)});
    }
    if (sideB) t.records.push_back({Value::integer(count + 1), Value::string("new"), Value::integer(0)});
    return t;
}

QString Cell(const QTableWidget& w, int row, int col)
{
    const auto* item = w.item(row, col);
    return item ? item->text() : QString();
}

}  // namespace

class DataCompareWindowTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<fixtures::PairDirs> dirs;
    std::unique_ptr<engine::Database> db1, db2;

    void connect(int count)
    {
        db1.reset();
        db2.reset();
        dirs = std::make_unique<fixtures::PairDirs>();
        engine::WriteTables(dirs->a(), {Items(count, false)});
        engine::WriteTables(dirs->b(), {Items(count, true)});
        db1 = std::make_unique<engine::Database>("DB1");
        db1->setDriverName("STANDARD");
        db1->setParams({"PATH=" + dirs->a()});
        db1->open();
        db2 = std::make_unique<engine::Database>("DB2");
        db2->setDriverName("STANDARD");
        db2->setParams({"PATH=" + dirs->b()});
        db2->open();
    }

private slots:
    void cleanup()
    {
        db1.reset();
        db2.reset();
        dirs.reset();
    }

    void countsGridAndMarks()
    {
        connect(5);
        TfmDataCompare w;
        w.TableName = QStringLiteral("ITEMS.DB");
        QVERIFY(w.RunComparison());
        QCOMPARE(w.tblName->text(), QStringLiteral("ITEMS.DB"));
        QCOMPARE(w.lblMatched->text(), QStringLiteral("Matched by primary key of A (ID)."));
        QCOMPARE(w.lblCounts->text(),
                 QStringLiteral("Only in A: 1    Only in B: 1    Changed: 1    Same: 3    Duplicate keys: 0"));
        QVERIFY(w.ProgressBar->isHidden());
        QVERIFY(!w.btnCancel->isEnabled());
        QVERIFY(w.btnSaveReport->isEnabled());
        const QTableWidget& g = *w.grdData;
        QCOMPARE(g.columnCount(), 4);
        QCOMPARE(g.horizontalHeaderItem(0)->text(), QStringLiteral("Record"));
        QCOMPARE(g.horizontalHeaderItem(2)->text(), QStringLiteral("Name"));
        QCOMPARE(g.rowCount(), 3);
        const QStringList expected[] = {
            {"only in A", "2", "item2", "2"},
            {"only in B", "6", "new", "0"},
            {"changed", "3", "item3", QStringLiteral("3 → 30")},
        };
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) QCOMPARE(Cell(g, r, c), expected[r][c]);
        // One-sided rows tinted by side; in a changed row only the changed cell is highlighted.
        QVERIFY(g.item(0, 1)->background() != g.item(1, 1)->background());
        QVERIFY(g.item(0, 1)->background().style() != Qt::NoBrush);
        QVERIFY(g.item(2, 3)->background().style() != Qt::NoBrush);
        QVERIFY(g.item(2, 3)->font().bold());
        QCOMPARE(g.item(2, 2)->background().style(), Qt::NoBrush);
    }

    void saveReportWritesEscapedHtml()
    {
        dialogs::ScopedRecordingNotifier notes;
        connect(5);
        TfmDataCompare w;
        w.TableName = QStringLiteral("ITEMS.DB");
        QVERIFY(w.RunComparison());
        const QString path = QString::fromStdString(dirs->root()) + QStringLiteral("/report.html");
        w.askReportPath = [&] { return path; };
        w.btnSaveReport->click();
        QCOMPARE(notes.notices, QStringList{QStringLiteral("Report saved to ") + path});
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(f.readAll());
        QVERIFY(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
        QVERIFY(html.contains(QStringLiteral("<h1>Data comparison: ITEMS.DB</h1>")));
        QVERIFY(html.contains(QStringLiteral("<th>Only in A</th><td>1</td>")));
        QVERIFY(html.contains(QStringLiteral("<td class=\"changed\"><span class=\"a\">3</span> / <span class=\"b\">30</span></td>")));
        QVERIFY(!html.contains(QStringLiteral(".part")));
        QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
        // Record 1 is the same on both sides, so its hostile name is not listed; a side path is.
        QVERIFY(html.contains(QString::fromStdString(dirs->a())));

        // A cancelled file dialog writes nothing; an unwritable place gives one error box.
        w.askReportPath = [] { return QString(); };
        w.btnSaveReport->click();
        w.askReportPath = [] { return QStringLiteral("/nonexistent-dir/report.html"); };
        w.btnSaveReport->click();
        QCOMPARE(notes.errors.size(), 1);
        QVERIFY(notes.errors[0].contains(QStringLiteral("/nonexistent-dir/report.html")));
        QCOMPARE(notes.notices.size(), 1);
    }

    void cancelStopsTheRun()
    {
        connect(30000);
        TfmDataCompare w;
        w.TableName = QStringLiteral("ITEMS.DB");
        w.show();
        bool sawProgress = false;
        // Pressed from inside the run, as a user's click arrives while records are read.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (w.ProgressBar->isVisible() && w.btnCancel->isEnabled()) {
                sawProgress = true;
                w.btnCancel->click();
            }
        });
        poll.start(1);
        QVERIFY(!w.RunComparison());
        poll.stop();
        QVERIFY(sawProgress);
        QCOMPARE(w.lblStatus->text(), QStringLiteral("Comparison cancelled."));
        QCOMPARE(w.grdData->rowCount(), 0);
        QVERIFY(!w.btnSaveReport->isEnabled());
    }

    void missingTableShowsTheEngineMessage()
    {
        connect(3);
        dialogs::ScopedRecordingNotifier notes;
        TfmDataCompare w;
        w.TableName = QStringLiteral("NONE.DB");
        QVERIFY(!w.RunComparison());
        QCOMPARE(notes.errors.size(), 1);
        QVERIFY(notes.errors[0].startsWith(QStringLiteral("Table does not exist: ")));
        QVERIFY(w.lblStatus->text().startsWith(QStringLiteral("Table does not exist: ")));
    }

    void compareDataButtonOpensTheWindowOnTheSameTable()
    {
        connect(5);
        TfmTableCompare tc;
        tc.TableName = QStringLiteral("ITEMS.DB");
        tc.RunComparison();
        auto* button = tc.findChild<QPushButton*>(QStringLiteral("btnCompareData"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("Compare Data"));
        QString counts, table;
        bool modal = false;
        // Looks at the window once its run has ended (it is then shown modally) and closes it.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            TfmDataCompare* w = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<TfmDataCompare*>(top); d && d->isVisible()) w = d;
            if (!w || !w->btnSaveReport->isEnabled() || QApplication::activeModalWidget() != w) return;
            modal = w->windowModality() != Qt::NonModal;
            counts = w->lblCounts->text();
            table = w->tblName->text();
            w->close();
        });
        poll.start(5);
        button->click();
        QCOMPARE(table, QStringLiteral("ITEMS.DB"));
        QCOMPARE(counts, QStringLiteral("Only in A: 1    Only in B: 1    Changed: 1    Same: 3    Duplicate keys: 0"));
        QVERIFY(modal);
        for (QWidget* top : QApplication::topLevelWidgets()) QVERIFY(!qobject_cast<TfmDataCompare*>(top));
    }
};

QTEST_MAIN(DataCompareWindowTest)
#include "data_compare_window_test.moc"
