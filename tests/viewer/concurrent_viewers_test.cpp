// Two programs on one table: the grid in this process and table_peer in another. A post names
// its record by key or by position plus the values read, so a record another program changed,
// moved or deleted is refused with a clear message (and the grid shows the table as it is now)
// instead of overwriting the wrong record; the grid notices changes made elsewhere; increments
// racing from both programs lose none.
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "dialogs/notifier.h"
#include "engine/session.h"
#include "engine/table.h"
#include "engine/table_definition.h"
#include "viewer/data_grid.h"
#include "viewer/table_data_model.h"
#include "viewer/tabstruc.h"

using namespace orvanta::engine;
using orvanta::dialogs::ScopedRecordingNotifier;
using orvanta::viewer::TableDataModel;
using orvanta::viewer::TfmDbutil;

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

QStringList Names(const QString& dir, const QString& table)
{
    Table t;
    t.setDatabaseName(dir.toStdString());
    t.setTableName(table.toStdString());
    t.open();
    QStringList out;
    const int name = t.fieldDefIndex("NAME");
    for (std::uint64_t r = 0; r < t.file().rowCount(); ++r)
        out << QString::fromStdString(ValueText(t.file().readRow(r)[static_cast<std::size_t>(name)], FieldType::String));
    return out;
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
        QCOMPARE(Names(dir->path(), table), QStringList({"Abel", "Dealy", "Lewis", "Moore"}));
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
        QCOMPARE(Names(dir->path(), table), QStringList({"Abel", "Dealy", "Lewis-Smith"}));

        // Now current, the grid's change goes through.
        QVERIFY(m->setData(m->index(0, n), "9", Qt::EditRole));
        QVERIFY(v->postRecord());
        QCOMPARE(notes.errors.size(), 2);
        QCOMPARE(Cell(m, 0, n), QString("9"));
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
