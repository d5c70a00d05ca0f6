// Snapshots and reports in the windows: Save Snapshot of A/B in the Database menu, a snapshot
// file chosen for a side (typed, or picked in the directory picker), the viewer's Data page on a
// snapshot table, and Save Report… in the results window and the table comparison window.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include "app/dirdlg.h"
#include "app/main.h"
#include "app/tabgrd.h"
#include "compare/core/database_compare.h"
#include "compare/strudif.h"
#include "demo/demo_databases.h"
#include "dialogs/notifier.h"
#include "dialogs/save_file.h"
#include "engine/access/session.h"
#include "structure/snapshot_writer.h"
#include "structure/table_list.h"
#include "viewer/data_grid.h"
#include "viewer/tabstruc.h"

using namespace orvanta;

namespace {

QString Slurp(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// Answers every save dialog with `answer` and remembers the suggestion it was given.
struct ScopedSaveAnswer {
    QString answer, suggestion;
    dialogs::SaveFileAskerFn saved = dialogs::SaveFileAsker();
    explicit ScopedSaveAnswer(QString a) : answer(std::move(a))
    {
        dialogs::SaveFileAsker() = [this](QWidget*, const QString&, const QString& s, const QString&) {
            suggestion = s;
            return answer;
        };
    }
    ~ScopedSaveAnswer() { dialogs::SaveFileAsker() = saved; }
};

}  // namespace

class SnapshotWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir root_;
    QString dev_, customer_;

private slots:
    void initTestCase()
    {
        const QString r = QDir(root_.path()).canonicalPath();
        demo::WriteDemo(QFile::encodeName(r + "/demo").toStdString());
        dev_ = r + "/demo/dev";
        customer_ = r + "/demo/customer";
        qputenv("ORVANTA_ENGINE_CONFIG", "/nonexistent/engine.conf");
        engine::Session::defaultSession().reloadConfig();
        QDir::setCurrent(r);
    }

    void saveSnapshotOfASideAndUseItForB()
    {
        dialogs::ScopedRecordingNotifier notes;
        app::TfmCompMain w;
        const QString file = root_.path() + "/dev.json";
        {
            ScopedSaveAnswer answer(file);
            w.SaveSnapshotA->trigger();  // no database chosen yet
            QCOMPARE(notes.notices, QStringList{"Choose database A first"});
            w.Edit1->setText(dev_);
            w.Edit1Exit();
            w.Edit2->setText(customer_);  // the current folder moves to B's
            w.Edit2Exit();
            w.SaveSnapshotA->trigger();
            QCOMPARE(answer.suggestion, dev_ + QStringLiteral("/dev-snapshot.json"));  // offered in A's folder
        }
        QVERIFY(notes.errors.isEmpty());
        QCOMPARE(notes.notices.last(), QStringLiteral("Snapshot of 14 tables saved to ") + file);

        // The snapshot typed in for B lists what A's directory lists.
        w.Edit2->setText(file);
        w.Edit2Exit();
        QVERIFY(notes.errors.isEmpty());
        QCOMPARE(w.flb2->entries(), w.FLB1->entries());
        QCOMPARE(QString::fromStdString(w.DB2.directory()), file);
        QVERIFY(w.btnComparison->isEnabled());
        {
            ScopedSaveAnswer cancel{QString()};
            w.SaveSnapshotB->trigger();  // cancelled: nothing written, nothing said
            QCOMPARE(cancel.suggestion, QDir(root_.path()).canonicalPath() + QStringLiteral("/dev-snapshot.json"));
        }
        QCOMPARE(notes.notices.size(), 2);
    }

    void pickerOffersSnapshotFiles()
    {
        const QString file = root_.path() + "/picked.json";
        engine::WriteSnapshotFile(structure::TakeSnapshot(QFile::encodeName(dev_).toStdString(), "",
                                                          QFile::encodeName(dev_).toStdString()),
                                  QFile::encodeName(file).toStdString());
        app::TfmDirDlg picker;
        picker.openDirectory(root_.path());
        QListWidgetItem* entry = nullptr;
        for (int i = 0; i < picker.DirectoryListBox1->count(); ++i)
            if (picker.DirectoryListBox1->item(i)->text().trimmed() == "picked.json") entry = picker.DirectoryListBox1->item(i);
        QVERIFY(entry);
        // OK with a directory highlighted still gives the open directory ...
        picker.DirectoryListBox1->setCurrentRow(0);
        picker.Button1Click();
        QCOMPARE(*picker.ChosenDirectory, QDir(root_.path()).canonicalPath());
        // ... with the snapshot highlighted, the snapshot.
        picker.DirectoryListBox1->setCurrentItem(entry);
        picker.Button1Click();
        QCOMPARE(*picker.ChosenDirectory, QDir(root_.path()).canonicalPath() + "/picked.json");
    }

    void viewerDataPageSaysTheSnapshotHoldsNoData()
    {
        const QString file = root_.path() + "/viewer.json";
        engine::WriteSnapshotFile(structure::TakeSnapshot(QFile::encodeName(dev_).toStdString(), "",
                                                          QFile::encodeName(dev_).toStdString()),
                                  QFile::encodeName(file).toStdString());
        viewer::TfmDbutil live, snap;
        live.DatabaseName = dev_;
        snap.DatabaseName = file;
        live.TableName = snap.TableName = "ORDERS.DB";
        live.FillViewer();
        snap.FillViewer();
        QCOMPARE(snap.lblRecCount->text(), live.lblRecCount->text());
        QVERIFY(!snap.lblReadOnly->isHidden());  // on the Data page, which is not the page shown first
        QCOMPARE(snap.lblReadOnly->text(),
                 QStringLiteral("The snapshot holds no data: it keeps the table's structure only."));
        QCOMPARE(snap.DBGrid1->model()->rowCount(), 0);
        QVERIFY(live.DBGrid1->model()->rowCount() > 0);
    }

    void saveReportFromBothWindows()
    {
        dialogs::ScopedRecordingNotifier notes;
        engine::Database db1("DB1"), db2("DB2");
        for (auto [db, dir] : {std::pair{&db1, dev_}, std::pair{&db2, customer_}}) {
            db->setDriverName("STANDARD");
            db->setParams({"PATH=" + QFile::encodeName(dir).toStdString()});
            db->open();
        }
        compare::DatabaseComparison run;
        compare::RunDatabaseComparison(structure::ListTableFiles(db1.directory()),
                                       structure::ListTableFiles(db2.directory()), "DB1", "DB2", run);
        app::TfmTables results;
        results.setComparison(run);
        const QString html = root_.path() + "/results.html";
        {
            ScopedSaveAnswer answer(root_.path() + "/results");  // the extension is added
            QTest::mouseClick(results.btnSaveReport, Qt::LeftButton);
        }
        QVERIFY2(notes.errors.isEmpty(), qPrintable(notes.errors.join("\n")));
        QCOMPARE(notes.notices, QStringList{QStringLiteral("Report saved to ") + html});
        const QString report = Slurp(html);
        QVERIFY(report.startsWith("<!DOCTYPE html>"));
        QVERIFY(report.contains("<h3>ORDERS.DB</h3>"));
        QVERIFY(report.contains("<li>AUDIT.DB</li>"));
        QVERIFY(report.contains(dev_));

        compare::TfmTableCompare window;
        window.TableName = "ORDERS.DB";
        window.RunComparison();
        const QString md = root_.path() + "/orders.md";
        {
            ScopedSaveAnswer answer(md);
            QTest::mouseClick(window.btnSaveReport, Qt::LeftButton);
            QCOMPARE(answer.suggestion, QStringLiteral("ORDERS.DB.html"));
        }
        QVERIFY(notes.errors.isEmpty());
        QCOMPARE(notes.notices.last(), QStringLiteral("Report saved to ") + md);
        QVERIFY(Slurp(md).startsWith("# Structure comparison of ORDERS.DB\n"));
    }
};

QTEST_MAIN(SnapshotWindowTest)
#include "snapshot_window_test.moc"
