// The Data page driven offscreen as a user drives a data-aware grid: rows posted whole, Escape,
// appended rows, refusals, memos of any length through their editor window (read back by
// independent readers), viewing that writes nothing, sorting, finding, copying, and the files
// closed with the viewer.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <unistd.h>

#include <functional>

#include "dialogs/notifier.h"
#include "engine/access/session.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "viewer/data_grid.h"
#include "viewer/memo_editor.h"
#include "viewer/table_data_model.h"
#include "viewer/tabstruc.h"
#include "tests/support/samples_dir.h"

#ifdef ORVANTA_HAVE_PXLIB
#include <cstdio>
#include <cstring>
extern "C" {  // paradox.h has no C++ guard
#include <paradox.h>
// Exported by libpx but not declared in its header: attaching a .MB without the block-list scan
// that crashes Debian's 0.6.8.
pxstream_t* px_stream_new_file(pxdoc_t* pxdoc, int mode, int close, FILE* fp);
mbhead_t* get_mb_head(pxblob_t* pxblob, pxstream_t* pxs);
size_t px_mb_read(pxblob_t* p, pxstream_t* stream, size_t len, void* buffer);
int px_mb_seek(pxblob_t* p, pxstream_t* stream, long offset, int whence);
long px_mb_tell(pxblob_t* p, pxstream_t* stream);
}
#endif

using namespace orvanta::engine;
using orvanta::dialogs::ScopedRecordingNotifier;
using orvanta::viewer::DataGrid;
using orvanta::viewer::MemoEditor;
using orvanta::viewer::TableDataModel;
using orvanta::viewer::TfmDbutil;

namespace {

QMap<QString, QByteArray> Snapshot(const QString& dir)
{
    QMap<QString, QByteArray> out;
    for (const QString& n : QDir(dir).entryList(QDir::Files)) {
        QFile f(dir + "/" + n);
        f.open(QIODevice::ReadOnly);
        out[n] = f.readAll();
    }
    return out;
}

void CopySamples(const QString& from, const QStringList& names, const QString& dir)
{
    for (const auto& n : names) {
        QString src = QString(orvanta::test::SamplesDir()) + "/" + from + "/" + n;
        QVERIFY2(QFile::copy(src, dir + "/" + n), qPrintable("cannot copy " + src));
        QFile(dir + "/" + n).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
}

Value Money(double v) { return Value::dbl(v); }

// PEOPLE.DB: keyed on ID, NAME required, AMOUNT between 0 and 100000 with default 5, a memo.
// ITEMS.DBF: a dBASE IV table with a memo. TALLY.DB: no key, an autoincrement number.
void WriteFixtures(const QString& dir)
{
    TableData people;
    people.definition.format = TableFormat::Paradox7;
    people.definition.tableName = "PEOPLE.DB";
    people.definition.fields = {{"ID", 'I', 4, 0}, {"NAME", 'A', 20, 0}, {"AMOUNT", '$', 8, 0}, {"NOTES", 'M', 20, 0}};
    people.definition.keyFields = 1;
    CheckSpec name;
    name.field = "NAME";
    name.required = true;
    CheckSpec amount;
    amount.field = "AMOUNT";
    amount.minimum = Money(0);
    amount.maximum = Money(100000);
    amount.defaultValue = Money(5);
    people.definition.checks = {name, amount};
    people.records = {
        {Value::integer(10), Value::string("Ten"), Money(134.85000000000002), Value::string("line1\r\nline2")},
        {Value::integer(20), Value::string("Twenty"), Money(1.5), Value::null()},
        {Value::integer(30), Value::string("Thirty"), Money(0), Value::null()},
    };

    TableData items;
    items.definition.format = TableFormat::DBase4;
    items.definition.tableName = "ITEMS.DBF";
    items.definition.fields = {{"ITEM", 'C', 10, 0}, {"QTY", 'N', 5, 0}, {"NOTES", 'M', 10, 0}};
    items.records = {
        {Value::string("bolt"), Value::decimal("3"), Value::string("first\r\nmemo")},
        {Value::string("nut"), Value::decimal("7"), Value::null()},
    };

    TableData tally;
    tally.definition.format = TableFormat::Paradox7;
    tally.definition.tableName = "TALLY.DB";
    tally.definition.fields = {{"N", '+', 4, 0}, {"WHAT", 'A', 10, 0}};
    tally.records = {{Value::null(), Value::string("a")}, {Value::null(), Value::string("b")}};

    // CUST.DB is the master of ORD.DB (ORD.CUST -> CUST.NO).
    TableData cust, ord;
    cust.definition.format = ord.definition.format = TableFormat::Paradox7;
    cust.definition.tableName = "CUST.DB";
    cust.definition.fields = {{"NO", 'I', 4, 0}, {"NAME", 'A', 10, 0}};
    cust.definition.keyFields = 1;
    ord.definition.tableName = "ORD.DB";
    ord.definition.fields = {{"ONO", 'I', 4, 0}, {"CUST", 'I', 4, 0}};
    ord.definition.keyFields = 1;
    RefIntSpec link;
    link.name = "CustOrd";
    link.masterTable = "CUST.DB";
    link.childFields = {"CUST"};
    ord.definition.refInts = {link};
    cust.records = {{Value::integer(1), Value::string("Abel")}};
    ord.records = {{Value::integer(100), Value::integer(1)}};
    WriteTables(dir.toStdString(), {people, items, tally, cust, ord});
}

// A memo of `length` characters with line breaks, tabs and a character outside ASCII.
QString LongMemo(int length)
{
    QString s;
    s.reserve(length);
    int line = 0;
    while (s.size() < length) {
        QString l = QString("line %1\twith a tab and é ").arg(line++);
        s += l;
        s += '\n';
    }
    s.truncate(length - 3);
    s += "end";
    return s;
}

#ifdef ORVANTA_HAVE_PXLIB
// pxlib's text of field `field` of every record (BLObs as their bytes).
QList<QByteArray> PxlibColumn(const QString& db, const QString& mb, int field)
{
    QList<QByteArray> out;
    pxdoc_t* d = PX_new();
    if (PX_open_file(d, db.toLocal8Bit().constData()) != 0) {
        PX_delete(d);
        return out;
    }
    FILE* mbFile = nullptr;
    if (!mb.isEmpty()) {
        mbFile = std::fopen(mb.toLocal8Bit().constData(), "rb");
        pxblob_t* blob = PX_new_blob(d);
        blob->mb_stream = px_stream_new_file(d, pxfFileRead, 0, mbFile);
        blob->read = px_mb_read;
        blob->seek = px_mb_seek;
        blob->tell = px_mb_tell;
        QByteArray name = mb.toLocal8Bit();
        blob->mb_name = static_cast<char*>(d->malloc(d, static_cast<size_t>(name.size()) + 1, "memo file name"));
        std::memcpy(blob->mb_name, name.constData(), static_cast<size_t>(name.size()) + 1);
        blob->mb_head = get_mb_head(blob, blob->mb_stream);
    }
    std::vector<char> buf(static_cast<std::size_t>(PX_get_recordsize(d)));
    for (int r = 0; r < PX_get_num_records(d); ++r) {
        if (!PX_get_record(d, r, buf.data())) continue;
        char* p = buf.data();
        for (int i = 0; i < field; ++i) p += PX_get_field(d, i)->px_flen;
        pxfield_t* f = PX_get_field(d, field);
        char* s = nullptr;
        long l = 0;
        int mod = 0, size = 0;
        QByteArray v;
        if (f->px_ftype == pxfLong || f->px_ftype == pxfAutoInc) {
            if (PX_get_data_long(d, p, f->px_flen, &l) > 0) v = QByteArray::number(static_cast<qlonglong>(l));
        } else if (f->px_ftype == pxfAlpha) {
            if (PX_get_data_alpha(d, p, f->px_flen, &s) > 0 && s) v = s;
        } else if (PX_get_data_blob(d, p, f->px_flen, &mod, &size, &s) > 0 && s) {
            v = QByteArray(s, size);
        }
        if (s) d->free(d, s);
        out << v;
    }
    PX_close(d);
    PX_delete(d);
    if (mbFile) std::fclose(mbFile);
    return out;
}
#endif

}  // namespace

class DataGridTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir* dir = nullptr;
    Database* db = nullptr;

    // A viewer on `table` of the fixture directory, shown on its Data page.
    TfmDbutil* Open(const QString& table)
    {
        auto* v = new TfmDbutil;
        v->DatabaseName = "DB1";
        v->TableName = table;
        v->show();
        v->FillViewer();
        v->PageControl1->setCurrentWidget(v->TabSheet3);
        v->DBGrid1->setFocus();
        v->changeTimer.stop();  // the tests look for changes themselves
        return v;
    }
    static QString Cell(TfmDbutil* v, int row, int column)
    {
        return v->dataModel()->data(v->dataModel()->index(row, column), Qt::DisplayRole).toString();
    }
    static int Column(TfmDbutil* v, const QString& name)
    {
        for (int c = 0; c < v->dataModel()->columnCount(); ++c)
            if (v->dataModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == name) return c;
        return -1;
    }
    // Types `text` into a cell through its editor, then either presses Enter in it (which posts
    // the row) or clicks another cell of the same row (the row stays in edit).
    static void Type(TfmDbutil* v, int row, int column, const QString& text, bool enter = false)
    {
        QModelIndex at = v->dataModel()->index(row, column);
        v->DBGrid1->setCurrentIndex(at);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::keyClick(v->DBGrid1, Qt::Key_F2);
        QLineEdit* editor = nullptr;
        for (auto* e : v->DBGrid1->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible()) editor = e;
        QVERIFY2(editor, "no cell editor opened");
        editor->selectAll();
        editor->setText(text);
        if (enter) QTest::keyClick(editor, Qt::Key_Return);
        else v->DBGrid1->setCurrentIndex(v->dataModel()->index(row, column == 0 ? 1 : 0));
        QApplication::processEvents();
    }
    // The open cell editor, if any.
    static QLineEdit* Editor(TfmDbutil* v)
    {
        for (auto* e : v->DBGrid1->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible()) return e;
        return nullptr;
    }
    // Types `text` into the current cell key by key, as a user does: into the cell's editor when
    // one is open (Tab opens the next cell's), else the first key opens it. The editor stays open.
    static void Keys(TfmDbutil* v, const QString& text)
    {
        QLineEdit* editor = Editor(v);
        if (!editor) {
            QTest::keyClicks(v->DBGrid1, text.left(1));
            editor = Editor(v);
            QVERIFY2(editor, "typing opened no cell editor");
            QTest::keyClicks(editor, text.mid(1));
        } else {
            QTest::keyClicks(editor, text);
        }
    }
    // Escape where the keyboard is: in the open cell editor, else in the grid.
    static void Escape(TfmDbutil* v)
    {
        if (QLineEdit* editor = Editor(v)) QTest::keyClick(editor, Qt::Key_Escape);
        else QTest::keyClick(v->DBGrid1, Qt::Key_Escape);
    }
    // Where the record indicator points and which rows are highlighted.
    static QStringList Indicators(TfmDbutil* v)
    {
        QStringList out;
        for (int r = 0; r < v->dataModel()->rowCount(); ++r)
            out << v->dataModel()->headerData(r, Qt::Vertical, Qt::DisplayRole).toString();
        return out;
    }
    static QSet<int> HighlightedRows(TfmDbutil* v)
    {
        QSet<int> rows;
        for (const QModelIndex& i : v->DBGrid1->selectionModel()->selectedIndexes()) rows << i.row();
        return rows;
    }
    // Opens the memo editor of a cell with F2 and lets `act` work on it.
    static void WithMemoEditor(TfmDbutil* v, int row, int column, const std::function<void(MemoEditor*)>& act)
    {
        v->DBGrid1->setCurrentIndex(v->dataModel()->index(row, column));
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<MemoEditor*>(QApplication::activeModalWidget());
            if (!dlg) return;
            seen = true;
            act(dlg);
            if (dlg->isVisible()) dlg->reject();
        });
        QTest::keyClick(v->DBGrid1, Qt::Key_F2);
        QVERIFY2(seen, "the memo editor did not open");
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

    // Appending into a keyed table with a required field: the new row lives in the grid until it
    // is posted, checks run at post, the cursor follows the record to where its key puts it.
    void appendedRowsLiveInTheGridUntilPosted()
    {
        ScopedRecordingNotifier notes;
        TfmDbutil* v = Open("PEOPLE.DB");
        TableDataModel* m = v->dataModel();
        const auto before = Snapshot(dir->path());
        const int id = Column(v, "ID"), name = Column(v, "NAME"), amount = Column(v, "AMOUNT");

        QTest::keyClick(v->DBGrid1, Qt::Key_Insert);
        QVERIFY(m->appending());
        QCOMPARE(m->rowCount(), 4);
        QCOMPARE(v->DBGrid1->currentIndex().row(), 3);
        QCOMPARE(Cell(v, 3, amount), QString("5.00"));  // the check's default
        QCOMPARE(Cell(v, 3, name), QString());
        QCOMPARE(Snapshot(dir->path()), before);       // nothing reaches the file yet

        // Checks run at post; a refused post keeps the row in edit and writes nothing.
        QTest::keyClick(v->DBGrid1, Qt::Key_Return);
        QCOMPARE(notes.errors, QStringList({"Field 'NAME' requires a value."}));
        QVERIFY(m->appending());
        Type(v, 3, id, "15");
        Type(v, 3, name, "   ");  // blanks only are no value
        QTest::keyClick(v->DBGrid1, Qt::Key_Return);
        QCOMPARE(notes.errors.size(), 2);
        QCOMPARE(notes.errors[1], QString("Field 'NAME' requires a value."));
        QCOMPARE(Snapshot(dir->path()), before);

        Type(v, 3, name, "Fifteen", true);  // Enter in the cell posts the row
        QCOMPARE(notes.errors.size(), 2);
        QVERIFY(!m->appending());
        QCOMPARE(m->rowCount(), 4);
        QCOMPARE(v->DBGrid1->currentIndex().row(), 1);  // sorted in between 10 and 20
        QCOMPARE(Cell(v, 1, id), QString("15"));
        QCOMPARE(v->lblRecCount->text(), QString("Number of Records: 4"));

        // A second append into the keyed table, posted by leaving the row.
        v->appendRecord();
        Type(v, 4, id, "5");
        Type(v, 4, name, "Five");
        v->DBGrid1->setCurrentIndex(m->index(2, name));  // the user clicks the record 20
        QCOMPARE(notes.errors.size(), 2);
        QCOMPARE(Cell(v, v->DBGrid1->currentIndex().row(), id), QString("20"));  // followed
        QCOMPARE(Cell(v, 0, id), QString("5"));
        QCOMPARE(v->lblRecCount->text(), QString("Number of Records: 5"));

        // A key already there is refused at post; Escape then drops the row.
        auto posted = Snapshot(dir->path());
        v->appendRecord();
        Type(v, 5, id, "5");
        Type(v, 5, name, "Again");
        QTest::keyClick(v->DBGrid1, Qt::Key_Return);
        QCOMPARE(notes.errors.size(), 3);
        QVERIFY2(notes.errors[2].startsWith("Key violation"), qPrintable(notes.errors[2]));
        QVERIFY(m->appending());
        QTest::keyClick(v->DBGrid1, Qt::Key_Escape);
        QVERIFY(!m->appending());
        QCOMPARE(m->rowCount(), 5);
        QCOMPARE(Snapshot(dir->path()), posted);

        // An appended row the user never touched is dropped when left.
        v->appendRecord();
        QTest::keyClick(v->DBGrid1, Qt::Key_Up);
        QCOMPARE(m->rowCount(), 5);
        QCOMPARE(Snapshot(dir->path()), posted);

#ifdef ORVANTA_HAVE_PXLIB
        QCOMPARE(PxlibColumn(dir->path() + "/PEOPLE.DB", {}, 0), QList<QByteArray>({"5", "10", "15", "20", "30"}));
        QCOMPARE(PxlibColumn(dir->path() + "/PEOPLE.DB", {}, 1),
                 QList<QByteArray>({"Five", "Ten", "Fifteen", "Twenty", "Thirty"}));
#endif
    }

    // A new row given up with Escape or the menu's Cancel never reaches the file, whatever was
    // typed into it and however its last cell was left: every byte stays, and an independent
    // reader finds the records that were there.
    void cancelledNewRowsNeverReachTheFile()
    {
        struct Case {
            const char* name;
            const char* table;
            QStringList typed;  // into the new row's cells from its first editable one, each left with Tab
            bool menuCancel;    // Cancel in the grid's context menu instead of Escape
        };
        const Case cases[] = {
            {"keyed Paradox, Escape", "PEOPLE.DB", {"5", "Five"}, false},
            {"keyed Paradox, Cancel", "PEOPLE.DB", {"5", "Five", "7"}, true},
            {"keyed Paradox, a required field left blank", "PEOPLE.DB", {"5"}, false},
            {"dBASE with a memo, Escape", "ITEMS.DBF", {"washer", "9"}, false},
            {"dBASE with a memo, Cancel", "ITEMS.DBF", {"washer"}, true},
        };
        for (const Case& c : cases) {
            ScopedRecordingNotifier notes;
            const auto before = Snapshot(dir->path());
            TfmDbutil* v = Open(c.table);
            TableDataModel* m = v->dataModel();
            const int rows = m->rowCount();
            QTest::keyClick(v->DBGrid1, Qt::Key_End, Qt::ControlModifier);
            QTest::keyClick(v->DBGrid1, Qt::Key_Insert);
            QVERIFY2(m->appending(), c.name);
            for (const QString& text : c.typed) {
                Keys(v, text);
                QTest::keyClick(Editor(v), Qt::Key_Tab);
            }
            QVERIFY2(m->modified(), c.name);
            if (c.menuCancel) v->cancelRecord();
            else Escape(v);  // in the next cell's editor, which Tab opened untouched
            QVERIFY2(!m->appending(), c.name);
            QCOMPARE(m->rowCount(), rows);
            QVERIFY2(notes.errors.isEmpty(), qPrintable(QString(c.name) + ": " + notes.errors.join("; ")));
            QCOMPARE(v->lblRecCount->text(), "Number of Records: " + QString::number(rows));
            v->close();
            delete v;
            QVERIFY2(Snapshot(dir->path()) == before, c.name);
        }
#ifdef ORVANTA_HAVE_PXLIB
        QCOMPARE(PxlibColumn(dir->path() + "/PEOPLE.DB", {}, 0), QList<QByteArray>({"10", "20", "30"}));
#endif
    }

    // Escape as users of data-aware grids know it: in an open cell editor it gives up what was
    // typed into that cell only; a second one gives up the row's other unposted edits.
    void firstEscapeRevertsTheCellSecondTheRow()
    {
        ScopedRecordingNotifier notes;
        const auto before = Snapshot(dir->path());
        TfmDbutil* v = Open("PEOPLE.DB");
        TableDataModel* m = v->dataModel();
        const int id = Column(v, "ID"), name = Column(v, "NAME"), amount = Column(v, "AMOUNT");

        // A record of the table.
        v->DBGrid1->setCurrentIndex(m->index(1, name));
        Keys(v, "Zwanzig");
        QTest::keyClick(Editor(v), Qt::Key_Tab);
        QCOMPARE(v->DBGrid1->currentIndex(), m->index(1, amount));
        Keys(v, "77");
        Escape(v);
        QVERIFY(!Editor(v));
        QCOMPARE(m->editRow(), 1);
        QCOMPARE(Cell(v, 1, amount), QString("1.50"));
        QCOMPARE(Cell(v, 1, name), QString("Zwanzig"));
        Escape(v);
        QCOMPARE(m->editRow(), -1);
        QCOMPARE(Cell(v, 1, name), QString("Twenty"));

        // A new row: the first Escape leaves it in the grid with what its other cells hold.
        QTest::keyClick(v->DBGrid1, Qt::Key_Insert);
        QCOMPARE(v->DBGrid1->currentIndex(), m->index(3, id));
        Keys(v, "40");
        QTest::keyClick(Editor(v), Qt::Key_Tab);
        Keys(v, "Forty");
        Escape(v);
        QVERIFY(m->appending());
        QCOMPARE(Cell(v, 3, id), QString("40"));
        QCOMPARE(Cell(v, 3, name), QString());
        Escape(v);
        QVERIFY(!m->appending());
        QCOMPARE(m->rowCount(), 3);
        QVERIFY2(notes.errors.isEmpty(), qPrintable(notes.errors.join("; ")));
        v->close();
        delete v;
        QCOMPARE(Snapshot(dir->path()), before);
    }

    // After a refused post the cursor, the record indicator and the highlight stay together on
    // the refused row, however the user tried to leave it; what is typed next goes there.
    void aRefusedPostKeepsCursorIndicatorAndHighlightTogether()
    {
        enum Leave { Down, PageDown, Click, TabOut, DownInEditor };
        struct Case {
            const char* name;
            Leave leave;
        };
        const Case cases[] = {
            {"Down", Down}, {"Page Down", PageDown}, {"a click on the next row", Click},
            {"Tab from the last cell", TabOut}, {"Down in the cell editor", DownInEditor},
        };
        for (const Case& c : cases) {
            ScopedRecordingNotifier notes;
            const auto before = Snapshot(dir->path());
            TfmDbutil* v = Open("PEOPLE.DB");
            TableDataModel* m = v->dataModel();
            const int name = Column(v, "NAME"), amount = Column(v, "AMOUNT"), memo = Column(v, "NOTES");
            v->DBGrid1->setCurrentIndex(m->index(1, amount));
            Keys(v, "200000");  // above the check's maximum
            if (c.leave != DownInEditor) QTest::keyClick(Editor(v), Qt::Key_Tab);
            switch (c.leave) {
            case Down: QTest::keyClick(v->DBGrid1, Qt::Key_Down); break;
            case PageDown: QTest::keyClick(v->DBGrid1, Qt::Key_PageDown); break;
            case Click:
                QTest::mouseClick(v->DBGrid1->viewport(), Qt::LeftButton, {},
                                  v->DBGrid1->visualRect(m->index(2, name)).center());
                break;
            case TabOut:
                QCOMPARE(v->DBGrid1->currentIndex().column(), memo);  // the last cell of the row
                QTest::keyClick(v->DBGrid1, Qt::Key_Tab);
                break;
            case DownInEditor: QTest::keyClick(Editor(v), Qt::Key_Down); break;
            }
            QCOMPARE(notes.errors, QStringList({"Field 'AMOUNT' must be at most 100000."}));
            QVERIFY2(v->DBGrid1->currentIndex().row() == 1, c.name);
            QCOMPARE(Indicators(v), QStringList({"", "✎", ""}));
            QVERIFY2(HighlightedRows(v) == QSet<int>({1}), c.name);
            QCOMPARE(m->editRow(), 1);
            QCOMPARE(Cell(v, 1, amount), QString("200000.00"));
            QVERIFY2(Snapshot(dir->path()) == before, c.name);

            // The next keys edit the refused row; once it is right it posts and the user moves on.
            if (QLineEdit* open = Editor(v)) open->selectAll();  // still open on the refused value
            else v->DBGrid1->setCurrentIndex(m->index(1, amount));
            Keys(v, "99");
            QTest::keyClick(Editor(v), Qt::Key_Tab);
            QTest::keyClick(v->DBGrid1, Qt::Key_Down);
            QCOMPARE(notes.errors.size(), 1);
            QCOMPARE(m->editRow(), -1);
            QCOMPARE(v->DBGrid1->currentIndex().row(), 2);
            QCOMPARE(Indicators(v), QStringList({"", "", "▶"}));
            QCOMPARE(Cell(v, 1, amount), QString("99.00"));
            v->close();
            delete v;
            // A fresh fixture for the next case.
            cleanup();
            init();
        }
    }

    // A table file or folder without write permission is read-only for every user, root
    // included: the Data page says why above the grid, takes no typing and appends nothing.
    void aFileNobodyMayWriteIsReadOnly()
    {
        struct Case {
            QString path;  // "" for the folder
            QFile::Permissions permissions;
            QString notice;
        };
        const QFile::Permissions readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
        const Case cases[] = {
            {"/ITEMS.DBF", readable, "Read-only: the table file has no write permission"},
            {"", readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther,
             "Read-only: its directory has no write permission"},
        };
        for (const Case& c : cases) {
            ScopedRecordingNotifier notes;
            const QString target = dir->path() + c.path;
            const QFile::Permissions was = QFile::permissions(target);
            QVERIFY(QFile::setPermissions(target, c.permissions));
            const auto before = Snapshot(dir->path());
            TfmDbutil* v = Open("ITEMS.DBF");
            TableDataModel* m = v->dataModel();
            QVERIFY(v->lblReadOnly->isVisible());
            QCOMPARE(v->lblReadOnly->text(), c.notice);
            QVERIFY(!(m->flags(m->index(0, 0)) & Qt::ItemIsEditable));
            v->DBGrid1->setCurrentIndex(m->index(0, 0));
            QTest::keyClicks(v->DBGrid1, "x");
            QTest::keyClick(v->DBGrid1, Qt::Key_Insert);
            QTest::keyClick(v->DBGrid1, Qt::Key_Return);
            QCOMPARE(m->editRow(), -1);
            QCOMPARE(m->rowCount(), 2);
            v->close();
            delete v;
            QCOMPARE(Snapshot(dir->path()), before);
            QVERIFY(QFile::setPermissions(target, was));
        }
    }

    // A table the Paradox engine's lock files show in use is read-only with a notice that says
    // why and what to do: when the lock file is there as the table opens, and when it appears
    // later, as the user starts to type, to add or to delete a record. Nothing is written and the
    // lock file stays.
    void aTableInUseByTheParadoxEngineIsReadOnly()
    {
        const auto message = [&](const QString& lockFile) {
            return "PEOPLE.DB is in use by a program of the Paradox engine (lock file " + lockFile + " in " +
                   dir->path() +
                   "). Close the programs that use this database and try again; if none is running, the lock "
                   "files were left by a crash and can be deleted.";
        };
        struct Case {
            const char* name;
            const char* lockFile;
            bool beforeOpening;
            std::function<void(TfmDbutil*)> attempt;  // what the user tries once the lock file is there
        };
        const Case cases[] = {
            {"there when opened", "PDOXUSRS.LCK", true, [](TfmDbutil* v) { QTest::keyClicks(v->DBGrid1, "x"); }},
            {"appears, then a cell is typed in", "paradox.lck", false,
             [](TfmDbutil* v) { QTest::keyClicks(v->DBGrid1, "x"); }},
            {"appears, then a record is added", "People.Lck", false,
             [](TfmDbutil* v) { QTest::keyClick(v->DBGrid1, Qt::Key_Insert); }},
            {"appears, then a record is deleted", "PEOPLE.LCK", false,
             [](TfmDbutil* v) { QTest::keyClick(v->DBGrid1, Qt::Key_Delete, Qt::ControlModifier); }},
        };
        for (const Case& c : cases) {
            ScopedRecordingNotifier notes;
            const QString lockPath = dir->path() + "/" + c.lockFile;
            auto putLockFile = [&] {
                QFile lock(lockPath);
                QVERIFY(lock.open(QIODevice::WriteOnly));
                lock.write("held", 4);
            };
            if (c.beforeOpening) putLockFile();
            TfmDbutil* v = Open("PEOPLE.DB");
            TableDataModel* m = v->dataModel();
            QCOMPARE(v->lblReadOnly->isVisible(), c.beforeOpening);
            if (!c.beforeOpening) putLockFile();
            const auto before = Snapshot(dir->path());
            v->DBGrid1->setCurrentIndex(m->index(0, 1));
            c.attempt(v);
            QApplication::processEvents();
            QVERIFY2(v->lblReadOnly->isVisible(), c.name);
            QCOMPARE(v->lblReadOnly->text(), "Read-only: " + message(c.lockFile));
            // Told once, as the user tried; never when the table was read-only from the start.
            QCOMPARE(notes.errors, c.beforeOpening ? QStringList() : QStringList({message(c.lockFile)}));
            QVERIFY2(!Editor(v), c.name);
            QCOMPARE(m->editRow(), -1);
            QCOMPARE(m->rowCount(), 3);
            QVERIFY(!(m->flags(m->index(0, 1)) & Qt::ItemIsEditable));
            v->close();
            delete v;
            QVERIFY2(Snapshot(dir->path()) == before, c.name);
            QVERIFY(QFile::remove(lockPath));
        }
    }

    // A change cut short by a crash and mended as the viewer opened the table is told.
    void aChangeMendedOnOpenIsTold()
    {
        ScopedRecordingNotifier notes;
        // A swap of the memo file whose journal was complete when its program died.
        QFile memo(dir->path() + "/PEOPLE.MB");
        QVERIFY(memo.open(QIODevice::ReadOnly));
        const QByteArray memoBytes = memo.readAll();
        QVERIFY(QDir(dir->path()).mkdir(".orvanta-stage-PEOPLE.DB"));
        QFile staged(dir->path() + "/.orvanta-stage-PEOPLE.DB/PEOPLE.MB");
        QVERIFY(staged.open(QIODevice::WriteOnly));
        staged.write(memoBytes);
        staged.close();
        QFile journal(dir->path() + "/PEOPLE.DB.ojn");
        QVERIFY(journal.open(QIODevice::WriteOnly));
        journal.write("ORVANTA-JOURNAL 1\nMOVE PEOPLE.MB\nEND\n");
        journal.close();
        TfmDbutil* v = Open("PEOPLE.DB");
        QCOMPARE(notes.notices,
                 QStringList({"An interrupted change to PEOPLE.DB was completed when the table was opened"}));
        QVERIFY(!QFile::exists(journal.fileName()));
        QCOMPARE(Cell(v, 0, Column(v, "NAME")), QString("Ten"));
    }

    // An appended row shows the next autoincrement number; the table gives it at post.
    void appendedRowShowsTheNextAutoincrementNumber()
    {
        ScopedRecordingNotifier notes;
        TfmDbutil* v = Open("TALLY.DB");
        TableDataModel* m = v->dataModel();
        v->appendRecord();
        QCOMPARE(Cell(v, 2, 0), QString("3"));
        Type(v, 2, 1, "c", true);
        QVERIFY(notes.errors.isEmpty());
        QCOMPARE(m->rowCount(), 3);
        QCOMPARE(Cell(v, 2, 0), QString("3"));
        QCOMPARE(v->DBGrid1->currentIndex().row(), 2);
        v->appendRecord();
        QCOMPARE(Cell(v, 3, 0), QString("4"));
    }

    // Escape drops a row's unposted edits; limits read as on the Validity page; currency shows
    // with its decimals.
    void escapeCancelsTheRowAndRefusalsReadLikeTheValidityPage()
    {
        ScopedRecordingNotifier notes;
        TfmDbutil* v = Open("PEOPLE.DB");
        TableDataModel* m = v->dataModel();
        const int name = Column(v, "NAME"), amount = Column(v, "AMOUNT");
        const auto before = Snapshot(dir->path());
        QCOMPARE(Cell(v, 0, amount), QString("134.85"));
        QCOMPARE(m->data(m->index(0, amount), Qt::EditRole).toString(), QString("134.85"));

        // Opening a cell and leaving it as it was is no change.
        Type(v, 0, amount, "134.85");
        QCOMPARE(m->editRow(), -1);

        Type(v, 0, name, "Changed");
        Type(v, 0, amount, "200000");
        QCOMPARE(m->editRow(), 0);
        QCOMPARE(Cell(v, 0, name), QString("Changed"));
        QCOMPARE(Snapshot(dir->path()), before);
        QTest::keyClick(v->DBGrid1, Qt::Key_Return);
        QCOMPARE(notes.errors, QStringList({"Field 'AMOUNT' must be at most 100000."}));
        QCOMPARE(m->editRow(), 0);
        QTest::keyClick(v->DBGrid1, Qt::Key_Escape);
        QCOMPARE(m->editRow(), -1);
        QCOMPARE(Cell(v, 0, name), QString("Ten"));
        QCOMPARE(Snapshot(dir->path()), before);

        // A value that is not one for the field is refused as it is typed.
        Type(v, 1, amount, "lots");
        QCOMPARE(notes.errors.last(), QString("'lots' is not a valid number."));
        QCOMPARE(m->editRow(), -1);

        // A posted change stays under the cursor.
        Type(v, 1, name, "Zwanzig");
        QTest::keyClick(v->DBGrid1, Qt::Key_Return);
        QCOMPARE(m->editRow(), -1);
        QCOMPARE(v->DBGrid1->currentIndex().row(), 1);
        QCOMPARE(Cell(v, 1, name), QString("Zwanzig"));
    }

    // A changed key moves the record; the cursor goes with it.
    void cursorFollowsARecordWhoseKeyMoved()
    {
        ScopedRecordingNotifier notes;
        TfmDbutil* v = Open("PEOPLE.DB");
        const int id = Column(v, "ID"), name = Column(v, "NAME");
        Type(v, 0, id, "25", true);
        QVERIFY(notes.errors.isEmpty());
        QCOMPARE(v->DBGrid1->currentIndex().row(), 1);
        QCOMPARE(Cell(v, 1, name), QString("Ten"));
        QCOMPARE(Cell(v, 0, name), QString("Twenty"));
    }

    // A memo of 100,000 characters with line breaks and tabs, typed into the memo editor, is
    // stored exactly: our reader and an independent reader give it back byte for byte. A memo
    // kept with CR LF keeps them.
    void longMemosRoundTripExactly()
    {
        ScopedRecordingNotifier notes;
        const QString text = LongMemo(100000);
        QCOMPARE(text.size(), 100000);
        struct Case {
            QString table;
            int row;
        };
        for (const Case& c : {Case{"PEOPLE.DB", 1}, Case{"ITEMS.DBF", 1}}) {
            TfmDbutil* v = Open(c.table);
            TableDataModel* m = v->dataModel();
            const int notesCol = Column(v, "NOTES");
            WithMemoEditor(v, c.row, notesCol, [&](MemoEditor* dlg) {
                QCOMPARE(dlg->editor()->toPlainText(), QString());
                dlg->editor()->setPlainText(text);
                dlg->accept();
            });
            QCOMPARE(m->editRow(), c.row);
            QTest::keyClick(v->DBGrid1, Qt::Key_Return);
            QVERIFY2(notes.errors.isEmpty(), qPrintable(notes.errors.join("; ")));
            QCOMPARE(m->data(m->index(c.row, notesCol), Qt::EditRole).toString(), text);
            QCOMPARE(Cell(v, c.row, notesCol), QString("line 0\twith a tab and é  …"));
            // The CR LF memo of the first record, extended by the user.
            WithMemoEditor(v, 0, notesCol, [&](MemoEditor* dlg) {
                QVERIFY(!dlg->editor()->toPlainText().contains('\r'));
                dlg->editor()->moveCursor(QTextCursor::End);
                dlg->editor()->insertPlainText("\nmore");
                dlg->accept();
            });
            QTest::keyClick(v->DBGrid1, Qt::Key_Return);
            QVERIFY2(notes.errors.isEmpty(), qPrintable(notes.errors.join("; ")));
            v->close();
            delete v;
        }
        const QByteArray stored = text.toLatin1();  // the tables' code page holds every character
#ifdef ORVANTA_HAVE_PXLIB
        auto memos = PxlibColumn(dir->path() + "/PEOPLE.DB", dir->path() + "/PEOPLE.MB", 3);
        QCOMPARE(memos.size(), 3);
        QCOMPARE(memos[0], QByteArray("line1\r\nline2\r\nmore"));
        QVERIFY2(memos[1] == stored, "pxlib reads another memo back");
#endif
        if (QProcess::execute("/usr/bin/python3", {"-c", "import dbfread"}) != 0) QSKIP("python3-dbfread is not installed");
        QFile script(dir->path() + "/read.py");
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("import sys, dbfread\n"
                     "t = dbfread.DBF(sys.argv[1], encoding='cp1252', raw=False)\n"
                     "for i, r in enumerate(t):\n"
                     "    open(sys.argv[2] + str(i), 'wb').write((r['NOTES'] or '').encode('cp1252'))\n");
        script.close();
        QCOMPARE(QProcess::execute("/usr/bin/python3", {script.fileName(), dir->path() + "/ITEMS.DBF", dir->path() + "/memo"}), 0);
        QFile first(dir->path() + "/memo0"), second(dir->path() + "/memo1");
        QVERIFY(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
        QCOMPARE(first.readAll(), QByteArray("first\r\nmemo\r\nmore"));
        QVERIFY2(second.readAll() == stored, "dbfread reads another memo back");
    }

    // Looking at every memo of real tables (opening its editor, leaving it, moving on, Enter,
    // Escape) writes nothing; graphics show their picture and cannot be edited.
    void viewingEveryMemoWritesNothing()
    {
        ScopedRecordingNotifier notes;
        CopySamples("dbase/tdbf", {"TDBF_DEMO.DBF", "TDBF_DEMO.dbt", "tdbf_demo.mdx"}, dir->path());
        CopySamples("paradox/fields", {"memo.db", "memo.mb", "memo.px", "fmemo.db", "fmemo.mb", "fmemo.px"}, dir->path());
        const auto before = Snapshot(dir->path());
        int opened = 0;
        for (const QString table : {"TDBF_DEMO.DBF", "memo.db", "fmemo.db"}) {
            TfmDbutil* v = Open(table);
            TableDataModel* m = v->dataModel();
            QVERIFY2(m->readOnlyReason().isEmpty(), qPrintable(table + ": " + m->readOnlyReason()));
            for (int r = 0; r < m->rowCount(); ++r) {
                for (int c = 0; c < m->columnCount(); ++c) {
                    if (m->fieldType(c) != FieldType::Memo && m->fieldType(c) != FieldType::FmtMemo) continue;
                    const QString whole = m->data(m->index(r, c), Qt::EditRole).toString();
                    WithMemoEditor(v, r, c, [&](MemoEditor* dlg) {
                        ++opened;
                        QCOMPARE(dlg->text(), whole);
                        dlg->accept();  // OK without a change
                    });
                    WithMemoEditor(v, r, c, [&](MemoEditor* dlg) {
                        dlg->editor()->insertPlainText("x");
                        dlg->reject();  // a change given up
                    });
                }
                QTest::keyClick(v->DBGrid1, Qt::Key_Return);
                QTest::keyClick(v->DBGrid1, Qt::Key_Escape);
                QTest::keyClick(v->DBGrid1, Qt::Key_Down);
            }
            QCOMPARE(m->editRow(), -1);
            v->close();
            delete v;
        }
        QVERIFY(opened >= 17 + 2 + 2);
        QVERIFY2(notes.errors.isEmpty(), qPrintable(notes.errors.join("; ")));
        QCOMPARE(Snapshot(dir->path()), before);
    }

    void graphicsShowTheirPictureAndStayUntouched()
    {
        ScopedRecordingNotifier notes;
        CopySamples("paradox/fields", {"graphic.db", "graphic.mb", "graphic.px"}, dir->path());
        const auto before = Snapshot(dir->path());
        TfmDbutil* v = Open("graphic.db");
        TableDataModel* m = v->dataModel();
        const int g = Column(v, "Graphic");
        QVERIFY(!(m->flags(m->index(0, g)) & Qt::ItemIsEditable));
        v->DBGrid1->setCurrentIndex(m->index(1, g));
        QVERIFY(v->imgPreview->isVisible());
        QVERIFY(!v->imgPreview->pixmap().isNull());
        QVERIFY(v->imgPreview->pixmap().width() > 0);
        v->DBGrid1->setCurrentIndex(m->index(1, 0));
        QVERIFY(!v->imgPreview->isVisible());
        QTest::keyClick(v->DBGrid1, Qt::Key_F2);
        QTest::keyClick(v->DBGrid1, Qt::Key_Down);
        delete v;
        QCOMPARE(Snapshot(dir->path()), before);
        QVERIFY(notes.errors.isEmpty());
    }

    // Sorting is a view order (the key order comes back), finding looks in the current column
    // without holding the table, copying gives tab-separated text.
    void sortFindAndCopy()
    {
        ScopedRecordingNotifier notes;
        TfmDbutil* v = Open("PEOPLE.DB");
        TableDataModel* m = v->dataModel();
        const int id = Column(v, "ID"), name = Column(v, "NAME"), memo = Column(v, "NOTES");
        const auto before = Snapshot(dir->path());
        auto column = [&](int c) {
            QStringList out;
            for (int r = 0; r < m->rowCount(); ++r) out << Cell(v, r, c);
            return out;
        };
        QHeaderView* h = v->DBGrid1->horizontalHeader();
        h->sectionClicked(name);
        QCOMPARE(column(name), QStringList({"Ten", "Thirty", "Twenty"}));
        h->sectionClicked(name);
        QCOMPARE(column(name), QStringList({"Twenty", "Thirty", "Ten"}));
        // An edit in the sorted view lands on the record shown.
        Type(v, 0, name, "Aaron", true);
        QVERIFY(notes.errors.isEmpty());
        QCOMPARE(column(name), QStringList({"Thirty", "Ten", "Aaron"}));
        QCOMPARE(m->sortColumn(), name);
        QCOMPARE(m->sortOrder(), Qt::DescendingOrder);
        h->sectionClicked(name);
        QCOMPARE(m->sortColumn(), -1);
        QCOMPARE(column(id), QStringList({"10", "20", "30"}));  // key order again
        QCOMPARE(column(name), QStringList({"Ten", "Aaron", "Thirty"}));

        v->DBGrid1->setCurrentIndex(m->index(0, name));
        QVERIFY(v->findNext("thir"));
        QCOMPARE(v->DBGrid1->currentIndex().row(), 2);
        QVERIFY(v->findNext("TEN"));  // wraps round
        QCOMPARE(v->DBGrid1->currentIndex().row(), 0);
        QVERIFY(!v->findNext("nobody"));

        v->DBGrid1->selectionModel()->select(QItemSelection(m->index(0, id), m->index(1, memo)),
                                             QItemSelectionModel::ClearAndSelect);
        QTest::keySequence(v->DBGrid1, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QString("10\tTen\t134.85\t\"line1\r\nline2\"\n20\tAaron\t1.5\t\n"));
        Q_UNUSED(before);
    }

    // Finding in a larger table reads it in passing: the grid's row cache does not fill up.
    void findDoesNotHoldTheTable()
    {
        TableData big;
        big.definition.format = TableFormat::DBase4;
        big.definition.tableName = "BIG.DBF";
        big.definition.fields = {{"N", 'N', 8, 0}, {"T", 'C', 12, 0}};
        for (int i = 0; i < 60000; ++i)
            big.records.push_back({Value::decimal(std::to_string(i)), Value::string("row " + std::to_string(i))});
        WriteTables(dir->path().toStdString(), {big});
        TfmDbutil* v = Open("BIG.DBF");
        v->DBGrid1->setCurrentIndex(v->dataModel()->index(0, 1));
        QVERIFY(v->findNext("row 59998"));
        QCOMPARE(v->DBGrid1->currentIndex().row(), 59998);
        QVERIFY(v->dataModel()->cachedChunks() <= 4);
    }

    // Referential integrity speaks at post, through the grid's message.
    void linksAreEnforcedAtPost()
    {
        ScopedRecordingNotifier notes;
        const auto before = Snapshot(dir->path());
        TfmDbutil* cust = Open("CUST.DB");
        cust->DBGrid1->setCurrentIndex(cust->dataModel()->index(0, 0));
        QTest::keyClick(cust->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(notes.questions, QStringList({"Delete record?"}));
        QCOMPARE(notes.errors, QStringList({"Cannot delete: ORD.DB has records that depend on this record."}));
        QCOMPARE(cust->dataModel()->rowCount(), 1);
        TfmDbutil* ord = Open("ORD.DB");
        Type(ord, 0, 1, "2", true);
        QCOMPARE(notes.errors.size(), 2);
        QCOMPARE(notes.errors[1], QString("Master record missing: CUST.DB has no record for CUST of this record."));
        QCOMPARE(ord->dataModel()->editRow(), 0);
        QTest::keyClick(ord->DBGrid1, Qt::Key_Escape);
        QCOMPARE(Snapshot(dir->path()), before);
    }

    // Closing the viewer closes the table's files.
    void closingTheViewerClosesTheFiles()
    {
        auto openFiles = [&] {
            int n = 0;
            for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
                if (fd.symLinkTarget().startsWith(dir->path())) ++n;
            return n;
        };
        TfmDbutil* v = Open("PEOPLE.DB");
        Cell(v, 0, 3);
        QVERIFY(openFiles() > 0);
        v->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(openFiles(), 0);
    }
};

QTEST_MAIN(DataGridTest)
#include "data_grid_test.moc"
