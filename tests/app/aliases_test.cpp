// Database > "Aliases…": the aliases listed from the engine configuration, added, edited and
// removed through the window with only their own lines of the file changed, refusals shown with
// the dialog left open, and both alias boxes of the main window filled again afterwards.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "app/aliases.h"
#include "app/main.h"
#include "dialogs/notifier.h"
#include "engine/access/session.h"

using orvanta::app::TfmAliasEdit;
using orvanta::app::TfmAliases;
using orvanta::app::TfmCompMain;
using orvanta::dialogs::ScopedRecordingNotifier;

namespace {

// A configuration with comments, blank lines and two aliases, in a temporary folder that also
// holds their directories and one more.
struct Configuration {
    QTemporaryDir root;
    QString dir, file;

    Configuration()
    {
        dir = QDir(root.path()).canonicalPath();
        for (const char* d : {"dev", "customer", "new"}) QDir(dir).mkpath(QString::fromLatin1(d));
        file = dir + "/engine.conf";
        write(text());
        qputenv("ORVANTA_ENGINE_CONFIG", QFile::encodeName(file));
        orvanta::engine::Session::defaultSession().reloadConfig();
    }
    ~Configuration() { qunsetenv("ORVANTA_ENGINE_CONFIG"); }

    // The starting text, or it with one alias's lines replaced.
    QString text(const QString& dev = QString(), const QString& customer = QString()) const
    {
        const QString devLines = dev.isNull() ? QStringLiteral("[Dev]\nPATH=%1/dev\n\n").arg(dir) : dev;
        const QString customerLines =
            customer.isNull() ? QStringLiteral("[Customer]\n; Cyrillic\nPATH=%1/customer\nCODEPAGE=CP866\n").arg(dir)
                              : customer;
        return "; shared aliases\n\n" + devLines + "# the customer's copy\n" + customerLines;
    }
    void write(const QString& t) const
    {
        QFile f(file);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(t.toUtf8());
    }
    QString read() const
    {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }
};

QStringList Row(const QTableWidget* grid, int r)
{
    QStringList cells;
    for (int c = 0; c < grid->columnCount(); ++c) cells << (grid->item(r, c) ? grid->item(r, c)->text() : QString());
    return cells;
}

QStringList Items(const QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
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

void SelectAlias(TfmAliases& list, const QString& name)
{
    const auto found = list.grdAliases->findItems(name, Qt::MatchExactly);
    QVERIFY2(!found.isEmpty(), qPrintable(name));
    list.grdAliases->selectRow(found.front()->row());
}

}  // namespace

class AliasesTest : public QObject {
    Q_OBJECT
private slots:
    void listsTheConfiguration();
    void changes_data();
    void changes();
    void mainWindowFillsBothAliasBoxesAgain();
};

void AliasesTest::listsTheConfiguration()
{
    Configuration conf;
    ScopedRecordingNotifier notes;
    TfmAliases list;
    QCOMPARE(list.windowTitle(), QString("Aliases"));
    QCOMPARE(list.lblFile->text(), "Engine configuration: " + conf.file);
    QCOMPARE(list.grdAliases->rowCount(), 2);
    QCOMPARE(Row(list.grdAliases, 0), QStringList({"Dev", conf.dir + "/dev", ""}));
    QCOMPARE(Row(list.grdAliases, 1), QStringList({"Customer", conf.dir + "/customer", "CP866"}));
    // Edit and Remove wait for a selection.
    QVERIFY(!list.btnEdit->isEnabled() && !list.btnRemove->isEnabled());
    SelectAlias(list, "Customer");
    QVERIFY(list.btnEdit->isEnabled() && list.btnRemove->isEnabled());

    // A malformed file: its error once, an empty list.
    conf.write("[Dev]\nnonsense\n");
    TfmAliases broken;
    QCOMPARE(broken.grdAliases->rowCount(), 0);
    QCOMPARE(notes.errors,
             QStringList({"Malformed engine configuration (line 2: expected KEY=VALUE): " + conf.file + "."}));
}

void AliasesTest::changes_data()
{
    QTest::addColumn<QString>("button");    // btnAdd, btnEdit or btnRemove
    QTest::addColumn<QString>("select");    // the row selected first
    QTest::addColumn<QStringList>("typed");  // name, directory (below the folder), code page; or the answer
    QTest::addColumn<QString>("dev");       // Dev's lines afterwards (null: as they were)
    QTest::addColumn<QString>("customer");  // Customer's lines afterwards
    QTest::addColumn<QString>("added");     // lines appended
    QTest::addColumn<QString>("error");     // the error shown, the editor then left open

    QTest::newRow("add") << "btnAdd" << "" << QStringList({"New", "new", "CP1251"}) << QString() << QString()
                         << "\n[New]\nDRIVER=STANDARD\nPATH=%1/new\nCODEPAGE=CP1251\n" << "";
    QTest::newRow("add a name taken") << "btnAdd" << "" << QStringList({"dev", "new", ""}) << QString() << QString()
                                      << "" << "Alias Dev already exists: %2.";
    QTest::newRow("add a name with ']'") << "btnAdd" << "" << QStringList({"A]", "new", ""}) << QString()
                                         << QString() << "" << "An alias name cannot hold ']': A].";
    QTest::newRow("add a missing directory") << "btnAdd" << "" << QStringList({"X", "gone", ""}) << QString()
                                             << QString() << "" << "Directory does not exist: %1/gone.";
    QTest::newRow("rename") << "btnEdit" << "Dev" << QStringList({"Development", "dev", ""})
                            << "[Development]\nPATH=%1/dev\n\n" << QString() << "" << "";
    QTest::newRow("other directory, code page cleared")
        << "btnEdit" << "Customer" << QStringList({"Customer", "new", ""}) << QString()
        << "[Customer]\n; Cyrillic\nPATH=%1/new\n" << "" << "";
    QTest::newRow("edit onto a name taken") << "btnEdit" << "Customer" << QStringList({"DEV", "customer", "CP866"})
                                            << QString() << QString() << "" << "Alias Dev already exists: %2.";
    QTest::newRow("unknown code page") << "btnEdit" << "Dev" << QStringList({"Dev", "dev", "CP-NONE"}) << QString()
                                       << QString() << "" << "Unknown code page: CP-NONE.";
    QTest::newRow("remove") << "btnRemove" << "Dev" << QStringList({"yes"}) << "" << QString() << "" << "";
    QTest::newRow("remove, answered no") << "btnRemove" << "Customer" << QStringList({"no"}) << QString()
                                         << QString() << "" << "";
}

void AliasesTest::changes()
{
    QFETCH(QString, button);
    QFETCH(QString, select);
    QFETCH(QStringList, typed);
    QFETCH(QString, dev);
    QFETCH(QString, customer);
    QFETCH(QString, added);
    QFETCH(QString, error);
    Configuration conf;
    ScopedRecordingNotifier notes;
    TfmAliases list;
    if (!select.isEmpty()) SelectAlias(list, select);
    const QString before = conf.read();

    bool leftOpen = false;
    if (button == "btnRemove") {
        notes.answer = typed.front() == "yes";
    } else {
        WhenModal([&](QWidget* w) {
            auto* edit = qobject_cast<TfmAliasEdit*>(w);
            QVERIFY(edit);
            if (button == "btnEdit") QCOMPARE(edit->edtName->text(), select);
            edit->edtName->setText(typed[0]);
            edit->edtDirectory->setText(conf.dir + "/" + typed[1]);
            edit->CBxCodePage->setCurrentText(typed[2]);
            edit->btnOK->click();
            leftOpen = edit->isVisible();
            if (leftOpen) edit->btnCancel->click();
        });
    }
    list.findChild<QPushButton*>(button)->click();

    const auto filled = [&](QString t) { return t.replace("%1", conf.dir).replace("%2", conf.file); };
    QCOMPARE(conf.read(), filled(conf.text(dev.isNull() ? dev : filled(dev), customer.isNull() ? customer : filled(customer)) +
                                 added));
    QCOMPARE(notes.errors, error.isEmpty() ? QStringList() : QStringList({filled(error)}));
    QCOMPARE(leftOpen, !error.isEmpty());
    if (button == "btnRemove") QCOMPARE(notes.questions, QStringList({"Remove the alias " + select + "?"}));
    // The list shows the file as it now is.
    QCOMPARE(list.grdAliases->rowCount(), int(orvanta::engine::EngineConfig::LoadFile(conf.file.toStdString()).aliases.size()));
    if (before == conf.read()) return;
    if (button != "btnRemove") {
        QCOMPARE(list.grdAliases->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(Row(list.grdAliases, list.grdAliases->currentRow()).front(), typed[0]);
    }
}

void AliasesTest::mainWindowFillsBothAliasBoxesAgain()
{
    Configuration conf;
    ScopedRecordingNotifier notes;
    TfmCompMain w;
    QCOMPARE(Items(w.CBx1), QStringList({"Dev", "Customer"}));
    w.CBx1->setCurrentIndex(0);
    emit w.CBx1->activated(0);
    // Typing a directory for B empties its alias box.
    w.Edit2->setText(conf.dir + "/customer");
    w.Edit2Exit();
    QCOMPARE(w.CBx2->count(), 0);

    QVERIFY(w.Database->actions().contains(w.Aliases));
    QCOMPARE(w.Aliases->text(), QString("Aliases\u2026"));
    WhenModal([&](QWidget* dlg) {
        auto* list = qobject_cast<TfmAliases*>(dlg);
        QVERIFY(list);
        WhenModal([&](QWidget* e) {
            auto* edit = qobject_cast<TfmAliasEdit*>(e);
            QVERIFY(edit);
            edit->edtName->setText("New");
            edit->edtDirectory->setText(conf.dir + "/new");
            edit->btnOK->click();
        });
        list->btnAdd->click();
        list->btnClose->click();
    });
    w.Aliases->trigger();

    const QStringList now = {"Dev", "Customer", "New"};
    QCOMPARE(Items(w.CBx1), now);
    QCOMPARE(Items(w.CBx2), now);
    QCOMPARE(w.CBx1->currentText(), QString("Dev"));
    QCOMPARE(w.CBx2->currentIndex(), -1);
    // The new alias opens a side at once.
    w.CBx2->setCurrentIndex(2);
    emit w.CBx2->activated(2);
    QCOMPARE(w.Edit2->text(), conf.dir + "/new");
    QVERIFY(notes.errors.isEmpty());
}

QTEST_MAIN(AliasesTest)
#include "aliases_test.moc"
