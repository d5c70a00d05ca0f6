// The directory picker: where it opens, how a directory is opened in its list, and its result.
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <QGuiApplication>
#include <QScreen>
#include <unistd.h>

#include "app/dirdlg.h"
#include "dialogs/notifier.h"

using orvanta::app::TfmDirDlg;

namespace {

int RowOf(QListWidget* list, const QString& path)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(Qt::UserRole).toString() == path) return i;
    return -1;
}

void DoubleClick(QListWidget* list, int row)
{
    const QRect r = list->visualItemRect(list->item(row));
    // An item view takes a double click only after the press that starts it.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

}  // namespace

class DirDlgTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        savedCwd_ = QDir::currentPath();
        root_ = QDir(tmp_.path()).canonicalPath();
        for (const char* d : {"/data/dev", "/data/prod", "/data/Archive"}) QDir().mkpath(root_ + d);
        QDir::setCurrent(root_ + "/data");
    }
    void cleanup() { QDir::setCurrent(savedCwd_); }

    void opensOnCurrentDirectory();
    void doubleClickOpensEntries();
    void result_data();
    void result();
    void placementAndSize();
    void subdirectoriesInTheUsersAlphabeticalOrder();
    void deletedDirectoriesLeadToTheNearestParent();
    void unenterableAndUnreadableDirectoriesAreReported();

private:
    QTemporaryDir tmp_;
    QString root_, savedCwd_;
};

void DirDlgTest::opensOnCurrentDirectory()
{
    TfmDirDlg dlg;
    QCOMPARE(dlg.windowTitle(), QString("Select Directory"));
    QVERIFY(!dlg.ChosenDirectory);
    QCOMPARE(dlg.directory(), root_ + "/data");
    QVERIFY(dlg.DriveComboBox1->count() >= 1);
    QCOMPARE(dlg.DriveComboBox1->itemText(0), QString("/"));
    // The path from the root down, then the subdirectories in name order ignoring case.
    QStringList paths;
    for (int i = 0; i < dlg.DirectoryListBox1->count(); ++i)
        paths << dlg.DirectoryListBox1->item(i)->data(Qt::UserRole).toString();
    QStringList expected{"/"};
    QString p;
    for (const QString& part : (root_ + "/data").split('/', Qt::SkipEmptyParts)) expected << (p += "/" + part);
    expected << root_ + "/data/Archive" << root_ + "/data/dev" << root_ + "/data/prod";
    QCOMPARE(paths, expected);
    QCOMPARE(dlg.DirectoryListBox1->currentItem()->data(Qt::UserRole).toString(), root_ + "/data");
}

void DirDlgTest::doubleClickOpensEntries()
{
    TfmDirDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    DoubleClick(dlg.DirectoryListBox1, RowOf(dlg.DirectoryListBox1, root_ + "/data/dev"));
    QCOMPARE(dlg.directory(), root_ + "/data/dev");
    // Up again through an entry of the path.
    DoubleClick(dlg.DirectoryListBox1, RowOf(dlg.DirectoryListBox1, root_));
    QCOMPARE(dlg.directory(), root_);
    QVERIFY(RowOf(dlg.DirectoryListBox1, root_ + "/data") >= 0);
}

void DirDlgTest::result_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("chosen");  // relative to the fixture; "-" for none

    // OK takes the open directory, not an entry that is merely highlighted.
    QTest::newRow("OK") << "ok" << "/data/prod";
    QTest::newRow("Enter on the default button") << "enter" << "/data/prod";
    QTest::newRow("Cancel") << "cancel" << "-";
    QTest::newRow("Escape") << "escape" << "-";
    QTest::newRow("close box") << "close" << "-";
}

void DirDlgTest::result()
{
    QFETCH(QString, how);
    QFETCH(QString, chosen);
    TfmDirDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    dlg.openDirectory(root_ + "/data/prod");
    dlg.DirectoryListBox1->setCurrentRow(RowOf(dlg.DirectoryListBox1, root_ + "/data"));
    if (how == "ok") dlg.Button1->click();
    if (how == "enter") QTest::keyClick(&dlg, Qt::Key_Return);
    if (how == "cancel") dlg.Button2->click();
    if (how == "escape") QTest::keyClick(&dlg, Qt::Key_Escape);
    if (how == "close") dlg.close();
    QVERIFY(dlg.isHidden());
    if (chosen == "-") {
        QVERIFY(!dlg.ChosenDirectory);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    } else {
        QVERIFY(dlg.ChosenDirectory);
        QCOMPARE(*dlg.ChosenDirectory, root_ + chosen);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }
}

void DirDlgTest::placementAndSize()
{
    TfmDirDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // A fixed client area of 299 by 250, centred on the screen.
    QCOMPARE(dlg.size(), QSize(299, 250));
    QCOMPARE(dlg.minimumSize(), QSize(299, 250));
    QCOMPARE(dlg.maximumSize(), QSize(299, 250));
    const QPoint centre = dlg.screen()->availableGeometry().center();
    QVERIFY2((dlg.frameGeometry().center() - centre).manhattanLength() <= 4,
             qPrintable(QStringLiteral("centre %1,%2").arg(dlg.frameGeometry().center().x()).arg(dlg.frameGeometry().center().y())));
}

void DirDlgTest::subdirectoriesInTheUsersAlphabeticalOrder()
{
    for (const char* d : {"/data/zebra", "/data/\u00c4rger", "/data/\u00dcberweisung", "/data/apfel"})
        QDir().mkpath(root_ + QString::fromUtf8(d));
    const QByteArray saved = qgetenv("LC_ALL");
    qputenv("LC_ALL", "de_DE.UTF-8");
    TfmDirDlg dlg;
    if (saved.isNull()) qunsetenv("LC_ALL"); else qputenv("LC_ALL", saved);
    QStringList names;
    const int first = RowOf(dlg.DirectoryListBox1, root_ + "/data") + 1;
    for (int i = first; i < dlg.DirectoryListBox1->count(); ++i)
        names << QFileInfo(dlg.DirectoryListBox1->item(i)->data(Qt::UserRole).toString()).fileName();
    QCOMPARE(names, (QStringList{"apfel", "Archive", QString::fromUtf8("\u00c4rger"), "dev", "prod",
                                 QString::fromUtf8("\u00dcberweisung"), "zebra"}));
}

void DirDlgTest::deletedDirectoriesLeadToTheNearestParent()
{
    orvanta::dialogs::ScopedRecordingNotifier notes;
    // The process's current directory was deleted, two levels deep.
    QDir().mkpath(root_ + "/data/dev/deep/er");
    QDir::setCurrent(root_ + "/data/dev/deep/er");
    QVERIFY(QDir(root_ + "/data/dev/deep").removeRecursively());
    {
        TfmDirDlg dlg;
        QCOMPARE(dlg.directory(), root_ + "/data/dev");
        QVERIFY(RowOf(dlg.DirectoryListBox1, root_ + "/data") >= 0);
        dlg.Button1->click();
        QVERIFY(dlg.ChosenDirectory);
        QCOMPARE(*dlg.ChosenDirectory, root_ + "/data/dev");
    }
    QVERIFY(notes.errors.isEmpty());

    // The open directory is deleted while the picker shows it: OK moves to what is left, says
    // so, and hands back nothing yet; a second OK takes the parent.
    QDir::setCurrent(root_ + "/data");
    TfmDirDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    dlg.openDirectory(root_ + "/data/dev");
    QVERIFY(QDir(root_ + "/data/dev").removeRecursively());
    dlg.Button1->click();
    QVERIFY(dlg.isVisible());
    QVERIFY(!dlg.ChosenDirectory);
    QCOMPARE(notes.errors, QStringList{"Directory does not exist: " + root_ + "/data/dev."});
    QCOMPARE(dlg.directory(), root_ + "/data");
    dlg.Button1->click();
    QVERIFY(dlg.ChosenDirectory);
    QCOMPARE(*dlg.ChosenDirectory, root_ + "/data");
}

void DirDlgTest::unenterableAndUnreadableDirectoriesAreReported()
{
    // Permission checks need an ordinary user; as root, act as "nobody" while opening. The
    // fixture's folders let others in; the temporary folder itself lies in /tmp.
    const bool root = ::geteuid() == 0;
    QVERIFY(QFile::setPermissions(root_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                             QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QString locked = root_ + "/data/locked", blind = root_ + "/data/blind";
    QDir().mkpath(locked + "/inside");
    QDir().mkpath(blind + "/inside");
    for (const QString& d : {root_ + "/data", root_ + "/data/dev"})
        QFile::setPermissions(d, QFileInfo(d).permissions() | QFileDevice::ReadOther | QFileDevice::ExeOther);
    // Readable but not enterable; enterable but not readable.
    QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ReadOther));
    QVERIFY(QFile::setPermissions(blind, QFileDevice::ExeOwner | QFileDevice::ExeOther));

    orvanta::dialogs::ScopedRecordingNotifier notes;
    TfmDirDlg dlg;
    dlg.openDirectory(root_ + "/data/dev");
    if (root) QVERIFY(::setegid(65534) == 0 && ::seteuid(65534) == 0);
    const bool enteredLocked = dlg.openDirectory(locked);
    const bool enteredBlind = dlg.openDirectory(blind);
    if (root) QVERIFY(::seteuid(0) == 0 && ::setegid(0) == 0);
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(blind, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(!enteredLocked);
    QVERIFY(!enteredBlind);
    QCOMPARE(notes.errors, (QStringList{"Cannot open the directory " + locked + ": Permission denied.",
                                        "Cannot read the directory " + blind + ": Permission denied."}));
    // The list stays on the directory it showed, with its entries.
    QCOMPARE(dlg.directory(), root_ + "/data/dev");
    QCOMPARE(dlg.DirectoryListBox1->currentItem()->data(Qt::UserRole).toString(), root_ + "/data/dev");
}

QTEST_MAIN(DirDlgTest)
#include "dirdlg_test.moc"
