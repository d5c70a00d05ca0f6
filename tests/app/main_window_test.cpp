// The main window: choosing databases A and B, the table lists, the command enabling, the
// commands' preconditions and what a failure leaves behind. The fixture is a temporary folder with
// copies of real sample tables and an engine configuration naming them as aliases.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/dirdlg.h"
#include "app/main.h"
#include "app/tabgrd.h"
#include "compare/sync_dialog.h"
#include "dialogs/about.h"
#include "dialogs/notes.h"
#include "dialogs/notifier.h"
#include "dialogs/save_file.h"
#include "dialogs/string_grid.h"
#include "engine/access/session.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/support/samples_dir.h"

using orvanta::app::FileListBox;
using orvanta::app::TfmCompMain;
using orvanta::app::TfmDirDlg;
using orvanta::dialogs::ScopedRecordingNotifier;

namespace {

const QString kSamples = QString::fromUtf8(orvanta::test::SamplesDir());

// Two databases of copied sample tables, an empty one, a one-table one, and an engine
// configuration with aliases DevA, DevB and Gone (whose directory does not exist).
struct Databases {
    QTemporaryDir root;
    QString dirA, dirB, emptyDir, otherDir, missingDir;

    Databases()
    {
        const QString r = QDir(root.path()).canonicalPath();
        dirA = r + "/A";
        dirB = r + "/B";
        emptyDir = r + "/Empty";
        otherDir = r + "/Other";
        missingDir = r + "/gone";
        for (const QString& d : {dirA, dirB, emptyDir, otherDir}) QDir().mkpath(d);
        copy("paradox/fields/bcd.db", dirA + "/bcd.db");
        copy("paradox/fields/long.db", dirA + "/long.db");
        copy("paradox/fields/time.db", dirA + "/Zeta.DB");
        copy("dbase/infused/dbase_03.dbf", dirA + "/dbase_03.dbf");
        // Not table files: hidden, a directory named like a table, another extension.
        copy("paradox/fields/bcd.db", dirA + "/.hidden.db");
        QDir().mkpath(dirA + "/sub.db");
        copy("paradox/fields/long.px", dirA + "/long.px");
        copy("paradox/fields/long.db", dirB + "/LONG.DB");
        copy("paradox/fields/date4.db", dirB + "/date4.db");
        copy("dbase/tdbf/DBASE4.dbf", dirB + "/DBASE4.dbf");
        copy("paradox/fields/logical.db", otherDir + "/other.db");
        // A notes file where the program starts (StartDirectory is set to root by each test).
        QFile notes(r + "/notes.rtf");
        notes.open(QIODevice::WriteOnly);
        notes.write("{\\rtf1\\ansi {\\b Orvanta} help}");
        notes.close();

        const QString conf = r + "/engine.conf";
        QFile f(conf);
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("[DevA]\nDRIVER=STANDARD\nPATH=%1\n\n[DevB]\nDRIVER=STANDARD\nPATH=%2\n\n"
                               "[Gone]\nDRIVER=STANDARD\nPATH=%3\n")
                    .arg(dirA, dirB, missingDir)
                    .toUtf8());
        f.close();
        qputenv("ORVANTA_ENGINE_CONFIG", QFile::encodeName(conf));
        orvanta::engine::Session::defaultSession().reloadConfig();
        QDir::setCurrent(r);
    }
    QString rootPath() const { return QDir(root.path()).canonicalPath(); }

    static void copy(const QString& sample, const QString& to)
    {
        const QString from = kSamples + "/" + sample;
        if (!QFile::exists(from)) qFatal("Sample table missing: %s", qPrintable(from));
        QFile::copy(from, to);
    }
};

const QStringList kTablesA = {"bcd.db", "dbase_03.dbf", "long.db", "Zeta.DB"};
const QStringList kTablesB = {"date4.db", "DBASE4.dbf", "LONG.DB"};

QStringList Entries(const FileListBox* list)
{
    QStringList out;
    for (const auto& e : list->entries()) out << QString::fromStdString(e);
    return out;
}

QStringList Items(const QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

QStringList Params(const orvanta::engine::Database& db)
{
    QStringList out;
    for (const auto& p : db.params()) out << QString::fromStdString(p);
    return out;
}

void ChooseAlias(QComboBox* box, const QString& alias)
{
    const int i = box->findText(alias);
    QVERIFY2(i >= 0, qPrintable(alias));
    box->setCurrentIndex(i);
    emit box->activated(i);
}

void ClickRow(FileListBox* list, int row)
{
    const QRect r = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

// Runs `act` on the modal widget the next exec() opens.
void WhenModal(std::function<void(QWidget*)> act)
{
    QTimer::singleShot(0, [act] {
        QWidget* w = QApplication::activeModalWidget();
        QVERIFY(w);
        act(w);
    });
}

void ShowAndActivate(QWidget& w)
{
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

struct Enabling {
    bool show, compareTable, compareDatabases;
};

Enabling EnablingOf(const TfmCompMain& w)
{
    return {w.btnTabStru->isEnabled(), w.btnCompareTable->isEnabled(), w.btnComparison->isEnabled()};
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init() { savedCwd_ = QDir::currentPath(); }
    void cleanup() { QDir::setCurrent(savedCwd_); }

    void startUpState();
    void openByAlias();
    void sameAliasAgainKeepsListAndSelection();
    void firstDatabaseInStartDirectory();
    void typedDirectoryAfterAlias();
    void relativeTypedDirectoryFollowsLastShownList();
    void browseWhileEditingRunsExitFirst();
    void pickedDirectoryKeepsAliasEntries();
    void cancelledPickerChangesNothing_data();
    void cancelledPickerChangesNothing();
    void enablingScenarios_data();
    void enablingScenarios();
    void failures_data();
    void failures();
    void showTableCommand_data();
    void showTableCommand();
    void compareTableCommand_data();
    void compareTableCommand();
    void runInProgressLocksSelection();
    void helpReadsStartDirectoryAfterListsMoved();
    void aboutShowsTheSameBoxEachTime();
    void enterInDirectoryBoxAppliesIt();
    void aliasDropDownShowsAtMostTwelve();
    void tableListsInTheUsersAlphabeticalOrder();
    void tableListsAreReadAgainForEachComparison();
    void makeBLikeAIsSeenByTheComparisonThatFollows();
    void accentedCapitalsShowWholeInTheTableLists();

private:
    QString savedCwd_;
};

void MainWindowTest::startUpState()
{
    Databases dbs;
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    QCOMPARE(w.windowTitle(), QString("Orvanta: Database Comparison Utility"));
    QCOMPARE(w.StartDirectory, dbs.rootPath());
    for (QComboBox* box : {w.CBx1, w.CBx2}) {
        QCOMPARE(Items(box), QStringList({"DevA", "DevB", "Gone"}));
        QCOMPARE(box->currentIndex(), -1);
        QCOMPARE(box->currentText(), QString());
        QVERIFY(!box->isEditable());
        QCOMPARE(box->maxVisibleItems(), 12);
    }
    QVERIFY(w.Edit1->text().isEmpty() && w.Edit2->text().isEmpty());
    QCOMPARE(w.FLB1->count(), 0);
    QCOMPARE(w.flb2->count(), 0);
    QVERIFY(!w.DB1.connected() && !w.DB2.connected());
    QVERIFY(!w.btnTabStru->isEnabled() && !w.btnCompareTable->isEnabled() && !w.btnComparison->isEnabled());
    for (QCheckBox* c : {w.chkSame, w.chkUnmatched, w.chkDifferent}) QVERIFY(c->isChecked());
    for (QWidget* c : std::initializer_list<QWidget*>{w.lblProgress, w.ProgressBar, w.btnCancelComp})
        QVERIFY(c->isHidden());
    QCOMPARE(w.ProgressBar->maximum(), 100);
    // Captions as the form writes them, blanks included.
    const std::pair<const char*, const char*> captions[] = {
        {"btnTabStru", "Show Table "},       {"btnCompareTable", "<-Compare Table->"},
        {"btnComparison", "<-Compare Databases->"}, {"btnDirBrowse1", "Browse..."},
        {"btnDir2", "Browse..."},            {"btnCancelComp", "Cancel"},
        {"Help", "Help"},                    {"btnClose", "Close"}};
    for (const auto& [name, caption] : captions) {
        auto* b = w.findChild<QPushButton*>(name);
        QVERIFY2(b, name);
        QCOMPARE(b->text(), QString(caption));
    }
    QCOMPARE(w.findChild<QLabel*>("Label3")->text(), QString("Database A"));
    QCOMPARE(w.findChild<QLabel*>("Label4")->text(), QString("Database B"));
    QCOMPARE(w.findChild<QGroupBox*>("grp")->title(), QString("Show"));
    // Menu items are never disabled; each command checks its own precondition.
    const std::pair<const char*, const char*> items[] = {{"Show", "Show table"},
                                                         {"comparetable", "Compare Table"},
                                                         {"comparedatabase", "Compare Database"},
                                                         {"h1", "Help"},
                                                         {"about", "About"}};
    for (const auto& [name, caption] : items) {
        auto* a = w.findChild<QAction*>(name);
        QVERIFY2(a, name);
        QCOMPARE(a->text(), QString(caption));
        QVERIFY(a->isEnabled());
    }
    QVERIFY(notes.errors.isEmpty());
}

void MainWindowTest::openByAlias()
{
    Databases dbs;
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    ChooseAlias(w.CBx1, "DevA");
    QCOMPARE(w.Edit1->text(), dbs.dirA);
    QCOMPARE(Entries(w.FLB1), kTablesA);
    QVERIFY(!w.FLB1->hasSelection());
    QCOMPARE(QString::fromStdString(w.DB1.aliasName()), QString("DevA"));
    QVERIFY(w.DB1.driverName().empty() && w.DB1.params().empty() && w.DB1.connected());
    QCOMPARE(QDir::currentPath(), dbs.dirA);

    ChooseAlias(w.CBx2, "DevB");
    QCOMPARE(w.Edit2->text(), dbs.dirB);
    QCOMPARE(Entries(w.flb2), kTablesB);
    QCOMPARE(QString::fromStdString(w.DB2.aliasName()), QString("DevB"));
    QCOMPARE(QDir::currentPath(), dbs.dirB);
    QCOMPARE(Items(w.CBx1), QStringList({"DevA", "DevB", "Gone"}));
    QVERIFY(w.btnComparison->isEnabled());
    QVERIFY(notes.errors.isEmpty());
}

void MainWindowTest::sameAliasAgainKeepsListAndSelection()
{
    Databases dbs;
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    ChooseAlias(w.CBx1, "DevA");
    w.FLB1->selectSilently(2);
    // A file added since the list was read shows that the same directory is not read again.
    Databases::copy("paradox/fields/date5.db", dbs.dirA + "/added.db");
    w.DB1.close();
    ChooseAlias(w.CBx1, "DevA");
    QVERIFY(w.DB1.connected());
    QCOMPARE(Entries(w.FLB1), kTablesA);
    QCOMPARE(w.FLB1->selectedName(), QString("long.db"));
}

void MainWindowTest::firstDatabaseInStartDirectory()
{
    Databases dbs;
    QDir::setCurrent(dbs.dirA);
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    QCOMPARE(w.StartDirectory, dbs.dirA);
    ChooseAlias(w.CBx1, "DevA");
    QCOMPARE(Entries(w.FLB1), kTablesA);
}

void MainWindowTest::typedDirectoryAfterAlias()
{
    Databases dbs;
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    ShowAndActivate(w);
    ChooseAlias(w.CBx1, "DevA");
    w.FLB1->selectSilently(1);
    // Moving the focus through the box without typing re-opens A by directory.
    w.Edit1->setFocus(Qt::TabFocusReason);
    w.CBx2->setFocus(Qt::TabFocusReason);
    QVERIFY(w.CBx2->hasFocus());
    QCOMPARE(w.CBx1->count(), 0);
    QCOMPARE(w.CBx1->currentText(), QString());
    QCOMPARE(QString::fromStdString(w.DB1.driverName()), QString("STANDARD"));
    QCOMPARE(Params(w.DB1), QStringList({"PATH=" + dbs.dirA}));
    QVERIFY(w.DB1.aliasName().empty() && w.DB1.connected());
    QCOMPARE(w.FLB1->selectedName(), QString("dbase_03.dbf"));
    // B's alias box is untouched.
    QCOMPARE(w.CBx2->count(), 3);

    w.Edit1->setText(dbs.dirB);
    w.Edit1Exit();
    QCOMPARE(Entries(w.FLB1), kTablesB);
    QCOMPARE(Params(w.DB1), QStringList({"PATH=" + dbs.dirB}));
    QVERIFY(notes.errors.isEmpty());
}

void MainWindowTest::relativeTypedDirectoryFollowsLastShownList()
{
    Databases dbs;
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    ChooseAlias(w.CBx1, "DevA");
    // Relative to A's directory, the one shown last.
    w.Edit2->setText("../B");
    w.Edit2Exit();
    QCOMPARE(w.flb2->directory(), dbs.dirB);
    QCOMPARE(Entries(w.flb2), kTablesB);
    QCOMPARE(Params(w.DB2), QStringList({"PATH=" + dbs.dirB}));
    QCOMPARE(QDir::currentPath(), dbs.dirB);
    // The connection keeps its directory when the lists move the current directory on.
    w.Edit1->setText(dbs.otherDir);
    w.Edit1Exit();
    QCOMPARE(QString::fromStdString(w.DB2.directory()), dbs.dirB);
    QVERIFY(notes.errors.isEmpty());
}

void MainWindowTest::browseWhileEditingRunsExitFirst()
{
    Databases dbs;
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    ShowAndActivate(w);
    ChooseAlias(w.CBx1, "DevA");
    w.Edit1->setFocus(Qt::TabFocusReason);
    w.Edit1->setText(dbs.dirB);
    bool pickerSawExit = false;
    WhenModal([&](QWidget* picker) {
        pickerSawExit = w.CBx1->count() == 0 && w.FLB1->directory() == dbs.dirB;
        static_cast<TfmDirDlg*>(picker)->Button2->click();
    });
    QTest::mouseClick(w.btnDirBrowse1, Qt::LeftButton);
    QVERIFY(pickerSawExit);
    QCOMPARE(Params(w.DB1), QStringList({"PATH=" + dbs.dirB}));
}

void MainWindowTest::pickedDirectoryKeepsAliasEntries()
{
    Databases dbs;
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    ChooseAlias(w.CBx1, "DevA");
    WhenModal([&](QWidget* picker) {
        auto* dlg = qobject_cast<TfmDirDlg*>(picker);
        QVERIFY(dlg);
        dlg->openDirectory(dbs.otherDir);
        dlg->Button1->click();
    });
    w.btnDirBrowse1Click();
    QCOMPARE(w.Edit1->text(), dbs.otherDir);
    QCOMPARE(Entries(w.FLB1), QStringList({"other.db"}));
    QCOMPARE(Items(w.CBx1), QStringList({"DevA", "DevB", "Gone"}));
    QCOMPARE(w.CBx1->currentText(), QString("DevA"));
    QCOMPARE(QString::fromStdString(w.DB1.driverName()), QString("STANDARD"));
    QCOMPARE(Params(w.DB1), QStringList({"PATH=" + dbs.otherDir}));
    QVERIFY(w.DB1.aliasName().empty());
    QVERIFY(notes.errors.isEmpty());
}

void MainWindowTest::cancelledPickerChangesNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel button") << "cancel";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close box") << "close";
}

void MainWindowTest::cancelledPickerChangesNothing()
{
    QFETCH(QString, how);
    Databases dbs;
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    ChooseAlias(w.CBx2, "DevB");
    w.flb2->selectSilently(0);
    WhenModal([&](QWidget* picker) {
        auto* dlg = qobject_cast<TfmDirDlg*>(picker);
        QVERIFY(dlg);
        dlg->openDirectory(dbs.otherDir);
        if (how == "cancel") dlg->Button2->click();
        if (how == "escape") QTest::keyClick(dlg, Qt::Key_Escape);
        if (how == "close") dlg->close();
    });
    w.btnDir2Click();
    QCOMPARE(w.Edit2->text(), dbs.dirB);
    QCOMPARE(Entries(w.flb2), kTablesB);
    QCOMPARE(w.flb2->selectedName(), QString("date4.db"));
    QCOMPARE(QString::fromStdString(w.DB2.aliasName()), QString("DevB"));
    QVERIFY(w.DB2.connected());
}

// Steps, separated by blanks: "A=tables" / "B=empty" / "A=other" show a directory in a list,
// "clickA0" clicks entry 0 of A's list, "keyB" moves B's selection down by keyboard, "enterB" tabs
// into B's list.
void MainWindowTest::enablingScenarios_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("show");
    QTest::addColumn<bool>("compareTable");
    QTest::addColumn<bool>("compareDatabases");
    QTest::addColumn<bool>("selectionA");

    QTest::newRow("nothing chosen") << "" << false << false << false << false;
    QTest::newRow("only A listed") << "A=tables" << false << false << false << false;
    QTest::newRow("both listed") << "A=tables B=tables" << false << false << true << false;
    QTest::newRow("B without tables") << "A=tables B=empty" << false << false << false << false;
    QTest::newRow("A selected, B has no entries") << "A=tables B=empty clickA0" << true << false << false << true;
    QTest::newRow("A selected, then B filled") << "A=tables clickA0 B=tables" << true << true << true << true;
    QTest::newRow("A selected, B re-read") << "A=tables B=tables clickA0 B=other" << true << true << true << true;
    // A change of A's list cannot enable Compare Table; one of B's list can.
    QTest::newRow("B selected, then A filled") << "B=tables clickB0 A=tables" << true << false << true << false;
    QTest::newRow("A re-read drops its selection") << "A=tables B=tables clickA0 A=other" << false << false << true
                                                   << false;
    QTest::newRow("B emptied keeps the table commands") << "A=tables B=tables clickA0 B=empty" << true << true
                                                        << false << true;
    QTest::newRow("A emptied") << "A=tables B=tables clickA0 A=empty" << false << false << false << false;
    QTest::newRow("tab into B drops A's selection only") << "A=tables B=tables clickA0 enterB" << true << true
                                                          << true << false;
    QTest::newRow("keyboard selection in B") << "A=tables B=tables keyB" << true << true << true << false;
    QTest::newRow("click in B after A") << "A=tables B=tables clickA0 clickB0" << true << true << true << false;
}

void MainWindowTest::enablingScenarios()
{
    QFETCH(QString, steps);
    QFETCH(bool, show);
    QFETCH(bool, compareTable);
    QFETCH(bool, compareDatabases);
    QFETCH(bool, selectionA);
    Databases dbs;
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    ShowAndActivate(w);
    const QMap<QString, QString> dirs = {{"tables", ""}, {"empty", dbs.emptyDir}, {"other", dbs.otherDir}};
    for (const QString& step : steps.split(' ', Qt::SkipEmptyParts)) {
        const bool a = step.contains('A');
        QLineEdit* edit = a ? w.Edit1 : w.Edit2;
        FileListBox* list = a ? w.FLB1 : w.flb2;
        if (step.contains('=')) {
            const QString what = step.section('=', 1);
            edit->setText(what == "tables" ? (a ? dbs.dirA : dbs.dirB) : dirs.value(what));
            a ? w.Edit1Exit() : w.Edit2Exit();
        } else if (step.startsWith("click")) {
            ClickRow(list, 0);
        } else if (step.startsWith("key")) {
            list->setFocus(Qt::TabFocusReason);
            QTest::keyClick(list, Qt::Key_Down);
        } else if (step.startsWith("enter")) {
            list->setFocus(Qt::TabFocusReason);
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }
    const Enabling e = EnablingOf(w);
    QCOMPARE(e.show, show);
    QCOMPARE(e.compareTable, compareTable);
    QCOMPARE(e.compareDatabases, compareDatabases);
    QCOMPARE(w.FLB1->hasSelection(), selectionA);
    QVERIFY(notes.errors.isEmpty());
}

// Each case starts with A opened by alias DevA and its second entry selected.
void MainWindowTest::failures_data()
{
    QTest::addColumn<QString>("action");  // "type:<text>" or "alias:<name>"
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("aliasEntries");
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<bool>("connected");

    // <root> stands for the fixture's folder.
    QTest::newRow("typed directory missing") << "type:<root>/nowhere"
                                             << "Directory does not exist: <root>/nowhere." << 3 << "DevA" << ""
                                             << true;
    QTest::newRow("typed text names a file") << "type:<root>/A/bcd.db"
                                             << "Directory does not exist: <root>/A/bcd.db." << 3 << "DevA" << ""
                                             << true;
    // No full stop: ")" sorts before ".".
    QTest::newRow("typed text empty") << "type:"
                                      << "Directory does not exist: (empty path)" << 0 << "" << "STANDARD"
                                      << false;
    QTest::newRow("alias that cannot be opened") << "alias:Gone"
                                                 << "Directory does not exist: <root>/gone." << 3 << "Gone" << ""
                                                 << false;
}

void MainWindowTest::failures()
{
    QFETCH(QString, action);
    QFETCH(QString, error);
    QFETCH(int, aliasEntries);
    QFETCH(QString, alias);
    QFETCH(QString, driver);
    QFETCH(bool, connected);
    Databases dbs;
    error.replace("<root>", dbs.rootPath());
    action.replace("<root>", dbs.rootPath());

    ScopedRecordingNotifier notes;
    TfmCompMain w;
    ChooseAlias(w.CBx1, "DevA");
    w.FLB1->selectSilently(1);
    if (action.startsWith("type:")) {
        w.Edit1->setText(action.mid(5));
        w.Edit1Exit();
    } else {
        ChooseAlias(w.CBx1, action.mid(6));
    }
    QCOMPARE(notes.errors, QStringList({error}));
    QCOMPARE(w.CBx1->count(), aliasEntries);
    QCOMPARE(QString::fromStdString(w.DB1.aliasName()), alias);
    QCOMPARE(QString::fromStdString(w.DB1.driverName()), driver);
    QCOMPARE(w.DB1.connected(), connected);
    // The list keeps the directory it showed, with its selection.
    QCOMPARE(w.FLB1->directory(), dbs.dirA);
    QCOMPARE(Entries(w.FLB1), kTablesA);
    QCOMPARE(w.FLB1->selectedName(), QString("dbase_03.dbf"));
    if (action.startsWith("alias:")) QCOMPARE(w.Edit1->text(), dbs.dirA);
}

void MainWindowTest::showTableCommand_data()
{
    QTest::addColumn<int>("rowA");  // -1: no selection
    QTest::addColumn<int>("rowB");
    QTest::addColumn<bool>("viewerAFails");
    QTest::addColumn<QStringList>("opened");

    QTest::newRow("no selection") << -1 << -1 << false << QStringList();
    QTest::newRow("A only") << 0 << -1 << false << QStringList({"DB1:bcd.db"});
    QTest::newRow("B only") << -1 << 2 << false << QStringList({"DB2:LONG.DB"});
    QTest::newRow("both, A first") << 3 << 0 << false << QStringList({"DB1:Zeta.DB", "DB2:date4.db"});
    QTest::newRow("A's viewer fails, no B viewer") << 3 << 0 << true << QStringList({"DB1:Zeta.DB"});
}

void MainWindowTest::showTableCommand()
{
    QFETCH(int, rowA);
    QFETCH(int, rowB);
    QFETCH(bool, viewerAFails);
    QFETCH(QStringList, opened);
    Databases dbs;
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    QStringList calls;
    w.OpenTableViewer = [&](QWidget* owner, const QString& db, const QString& table) {
        calls << db + ":" + table;
        return !(viewerAFails && db == "DB1") && owner == &w;
    };
    ChooseAlias(w.CBx1, "DevA");
    ChooseAlias(w.CBx2, "DevB");
    w.FLB1->selectSilently(rowA);
    w.flb2->selectSilently(rowB);
    // The button (even while disabled), the menu item and a double click share one handler.
    w.btnTabStruClick();
    QCOMPARE(calls, opened);
    calls.clear();
    w.Show->trigger();
    QCOMPARE(calls, opened);
    if (rowA >= 0) {
        calls.clear();
        ShowAndActivate(w);
        const QRect r = w.FLB1->visualItemRect(w.FLB1->item(rowA));
        QTest::mouseClick(w.FLB1->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(w.FLB1->viewport(), Qt::LeftButton, {}, r.center());
        QVERIFY(!calls.isEmpty());
        QCOMPARE(calls.front(), opened.front());
    }
}

void MainWindowTest::compareTableCommand_data()
{
    QTest::addColumn<int>("rowA");
    QTest::addColumn<int>("rowB");
    QTest::addColumn<QString>("compared");  // empty: no window

    QTest::newRow("no selection") << -1 << -1 << "";
    QTest::newRow("A only") << 2 << -1 << "long.db";
    QTest::newRow("B only") << -1 << 1 << "DBASE4.dbf";
    QTest::newRow("both: B's name") << 2 << 2 << "LONG.DB";
}

void MainWindowTest::compareTableCommand()
{
    QFETCH(int, rowA);
    QFETCH(int, rowB);
    QFETCH(QString, compared);
    Databases dbs;
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    QStringList calls;
    w.OpenTableCompare = [&](QWidget*, const QString& table, orvanta::compare::CompareOpener opener) {
        QVERIFY(opener == orvanta::compare::CompareOpener::MainWindow);
        calls << table;
    };
    ChooseAlias(w.CBx1, "DevA");
    ChooseAlias(w.CBx2, "DevB");
    w.FLB1->selectSilently(rowA);
    w.flb2->selectSilently(rowB);
    w.btnCompareTableClick();
    w.comparetable->trigger();
    const QStringList expected = compared.isEmpty() ? QStringList() : QStringList({compared, compared});
    QCOMPARE(calls, expected);
}

void MainWindowTest::runInProgressLocksSelection()
{
    Databases dbs;
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    ChooseAlias(w.CBx1, "DevA");
    ChooseAlias(w.CBx2, "DevB");
    w.FLB1->selectSilently(0);
    w.FLB1Click();
    const Enabling before = EnablingOf(w);
    QVERIFY(before.show && before.compareTable && before.compareDatabases);
    int viewers = 0;
    w.OpenTableViewer = [&](QWidget*, const QString&, const QString&) { return ++viewers > 0; };

    w.setRunInProgress(true);
    for (QWidget* c : std::initializer_list<QWidget*>{w.CBx1, w.CBx2, w.Edit1, w.Edit2, w.btnDirBrowse1, w.btnDir2,
                                                      w.FLB1, w.flb2, w.btnTabStru, w.btnCompareTable,
                                                      w.btnComparison, w.Help, w.btnClose})
        QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
    QVERIFY(w.btnCancelComp->isEnabled() && w.chkSame->isEnabled());
    // Handlers reached another way (menu, a queued signal) are refused too.
    ChooseAlias(w.CBx1, "DevB");
    w.Edit2->setText(dbs.otherDir);
    w.Edit2Exit();
    w.Show->trigger();
    QCOMPARE(QString::fromStdString(w.DB1.aliasName()), QString("DevA"));
    QCOMPARE(w.flb2->directory(), dbs.dirB);
    QCOMPARE(viewers, 0);
    // Closing during a run asks the run to stop and closes once it has ended.
    QVERIFY(!w.close());
    QVERIFY(w.CancelRequested);
    QSignalSpy closed(&w, &TfmCompMain::mainWindowClosed);

    w.setRunInProgress(false);
    const Enabling after = EnablingOf(w);
    QCOMPARE(after.show, before.show);
    QCOMPARE(after.compareTable, before.compareTable);
    QCOMPARE(after.compareDatabases, before.compareDatabases);
    QVERIFY(w.FLB1->isEnabled() && w.CBx1->isEnabled());
    QVERIFY(closed.wait(2000));
}

void MainWindowTest::helpReadsStartDirectoryAfterListsMoved()
{
    Databases dbs;
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    ChooseAlias(w.CBx1, "DevA");
    QCOMPARE(QDir::currentPath(), dbs.dirA);
    QString shown;
    WhenModal([&](QWidget* dlg) {
        auto* viewer = qobject_cast<orvanta::dialogs::TfmNotes*>(dlg);
        QVERIFY(viewer);
        shown = viewer->RichEdit1->toPlainText();
        viewer->Button1->click();
    });
    w.HelpClick();
    QCOMPARE(shown, QString("Orvanta help"));
    QVERIFY(notes.errors.isEmpty());
}

void MainWindowTest::aboutShowsTheSameBoxEachTime()
{
    Databases dbs;
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    orvanta::dialogs::TAboutBox box;
    w.setAboutBox(&box);
    QList<QWidget*> seen;
    WhenModal([&](QWidget* dlg) {
        seen << dlg;
        QTest::keyClick(dlg, Qt::Key_Return);  // OK is the default button
    });
    w.aboutClick();
    WhenModal([&](QWidget* dlg) {
        seen << dlg;
        dlg->close();
    });
    w.about->trigger();
    QCOMPARE(seen, QList<QWidget*>({&box, &box}));
    QVERIFY(box.isHidden());
}

// Enter in a directory box opens the typed directory exactly as leaving the box does.
void MainWindowTest::enterInDirectoryBoxAppliesIt()
{
    Databases dbs;
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    ShowAndActivate(w);
    w.Edit2->setFocus(Qt::OtherFocusReason);
    w.Edit2->setText(dbs.dirB);
    QTest::keyClick(w.Edit2, Qt::Key_Return);
    QVERIFY(w.Edit2->hasFocus());
    QCOMPARE(Entries(w.flb2), kTablesB);
    QCOMPARE(w.CBx2->count(), 0);
    QCOMPARE(QString::fromStdString(w.DB2.driverName()), QString("STANDARD"));
    QCOMPARE(Params(w.DB2), QStringList({"PATH=" + dbs.dirB}));
    QVERIFY(w.DB2.connected());
    QVERIFY(notes.errors.isEmpty());
    // A directory that does not exist: the same error as on leaving, nothing else changes.
    w.Edit1->setFocus(Qt::OtherFocusReason);
    w.Edit1->setText(dbs.missingDir);
    QTest::keyClick(w.Edit1, Qt::Key_Enter);
    QCOMPARE(notes.errors.size(), 1);
    QVERIFY2(notes.errors[0].contains(dbs.missingDir), qPrintable(notes.errors[0]));
    QCOMPARE(w.CBx1->count(), 3);
    QVERIFY(!w.DB1.connected());
}

// The alias drop-down opens as a list of at most twelve visible entries, scrolling for more.
void MainWindowTest::aliasDropDownShowsAtMostTwelve()
{
    QTemporaryDir root;
    QString conf;
    for (int i = 0; i < 30; ++i) conf += QStringLiteral("[Alias%1]\nDRIVER=STANDARD\nPATH=%2\n\n").arg(i, 2, 10, QChar('0')).arg(root.path());
    QFile f(root.path() + "/engine.conf");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(conf.toUtf8());
    f.close();
    qputenv("ORVANTA_ENGINE_CONFIG", QFile::encodeName(root.path() + "/engine.conf"));
    orvanta::engine::Session::defaultSession().reloadConfig();
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    ShowAndActivate(w);
    for (QComboBox* box : {w.CBx1, w.CBx2}) {
        QCOMPARE(box->count(), 30);
        QCOMPARE(box->maxVisibleItems(), 12);
        box->showPopup();
        QAbstractItemView* view = box->view();
        QTRY_VERIFY(view->isVisible());
        const int rowHeight = view->visualRect(box->model()->index(0, 0)).height();
        QVERIFY(rowHeight > 0);
        const int rows = view->viewport()->height() / rowHeight;
        QVERIFY2(rows >= 11 && rows <= 12, qPrintable(QString::number(rows)));
        box->hidePopup();
    }
}

// Table lists follow the user's alphabetical order (collation), letter case ignored.
void MainWindowTest::tableListsInTheUsersAlphabeticalOrder()
{
    QTemporaryDir root;
    const QStringList names = {"zebra.db", QString::fromUtf8("\u00dcberweisung.DB"), QString::fromUtf8("\u00c4rger.db"),
                               "Apfel.dbf", "oslo.db"};
    for (const QString& n : names) Databases::copy("paradox/fields/bcd.db", root.path() + "/" + n);
    ScopedRecordingNotifier notes;
    const QByteArray saved = qgetenv("LC_ALL");
    for (const char* locale : {"de_DE.UTF-8", "sv_SE.UTF-8"}) {
        qputenv("LC_ALL", locale);
        TfmCompMain w;
        w.Edit1->setText(root.path());
        w.Edit1Exit();
        const QStringList expected =
            QByteArray(locale).startsWith("de")
                ? QStringList{"Apfel.dbf", QString::fromUtf8("\u00c4rger.db"), "oslo.db", QString::fromUtf8("\u00dcberweisung.DB"), "zebra.db"}
                : QStringList{"Apfel.dbf", "oslo.db", QString::fromUtf8("\u00dcberweisung.DB"), "zebra.db", QString::fromUtf8("\u00c4rger.db")};
        QStringList shown;
        for (int i = 0; i < w.FLB1->count(); ++i) shown << w.FLB1->item(i)->text();
        QCOMPARE(shown, expected);
        QCOMPARE(Entries(w.FLB1), expected);
    }
    if (saved.isNull()) qunsetenv("LC_ALL");
    else qputenv("LC_ALL", saved);
}

namespace {

// A small Paradox table written by the engine.
void WriteTable(const QString& dir, const QString& name)
{
    using namespace orvanta::engine;
    TableData t;
    t.definition.format = TableFormat::Paradox7;
    t.definition.tableName = name.toStdString();
    t.definition.fields = {{"ID", 'I', 4, 0}, {"NAME", 'A', 20, 0}};
    t.definition.keyFields = 1;
    WriteTables(QFile::encodeName(dir).toStdString(), {t});
}

// The window on screen with A and B typed into the directory boxes.
void ShowOnSides(TfmCompMain& w, const QString& a, const QString& b)
{
    w.show();
    w.Edit1->setText(a);
    w.Edit1Exit();
    w.Edit2->setText(b);
    w.Edit2Exit();
}

QString TopEntry(const FileListBox* list)
{
    const QListWidgetItem* top = list->itemAt(list->viewport()->rect().topLeft());
    return top ? top->text() : QString();
}

// Polls for the next modal window of type T that is not `previous` and runs `act` on it.
template <typename T>
void WhenModalOf(std::function<void(T*)> act, QPointer<QWidget> previous = {})
{
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [act, previous, poll](int left) {
        auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
        if (w && w != previous) return act(w);
        if (left > 0) QTimer::singleShot(10, [poll, left] { (*poll)(left - 1); });
    };
    QTimer::singleShot(0, [poll] { (*poll)(1000); });
}

}  // namespace

// A table list never keeps a stale listing: it is read again when a comparison starts and after
// a window that may have changed a side closes. The selection and the scroll position stay on
// their names while they are listed; a list shown a new directory starts at the top.
void MainWindowTest::tableListsAreReadAgainForEachComparison()
{
    QTemporaryDir root;
    const QString a = root.path() + "/A", b = root.path() + "/B", c = root.path() + "/C";
    for (const QString& d : {a, b, c}) QDir().mkpath(d);
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("T%1.DB").arg(i, 2, 10, QLatin1Char('0'));
        WriteTable(a, name);
        WriteTable(b, name);
        WriteTable(c, name);
    }
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    ShowOnSides(w, a, b);
    QStringList compared;
    std::function<void()> whileComparing;
    w.OpenTableCompare = [&](QWidget*, const QString& table, orvanta::compare::CompareOpener) {
        compared << table;
        if (whileComparing) whileComparing();
    };
    w.flb2->scrollToItem(w.flb2->item(10), QAbstractItemView::PositionAtTop);
    ClickRow(w.flb2, 12);
    QCOMPARE(TopEntry(w.flb2), QString("T10.DB"));

    // Made behind the list's back: read again when Compare Table starts, selection and scroll kept.
    WriteTable(b, "S.DB");
    w.btnCompareTableClick();
    QCOMPARE(compared, QStringList({"T12.DB"}));
    QCOMPARE(w.flb2->count(), 41);
    QCOMPARE(w.flb2->selectedName(), QString("T12.DB"));
    QCOMPARE(TopEntry(w.flb2), QString("T10.DB"));

    // Made while the comparison window was open (its "Make B like A…"): listed once it closes.
    whileComparing = [&] { WriteTable(b, "AUDIT.DB"); };
    w.btnCompareTableClick();
    whileComparing = nullptr;
    QCOMPARE(w.flb2->item(0)->text(), QString("AUDIT.DB"));
    QCOMPARE(w.flb2->selectedName(), QString("T12.DB"));

    // The selected table and the top one gone: no selection, the list at its top, nothing to compare.
    QVERIFY(QFile::remove(b + "/T12.DB") && QFile::remove(b + "/T10.DB"));
    w.FLB1->clearSelectionSilently();
    w.btnCompareTableClick();
    QCOMPARE(compared.size(), 2);
    QVERIFY(!w.flb2->hasSelection());
    QCOMPARE(TopEntry(w.flb2), QString("AUDIT.DB"));
    QVERIFY(!w.btnTabStru->isEnabled() && !w.btnCompareTable->isEnabled());

    // Another directory starts at the top.
    w.flb2->scrollToItem(w.flb2->item(10), QAbstractItemView::PositionAtTop);
    w.Edit2->setText(c);
    w.Edit2Exit();
    QCOMPARE(TopEntry(w.flb2), QString("T00.DB"));
    QVERIFY2(notes.errors.isEmpty(), qPrintable(notes.errors.join('\n')));
}

// The road: AUDIT.DB only in A, "Make B like A…" from the results window creates it in
// B; the comparison that runs again finds it in both, and its report lists no table only in A.
void MainWindowTest::makeBLikeAIsSeenByTheComparisonThatFollows()
{
    QTemporaryDir root;
    const QString a = root.path() + "/A", b = root.path() + "/B";
    for (const QString& d : {a, b}) QDir().mkpath(d);
    for (const char* name : {"AUDIT.DB", "ORDERS.DB"}) WriteTable(a, name);
    WriteTable(b, "ORDERS.DB");
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    ShowOnSides(w, a, b);

    auto rows = [](orvanta::app::TfmTables* t) {
        QStringList out;
        for (int r = 1; r < t->grid->rowCount(); ++r)
            out << (orvanta::dialogs::CellText(*t->grid, 0, r).trimmed() + " " + orvanta::dialogs::CellText(*t->grid, 1, r) +
                    " " + orvanta::dialogs::CellText(*t->grid, 2, r).trimmed())
                       .trimmed();
        return out;
    };
    QStringList first, second;
    QString report;
    QPointer<QWidget> firstWindow;
    WhenModalOf<orvanta::app::TfmTables>([&](orvanta::app::TfmTables* t) {
        firstWindow = t;
        first = rows(t);
        t->confirmSync = [](orvanta::compare::SyncPreviewDialog&) { return true; };
        t->grid->clearSelection();
        t->btnMakeBLikeAClick();  // closes the window when B was changed
        WhenModalOf<orvanta::app::TfmTables>(
            [&](orvanta::app::TfmTables* again) {
                second = rows(again);
                const QString file = root.path() + "/report.md";
                auto saved = orvanta::dialogs::SaveFileAsker();
                orvanta::dialogs::SaveFileAsker() = [&](QWidget*, const QString&, const QString&, const QString&) { return file; };
                again->btnSaveReportClick();
                orvanta::dialogs::SaveFileAsker() = saved;
                QFile f(file);
                if (f.open(QIODevice::ReadOnly)) report = QString::fromUtf8(f.readAll());
                again->close();
            },
            firstWindow);
    });
    w.btnComparisonClick();
    QTRY_VERIFY_WITH_TIMEOUT(!second.isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 10000);
    QCOMPARE(first, QStringList({"ORDERS.DB <-- same --> ORDERS.DB", "AUDIT.DB <-no match->"}));
    QCOMPARE(second, QStringList({"AUDIT.DB <-- same --> AUDIT.DB", "ORDERS.DB <-- same --> ORDERS.DB"}));
    QCOMPARE(Entries(w.flb2), QStringList({"AUDIT.DB", "ORDERS.DB"}));
    QVERIFY2(!report.isEmpty(), "no report written");
    QVERIFY2(!report.contains("AUDIT.DB") || !report.contains("only in A"), qPrintable(report));
    QVERIFY2(notes.errors.isEmpty(), qPrintable(notes.errors.join('\n')));
}

// The accents of capitals (É, Ö, Å) rise above the font's ascent: a row must leave them room, so
// that no ink of a name touches the top edge of its row, where the row would cut it.
void MainWindowTest::accentedCapitalsShowWholeInTheTableLists()
{
    QTemporaryDir root;
    const QStringList names = {QString::fromUtf8("\u00c9TUDE.DB"), QString::fromUtf8("\u00d6L.DB"),
                               QString::fromUtf8("\u00c5LAND.DB")};
    for (const QString& n : names) Databases::copy("paradox/fields/bcd.db", root.path() + "/" + n);
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    w.show();
    w.Edit1->setText(root.path());
    w.Edit1Exit();
    QCOMPARE(w.FLB1->count(), 3);
    w.FLB1->doItemsLayout();
    QImage shot(w.FLB1->viewport()->size(), QImage::Format_RGB32);
    w.FLB1->viewport()->render(&shot);
    for (int i = 0; i < w.FLB1->count(); ++i) {
        const QRect row = w.FLB1->visualItemRect(w.FLB1->item(i));
        int inkOnTopEdge = 0, ink = 0;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = row.left(); x <= row.right() && x < shot.width(); ++x)
                if (QColor(shot.pixel(x, y)).lightness() < 128) (y == row.top() ? inkOnTopEdge : ink)++;
        QVERIFY2(ink > 0, qPrintable(w.FLB1->item(i)->text() + ": nothing drawn"));
        QVERIFY2(inkOnTopEdge == 0, qPrintable(w.FLB1->item(i)->text() + ": cut at the top of its row"));
    }
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
