// Two programs on one table: the grid in this process and table_peer in another. A post names
// its record by key or by position plus the values read, so a record another program changed,
// moved or deleted is refused with a clear message (and the grid shows the table as it is now)
// instead of overwriting the wrong record; the grid notices changes made elsewhere; increments
// racing from both programs lose none.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "dialogs/notifier.h"
#include "engine/access/session.h"
#include "engine/access/table.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "viewer/data_grid.h"
#include "viewer/table_data_model.h"
#include "viewer/tabstruc.h"
#include "tests/support/temp_dir.h"

using namespace orvanta::engine;
using orvanta::dialogs::ScopedRecordingNotifier;
using orvanta::viewer::TableDataModel;
using orvanta::viewer::TfmDbutil;
using orvanta::test::DirectoryBytes;

namespace {

const QString kChanged = "The record was changed by another user. The table has been refreshed.";

// CUSTOMER.DB keyed on NO; VISITS.DBF without a key (rows by position); both with a counter.
void WriteFixtures(const QString& dir)
{
    const char* names[] = {"Abel", "Baker", "Dealy", "Lewis", "Moore"};
    TableData keyed;
    keyed.definition.format = TableFormat::Paradox7;
    keyed.definition.tableName = "CUSTOMER.DB";
    keyed.definition.fields = {{"NO", 'I', 4, 0}, {"NAME", 'A', 20, 0}, {"N", 'I', 4, 0}};
    keyed.definition.keyFields = 1;
    TableData plain;
    plain.definition.format = TableFormat::DBase4;
    plain.definition.tableName = "VISITS.DBF";
    plain.definition.fields = {{"NAME", 'C', 20, 0}, {"N", 'N', 8, 0}};
    for (int i = 0; i < 5; ++i) {
        keyed.records.push_back({Value::integer((i + 1) * 10), Value::string(names[i]), Value::integer(0)});
        plain.records.push_back({Value::string(names[i]), Value::decimal("0")});
    }
    WriteTables(dir.toStdString(), {keyed, plain});
}

// The text of one field of every record, as our engine reads it.
QStringList Values(const QString& dir, const QString& table, const char* field)
{
    Table t;
    t.setDatabaseName(dir.toStdString());
    t.setTableName(table.toStdString());
    t.open();
    QStringList out;
    const auto f = static_cast<std::size_t>(t.fieldDefIndex(field));
    for (std::uint64_t r = 0; r < t.file().rowCount(); ++r)
        out << QString::fromStdString(ValueText(t.file().readRow(r)[f], t.fieldDefs()[f].type));
    return out;
}

bool HaveDbfread() { return QProcess::execute("/usr/bin/python3", {"-c", "import dbfread"}) == 0; }

// A numeric field of every record through dbfread, an independent reader.
QStringList DbfreadColumn(const QString& path, const char* field)
{
    QProcess p;
    p.start("/usr/bin/python3", {"-c",
                                 "import sys, dbfread\n"
                                 "for r in dbfread.DBF(sys.argv[1]): print(int(r[sys.argv[2]]))\n",
                                 path, field});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

class ConcurrentViewersTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir* dir = nullptr;
    Database* db = nullptr;

    QString Peer(const QStringList& args)
    {
        QProcess p;
        p.start(TABLE_PEER_PATH, QStringList{dir->path()} + args);
        if (!p.waitForFinished(60000)) return "timeout";
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
    }
    TfmDbutil* Open(const QString& table)
    {
        auto* v = new TfmDbutil;
        v->DatabaseName = "DB1";
        v->TableName = table;
        v->show();
        v->FillViewer();
        v->PageControl1->setCurrentWidget(v->TabSheet3);
        v->changeTimer.stop();  // the tests say when the grid looks
        return v;
    }
    static int Column(TableDataModel* m, const QString& name)
    {
        for (int c = 0; c < m->columnCount(); ++c)
            if (m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == name) return c;
        return -1;
    }
    static QString Cell(TableDataModel* m, int row, int column)
    {
        return m->data(m->index(row, column), Qt::DisplayRole).toString();
    }

private slots:
    void init()
    {
        dir = new QTemporaryDir;
        QVERIFY(dir->isValid());
        WriteFixtures(dir->path());
        db = new Database("DB1");
        db->setDriverName("STANDARD");
        db->setParams({"PATH=" + dir->path().toStdString()});
    }
    void cleanup()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TfmDbutil*>(w)) delete w;
        delete db;
        delete dir;
    }

    // The other program deletes the record before "Dealy" while the grid still shows it. The
    // grid's edit of "Dealy" must not land on the record that moved into its place: a keyed
    // table finds Dealy by its key and changes it; a table without a key names the record by
    // its position and the values read, and refuses. Then "Lewis" changes under an edit of
    // "Lewis", and a record deleted elsewhere is deleted again.
    void aChangedRecordIsRefusedNotOverwritten_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<bool>("keyed");
        QTest::newRow("keyed Paradox") << "CUSTOMER.DB" << true;
        QTest::newRow("dBASE by position") << "VISITS.DBF" << false;
    }
    void aChangedRecordIsRefusedNotOverwritten()
    {
        QFETCH(QString, table);
        QFETCH(bool, keyed);
        ScopedRecordingNotifier notes;
        TfmDbutil* v = Open(table);
        TableDataModel* m = v->dataModel();
        const int name = Column(m, "NAME"), n = Column(m, "N");
        QCOMPARE(Cell(m, 2, name), QString("Dealy"));

        QCOMPARE(Peer({table, "delete", "1"}), QString("ok 0"));  // Baker goes
        QVERIFY(m->setData(m->index(2, n), "7", Qt::EditRole));      // the grid still shows Dealy at 2
        QCOMPARE(v->postRecord(), keyed);
        QCOMPARE(m->editRow(), -1);
        QCOMPARE(m->rowCount(), 4);  // either way the table as it is now
        QCOMPARE(v->lblRecCount->text(), QString("Number of Records: 4"));
        QCOMPARE(Values(dir->path(), table, "NAME"), QStringList({"Abel", "Dealy", "Lewis", "Moore"}));
        if (keyed) {
            QVERIFY(notes.errors.isEmpty());
            QCOMPARE(Cell(m, 1, name), QString("Dealy"));
            QCOMPARE(Cell(m, 1, n), QString("7"));
            QCOMPARE(Cell(m, 2, n), QString("0"));
            QCOMPARE(v->DBGrid1->currentIndex().row(), 1);  // the cursor stays on Dealy
        } else {
            QCOMPARE(notes.errors, QStringList({kChanged}));
            QCOMPARE(Cell(m, 1, n), QString("0"));
            QCOMPARE(Cell(m, 2, n), QString("0"));
        }
        notes.errors.clear();

        // Lewis changed by the other program while the grid edits Lewis.
        QCOMPARE(Cell(m, 2, name), QString("Lewis"));
        QVERIFY(m->setData(m->index(2, n), "5", Qt::EditRole));
        QCOMPARE(Peer({table, "set", "2", "NAME", "Lewis-Smith"}), QString("ok 0"));
        QVERIFY(!v->postRecord());
        QCOMPARE(notes.errors, QStringList({kChanged}));
        QCOMPARE(Cell(m, 2, name), QString("Lewis-Smith"));
        QCOMPARE(Cell(m, 2, n), QString("0"));

        // A delete of a record someone else deleted first puts nothing back and deletes nothing else.
        QCOMPARE(Peer({table, "delete", "3"}), QString("ok 0"));  // Moore goes
        QVERIFY(!m->deleteRecord(3));
        QCOMPARE(notes.errors.size(), 2);
        QCOMPARE(notes.errors[1], kChanged);
        QCOMPARE(Values(dir->path(), table, "NAME"), QStringList({"Abel", "Dealy", "Lewis-Smith"}));

        // Now current, the grid's change goes through.
        QVERIFY(m->setData(m->index(0, n), "9", Qt::EditRole));
        QVERIFY(v->postRecord());
        QCOMPARE(notes.errors.size(), 2);
        QCOMPARE(Cell(m, 0, n), QString("9"));
    }

    // The other program deletes a record while the grid holds an unposted edit: the refresh
    // keeps the edit with its own record (found by key, or by its values where the table has no
    // key) and the post lands there. When the record in edit is the one deleted, the edit is
    // refused as its post would be, and nothing is written.
    void anEditStaysWithItsRecordWhenOthersDelete_data()
    {
        QTest::addColumn<QString>("table");
        QTest::newRow("keyed Paradox") << "CUSTOMER.DB";
        QTest::newRow("dBASE by position") << "VISITS.DBF";
    }
    void anEditStaysWithItsRecordWhenOthersDelete()
    {
        QFETCH(QString, table);
        ScopedRecordingNotifier notes;
        TfmDbutil* v = Open(table);
        TableDataModel* m = v->dataModel();
        const int name = Column(m, "NAME"), n = Column(m, "N");
        QVERIFY(m->setData(m->index(2, n), "7", Qt::EditRole));  // Dealy, not posted
        QCOMPARE(Peer({table, "delete", "1"}), QString("ok 0"));  // Baker goes
        v->checkForChanges();
        QCOMPARE(m->rowCount(), 4);
        QCOMPARE(m->editRow(), 1);
        QCOMPARE(Cell(m, 1, name), QString("Dealy"));
        QCOMPARE(Cell(m, 1, n), QString("7"));
        QCOMPARE(Cell(m, 2, name), QString("Lewis"));
        QCOMPARE(Cell(m, 2, n), QString("0"));
        QCOMPARE(m->headerData(1, Qt::Vertical, Qt::DisplayRole).toString(), QString("✎"));
        QVERIFY(v->postRecord());
        QVERIFY2(notes.errors.isEmpty(), qPrintable(notes.errors.join("; ")));
        QCOMPARE(Values(dir->path(), table, "N"), QStringList({"0", "7", "0", "0"}));
        QCOMPARE(Values(dir->path(), table, "NAME"), QStringList({"Abel", "Dealy", "Lewis", "Moore"}));

        // The record in edit itself is deleted.
        QVERIFY(m->setData(m->index(2, n), "5", Qt::EditRole));  // Lewis
        QCOMPARE(Peer({table, "delete", "2"}), QString("ok 0"));
        const auto after = DirectoryBytes(dir->path().toStdString());
        v->checkForChanges();
        QCOMPARE(notes.errors, QStringList({kChanged}));
        QCOMPARE(m->editRow(), -1);
        QCOMPARE(m->rowCount(), 3);
        QCOMPARE(Cell(m, 2, name), QString("Moore"));
        QCOMPARE(Cell(m, 2, n), QString("0"));
        QVERIFY(v->postRecord());
        QCOMPARE(DirectoryBytes(dir->path().toStdString()), after);
        if (table.endsWith(".DBF") && HaveDbfread())
            QCOMPARE(DbfreadColumn(dir->path() + "/" + table, "N"), QStringList({"0", "7", "0"}));
    }

    // Another program replaces the table with one of another structure while a viewer shows it
    // (a copy over it, a restore): the viewer reads it again whole, structure pages too, and says
    // so; a value is then checked against the field it is typed into now; an unposted edit made
    // under the old structure is refused as a record changed by another user, and nothing is
    // written, whether the refresh or the post meets the new structure first.
    void aTableReplacedUnderTheViewerIsReadAgainWhole_data()
    {
        QTest::addColumn<QStringList>("copied");
        QTest::addColumn<bool>("refreshFirst");
        QTest::newRow("whole table, seen by the refresh") << QStringList({"DB", "PX"}) << true;
        QTest::newRow("whole table, met by the post") << QStringList({"DB", "PX"}) << false;
        QTest::newRow("only its .DB, seen by the refresh") << QStringList({"DB"}) << true;
    }
    void aTableReplacedUnderTheViewerIsReadAgainWhole()
    {
        QFETCH(QStringList, copied);
        QFETCH(bool, refreshFirst);
        QTemporaryDir other;
        TableData orders;
        orders.definition.format = TableFormat::Paradox7;
        orders.definition.tableName = "CUSTOMER.DB";
        orders.definition.fields = {{"ONO", 'I', 4, 0}, {"SALEDATE", 'D', 0, 0}, {"CUSTNO", 'I', 4, 0}, {"TOTAL", '$', 0, 0}};
        orders.definition.keyFields = 1;
        orders.records = {{Value::integer(1001), Value::date(738000), Value::integer(10), Value::dbl(12.5)}};
        WriteTables(other.path().toStdString(), {orders});

        ScopedRecordingNotifier notes;
        TfmDbutil* v = Open("CUSTOMER.DB");
        TableDataModel* m = v->dataModel();
        QVERIFY(m->setData(m->index(0, Column(m, "N")), "3", Qt::EditRole));  // not posted
        // Copied over in place, as cp does.
        for (const QString& ext : copied) {
            QFile from(other.path() + "/CUSTOMER." + ext), to(dir->path() + "/CUSTOMER." + ext);
            QVERIFY(from.open(QIODevice::ReadOnly) && to.open(QIODevice::WriteOnly | QIODevice::Truncate));
            to.write(from.readAll());
        }
        const auto replaced = DirectoryBytes(dir->path().toStdString());
        if (refreshFirst) v->checkForChanges();
        else QVERIFY(!v->postRecord());
        QCoreApplication::processEvents();  // the viewer's reload is queued behind the refresh
        m = v->dataModel();
        QCOMPARE(notes.errors, QStringList({kChanged}));
        QCOMPARE(notes.notices,
                 QStringList({"The structure of CUSTOMER.DB was changed by another program. The viewer shows the "
                              "table as it is now."}));
        QCOMPARE(m->editRow(), -1);
        QStringList titles;
        for (int c = 0; c < m->columnCount(); ++c) titles << m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        QCOMPARE(titles, QStringList({"ONO", "SALEDATE", "CUSTNO", "TOTAL"}));
        QCOMPARE(v->grdFld->item(2, 0)->text(), QString("SALEDATE"));
        QCOMPARE(v->grdFld->item(2, 1)->text(), QString("Date"));
        QCOMPARE(v->lblFieldCount->text(), QString("No. of fields: 4"));
        QCOMPARE(v->lblRecCount->text(), QString("Number of Records: 1"));
        QCOMPARE(Cell(m, 0, 0), QString("1001"));
        if (m->readOnlyReason().isEmpty()) {
            QVERIFY(!m->setData(m->index(0, 1), "hello", Qt::EditRole));
            QCOMPARE(notes.errors.last(), QString("'hello' is not a valid date (YYYY-MM-DD)"));
        }
        QVERIFY(v->postRecord());
        QCOMPARE(DirectoryBytes(dir->path().toStdString()), replaced);
    }

    // A grid notices a table changed by another program and shows it as it is.
    void theGridNoticesChangesMadeElsewhere()
    {
        ScopedRecordingNotifier notes;
        TfmDbutil* v = Open("CUSTOMER.DB");
        TableDataModel* m = v->dataModel();
        const int name = Column(m, "NAME");
        QCOMPARE(Cell(m, 0, name), QString("Abel"));
        v->checkForChanges();
        QCOMPARE(Cell(m, 0, name), QString("Abel"));
        QCOMPARE(Peer({"CUSTOMER.DB", "set", "0", "NAME", "Adams"}), QString("ok 0"));
        QCOMPARE(Peer({"CUSTOMER.DB", "delete", "4"}), QString("ok 0"));
        v->checkForChanges();
        QCOMPARE(Cell(m, 0, name), QString("Adams"));
        QCOMPARE(m->rowCount(), 4);
        QCOMPARE(v->lblRecCount->text(), QString("Number of Records: 4"));
        // The timer looks by itself.
        QCOMPARE(Peer({"CUSTOMER.DB", "set", "0", "NAME", "Avery"}), QString("ok 0"));
        v->changeTimer.setInterval(50);
        v->changeTimer.start();
        QTRY_COMPARE(Cell(m, 0, name), QString("Avery"));
        QVERIFY(notes.errors.isEmpty());
    }

    // The grid and another program add one to the same field, each many times, at once: no
    // increment is lost, whoever wins each time.
    void racingIncrementsLoseNone()
    {
        ScopedRecordingNotifier notes;
        TfmDbutil* v = Open("CUSTOMER.DB");
        TableDataModel* m = v->dataModel();
        const int n = Column(m, "N");
        const int times = 30;
        QProcess peer;
        peer.start(TABLE_PEER_PATH, {dir->path(), "CUSTOMER.DB", "increment", "2", "N", QString::number(times)});
        QVERIFY(peer.waitForStarted());
        int done = 0, refused = 0;
        while (done < times) {
            const int before = Cell(m, 2, n).toInt();
            QVERIFY(m->setData(m->index(2, n), QString::number(before + 1), Qt::EditRole));
            if (v->postRecord()) {
                ++done;
            } else {
                QCOMPARE(notes.errors.last(), kChanged);
                ++refused;
            }
        }
        QVERIFY(peer.waitForFinished(120000));
        const QString out = QString::fromUtf8(peer.readAllStandardOutput()).trimmed();
        QVERIFY2(out.startsWith("ok ") && peer.exitCode() == 0, qPrintable(out + QString::fromUtf8(peer.readAllStandardError())));
        v->checkForChanges();
        QCOMPARE(Cell(m, 2, n), QString::number(2 * times));
        qInfo("grid refused %d times, the other program %s times", refused, qPrintable(out.mid(3)));
    }
};

QTEST_MAIN(ConcurrentViewersTest)
#include "concurrent_viewers_test.moc"
