// The table viewer driven offscreen: its pages and grids on real tables, its data page, and a
// failure while filling.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "dialogs/notifier.h"
#include "dialogs/string_grid.h"
#include "engine/access/session.h"
#include "viewer/table_data_model.h"
#include "viewer/tabstruc.h"
#include "viewer/viewer_opener.h"
#include "tests/support/samples_dir.h"

using orvanta::dialogs::CellText;
using orvanta::dialogs::ScopedRecordingNotifier;
using orvanta::viewer::TfmDbutil;

namespace {

// Copies sample files (read-only originals) into `dir`, writable.
void CopySamples(const QString& from, const QStringList& names, const QString& dir)
{
    for (const auto& n : names) {
        QString src = QString(orvanta::test::SamplesDir()) + "/" + from + "/" + n;
        QVERIFY2(QFile::exists(src), qPrintable("missing sample " + src));
        QFile::copy(src, dir + "/" + n);
        QFile(dir + "/" + n).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
}

QStringList Row(const QTableWidget& g, int row)
{
    QStringList out;
    for (int c = 0; c < g.columnCount(); ++c) out << CellText(g, c, row);
    return out;
}

}  // namespace

class TabstrucTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        CopySamples("paradox/joins",
                    {"C.DB", "C.PX", "C.VAL", "C.X02", "C.X03", "C.Y02", "C.Y03", "A.db", "A.PX", "A.VAL", "B.db",
                     "B.PX", "B.VAL", "two.db", "two.px", "two.val"},
                    dir.path());
        CopySamples("dbase/tdbf", {"DBASE4.dbf", "dbase4.dbt"}, dir.path());
        db.setDriverName("STANDARD");
        db.setParams({"PATH=" + dir.path().toStdString()});
    }

    void opensOnRefIntegrityWithPagesInOrder()
    {
        ScopedRecordingNotifier notes;
        auto* v = new TfmDbutil;
        v->DatabaseName = "DB1";
        v->TableName = "C.DB";
        v->FillViewer();
        QCOMPARE(v->windowTitle(), QString("Table "));
        QStringList pages;
        for (int i = 0; i < v->PageControl1->count(); ++i) pages << v->PageControl1->tabText(i);
        QCOMPARE(pages, QStringList({"Fields", "Indices", "Data", "Ref. Integrity", "Validity Checks"}));
        QCOMPARE(v->PageControl1->currentWidget(), v->PgRefIntegrity);
        QCOMPARE(v->lblName->text(), QString("C.DB"));
        QCOMPARE(v->lblFieldCount->text(), QString("No. of fields: 3"));
        QCOMPARE(v->lblRecCount->text(), QString("Number of Records: 3"));
        QCOMPARE(Row(*v->grdFld, 0), QStringList({"Field", "Data Type", "Size", "Required", "Primary Key"}));
        QCOMPARE(Row(*v->grdFld, 1), QStringList({"C", "Integer", "", "Yes", "Yes"}));
        QCOMPARE(v->grdFld->rowCount(), 5);
        QCOMPARE(Row(*v->grdRI, 1), QStringList({"Reference A", "Dependent", "A.db", "Cascade", "Restrict", "A", "A"}));
        QCOMPARE(v->grdVal->rowCount(), 3);  // two checks: count + 1
        QCOMPARE(Row(*v->grdVal, 1).mid(0, 3), QStringList({"0", "C", "Yes"}));
        QVERIFY(notes.errors.isEmpty());
        QVERIFY(notes.notices.isEmpty());
        QCOMPARE(v->dataModel()->rowCount(), 3);
        QCOMPARE(v->dataModel()->data(v->dataModel()->index(0, 0), Qt::DisplayRole).toString(), QString("1"));
        delete v;
    }

    void dbaseTableHasNoPrimaryKey()
    {
        auto* v = new TfmDbutil;
        v->DatabaseName = "DB1";
        v->TableName = "DBASE4.dbf";
        v->FillViewer();
        for (int r = 1; r + 1 < v->grdFld->rowCount(); ++r) QCOMPARE(CellText(*v->grdFld, 4, r), QString());
        QCOMPARE(Row(*v->grdRI, 1), QStringList(7, QString()));  // header and one empty row
        QCOMPARE(v->grdRI->rowCount(), 2);
        QCOMPARE(v->dataModel()->rowCount(), 4);
        delete v;
    }

    void failureLeavesThePartlyFilledViewerOpen()
    {
        ScopedRecordingNotifier notes;
        // A main window in front; the viewer left after the failure comes in front of it.
        QWidget mainWindow;
        mainWindow.show();
        QApplication::setActiveWindow(&mainWindow);
        QVERIFY(QTest::qWaitForWindowActive(&mainWindow));
        QVERIFY(!orvanta::viewer::ShowTable(&mainWindow, "DB1", "missing.db"));
        QCOMPARE(notes.errors.size(), 1);
        QVERIFY2(notes.errors[0].startsWith("Table does not exist: "), qPrintable(notes.errors[0]));
        TfmDbutil* open = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = qobject_cast<TfmDbutil*>(w); v && v->isVisible()) open = v;
        QVERIFY(open);
        QCOMPARE(CellText(*open->grdFld, 0, 0), QString("Field"));  // step 1 happened
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(open));
        open->Button1->click();
    }

    // A .VAL that no longer belongs to its table: the viewer shows the table without its checks and
    // tells the user once it is filled.
    void outOfDateValidityFileIsANotice()
    {
        for (const char* ext : {"db", "px", "val"}) {
            const QString to = dir.path() + "/STALE." + ext;
            QFile::remove(to);
            QVERIFY(QFile::copy(dir.path() + "/two." + ext, to));
            QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        QFile val(dir.path() + "/STALE.val");
        QVERIFY(val.open(QIODevice::ReadWrite));
        char stamp = 0;
        QVERIFY(val.getChar(&stamp));
        val.seek(0);
        val.putChar(static_cast<char>(stamp + 1));
        val.close();

        ScopedRecordingNotifier notes;
        auto* v = new TfmDbutil;
        v->DatabaseName = "DB1";
        v->TableName = "STALE.db";
        v->FillViewer();
        QCOMPARE(notes.notices,
                 QStringList({"Validity check file is out of date and was ignored: " + dir.path() + "/STALE.val"}));
        QVERIFY(notes.errors.isEmpty());
        QCOMPARE(CellText(*v->grdVal, 1, 1), QString());
        delete v;
    }

    void severalViewersEachWithTheirOwnTable()
    {
        ScopedRecordingNotifier notes;
        QVERIFY(orvanta::viewer::ShowTable(nullptr, "DB1", "A.db"));
        QVERIFY(orvanta::viewer::ShowTable(nullptr, "DB1", "B.db"));
        QStringList names;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = qobject_cast<TfmDbutil*>(w); v && v->isVisible()) names << v->lblName->text();
        names.sort();
        QCOMPARE(names, QStringList({"A.db", "B.db"}));
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = qobject_cast<TfmDbutil*>(w)) v->close();
    }

private:
    QTemporaryDir dir;
    orvanta::engine::Database db{"DB1"};
};

QTEST_MAIN(TabstrucTest)
#include "tabstruc_test.moc"
