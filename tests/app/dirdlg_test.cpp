// The directory picker: where it opens, how a directory is opened in its list, and its result.
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/dirdlg.h"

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

QTEST_MAIN(DirDlgTest)
#include "dirdlg_test.moc"
