// The help viewer (notes.rtf from the start directory) and the about box.
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QtTest>

#include "demo/demo_databases.h"
#include "dialogs/about.h"
#include "dialogs/notes.h"
#include "dialogs/notifier.h"

using orvanta::dialogs::ScopedRecordingNotifier;
using orvanta::dialogs::TAboutBox;
using orvanta::dialogs::TfmNotes;

class NotesTest : public QObject {
    Q_OBJECT
private slots:
    void helpFile_data();
    void helpFile();
    void shippedHelpFile();
    void helpInstalledBesideTheProgram_data();
    void helpInstalledBesideTheProgram();
    void viewerIsReadOnly();
    void eachOpeningReadsTheFileAgain();
    void opensAtTheFirstLine();
    void aboutBox();

private:
    static void Write(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
};

void NotesTest::helpFile_data()
{
    QTest::addColumn<QByteArray>("content");  // "-": no file
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("firstWordBold");
    QTest::addColumn<QString>("error");  // <dir> stands for the start directory

    QTest::newRow("rich text") << QByteArray("{\\rtf1\\ansi{\\b Orvanta}\\par compares structures.}")
                               << "Orvanta\ncompares structures." << true << "";
    QTest::newRow("plain text named notes.rtf") << QByteArray("Orvanta {\\b plain}\r\nsecond line")
                                                << "Orvanta {\\b plain}\nsecond line" << false << "";
    QTest::newRow("missing file") << QByteArray("-") << "RichEdit1" << false
                                  << "Cannot open file <dir>/notes.rtf.";
}

void NotesTest::helpFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, text);
    QFETCH(bool, firstWordBold);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString start = dir.path();
    if (content != "-") Write(start + "/notes.rtf", content);
    ScopedRecordingNotifier notes;
    TfmNotes viewer(start);
    QCOMPARE(viewer.windowTitle(), QString("Orvanta Help"));
    QCOMPARE(viewer.Button1->text(), QString("Close"));
    QString shown = viewer.RichEdit1->toPlainText();
    shown.remove('\r');
    QCOMPARE(shown, text);
    QTextCursor c(viewer.RichEdit1->document());
    c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    QCOMPARE(c.charFormat().fontWeight() >= QFont::Bold, firstWordBold);
    const QStringList errors = error.isEmpty() ? QStringList() : QStringList{QString(error).replace("<dir>", start)};
    QCOMPARE(notes.errors, errors);
}

// The help text the demo installs, read through our RTF reader: its title is a bold heading, and
// none of its control words leak into the text.
void NotesTest::shippedHelpFile()
{
    QTemporaryDir dir;
    const std::string& rtf = orvanta::demo::NotesRtf();
    Write(dir.path() + "/notes.rtf", QByteArray::fromStdString(rtf));
    ScopedRecordingNotifier notes;
    TfmNotes viewer(dir.path());
    QVERIFY(notes.errors.isEmpty());
    const QString text = viewer.RichEdit1->toPlainText();
    QVERIFY(text.startsWith("Orvanta: Database Comparison Utility\n"));
    QVERIFY2(!text.contains('\\') && !text.contains('{') && !text.contains("Arial"), qPrintable(text.left(400)));
    QTextCursor c(viewer.RichEdit1->document());
    c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    QVERIFY(c.charFormat().fontWeight() >= QFont::Bold);
    QCOMPARE(c.charFormat().fontPointSize(), 14.0);
    // Every part of the program has its section, headed as the first ones are: the windows the
    // program began with, and what came after them.
    const QStringList sections = {"The main window", "Compare Databases", "Compare Table", "Show Table",
                                  "Editing records", "Make B like A", "Structure snapshots", "Reports",
                                  "Compare Data", "Aliases", "Check and Repair", "The demo databases"};
    QStringList headings;
    for (QTextBlock b = viewer.RichEdit1->document()->begin(); b.isValid(); b = b.next()) {
        if (b.begin().atEnd()) continue;  // an empty line has no fragment to ask
        const QTextCharFormat f = b.begin().fragment().charFormat();
        if (f.fontWeight() >= QFont::Bold && f.fontPointSize() == 12.0) headings << b.text();
    }
    QCOMPARE(headings, sections);
    // The texts of commands it names are the windows' own.
    for (const char* command : {"Make B like A\u2026", "Save Snapshot of A\u2026", "Save Report\u2026", "Aliases\u2026",
                                "Compare Data", "Append record", "Delete record", "Check Database A\u2026", "Repair\u2026"})
        QVERIFY2(text.contains(QString::fromUtf8(command)), command);
}

// Started from a menu, the start directory (the home folder) holds no help: the copy installed
// with the program is found from the program's directory, also after the prefix was moved.
void NotesTest::helpInstalledBesideTheProgram_data()
{
    QTest::addColumn<bool>("inStart");      // notes.rtf in the start directory
    QTest::addColumn<bool>("installed");    // <prefix>/share/orvanta/notes.rtf
    QTest::addColumn<QString>("program");   // the program's directory, <prefix> standing for the prefix
    QTest::addColumn<QString>("expected");  // <start> or <prefix>

    QTest::newRow("start directory first") << true << true << "<prefix>/bin" << "<start>/notes.rtf";
    QTest::newRow("else the installed copy") << false << true << "<prefix>/bin" << "<prefix>/share/orvanta/notes.rtf";
    QTest::newRow("neither: the start directory's, reported missing")
        << false << false << "<prefix>/bin" << "<start>/notes.rtf";
    QTest::newRow("program directory unknown") << false << true << "" << "<start>/notes.rtf";
    QTest::newRow("a program at another depth does not see it")
        << false << true << "<prefix>/libexec/orvanta" << "<start>/notes.rtf";
}

void NotesTest::helpInstalledBesideTheProgram()
{
    QFETCH(bool, inStart);
    QFETCH(bool, installed);
    QFETCH(QString, program);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString start = dir.path() + "/home";
    const QString first = dir.path() + "/opt/orvanta";
    for (const QString& d : {start, first + "/bin", first + "/libexec/orvanta", first + "/share/orvanta"})
        QVERIFY(QDir().mkpath(d));
    if (inStart) Write(start + "/notes.rtf", "{\\rtf1 started here}");
    if (installed) Write(first + "/share/orvanta/notes.rtf", "{\\rtf1 installed}");
    // The prefix is moved as a whole after installing.
    const QString prefix = dir.path() + "/moved";
    QVERIFY(QDir().rename(first, prefix));
    auto fill = [&](QString s) { return s.replace("<start>", start).replace("<prefix>", prefix); };

    QCOMPARE(TfmNotes::NotesPath(start, fill(program)), fill(expected));
    ScopedRecordingNotifier notes;
    TfmNotes viewer(start, nullptr, fill(program));
    const QString shown = viewer.RichEdit1->toPlainText();
    QCOMPARE(shown, !inStart && !installed         ? QString("RichEdit1")
                    : expected.startsWith("<start>") ? QString(inStart ? "started here" : "RichEdit1")
                                                     : QString("installed"));
    QCOMPARE(notes.errors.size(), shown == "RichEdit1" ? 1 : 0);
}

void NotesTest::viewerIsReadOnly()
{
    QTemporaryDir dir;
    Write(dir.path() + "/notes.rtf", "{\\rtf1 Help text}");
    TfmNotes viewer(dir.path());
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    viewer.RichEdit1->setFocus();
    QTest::keyClicks(viewer.RichEdit1, "typed");
    QCOMPARE(viewer.RichEdit1->toPlainText(), QString("Help text"));
    // Selecting still works.
    QTest::keyClick(viewer.RichEdit1, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(viewer.RichEdit1->textCursor().selectedText(), QString("Help text"));
    QCOMPARE(viewer.RichEdit1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    viewer.Button1->click();
    QVERIFY(viewer.isHidden());
}

void NotesTest::eachOpeningReadsTheFileAgain()
{
    QTemporaryDir dir;
    ScopedRecordingNotifier notes;
    {
        TfmNotes first(dir.path());
        QCOMPARE(first.RichEdit1->toPlainText(), QString("RichEdit1"));
    }
    Write(dir.path() + "/notes.rtf", "{\\rtf1 now here}");
    TfmNotes second(dir.path());
    QCOMPARE(second.RichEdit1->toPlainText(), QString("now here"));
    QCOMPARE(notes.errors.size(), 1);
}

// A help text longer than the viewer opens scrolled to its top, the cursor on its first line;
// the shipped text as well, whose promise about Enter in the Directory box the main window keeps.
void NotesTest::opensAtTheFirstLine()
{
    QTemporaryDir dir;
    QByteArray rtf = "{\\rtf1 First line\\par ";
    for (int i = 0; i < 300; ++i) rtf += "filler line " + QByteArray::number(i) + "\\par ";
    rtf += "last line}";
    for (const QByteArray& content : {rtf, QByteArray::fromStdString(orvanta::demo::NotesRtf())}) {
        Write(dir.path() + "/notes.rtf", content);
        ScopedRecordingNotifier notes;
        TfmNotes viewer(dir.path());
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        QVERIFY(viewer.RichEdit1->verticalScrollBar()->maximum() > 0);
        QCOMPARE(viewer.RichEdit1->verticalScrollBar()->value(), 0);
        QCOMPARE(viewer.RichEdit1->textCursor().position(), 0);
        QCOMPARE(viewer.RichEdit1->cursorForPosition(QPoint(5, 5)).blockNumber(), 0);
        QVERIFY(notes.errors.isEmpty());
    }
    const QString shipped = QString::fromStdString(orvanta::demo::NotesRtf());
    QVERIFY(shipped.contains("type the directory that holds the tables and press Enter"));
}

void NotesTest::aboutBox()
{
    TAboutBox box;
    QCOMPARE(box.windowTitle(), QString("About"));
    QCOMPARE(box.ProductName->text(), QString("Orvanta"));
    QCOMPARE(box.Version->text(), QString("Version 1.0"));
    QVERIFY(box.OKButton->isDefault());
    QCOMPARE(box.OKButton->text(), QString("OK"));
    QVERIFY(!box.ProgramIcon->pixmap().isNull());
    QVERIFY(box.isHidden());
    // A dialog border: the user cannot resize it.
    QVERIFY(box.minimumSize() == box.maximumSize());
    QVERIFY(box.width() >= 298 && box.height() >= 213);
    // Enter (the default button) and the close box both leave it ready for the next showing.
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::keyClick(&box, Qt::Key_Return);
    QVERIFY(box.isHidden());
    QCOMPARE(box.result(), int(QDialog::Accepted));
    box.show();
    box.close();
    QVERIFY(box.isHidden());
    box.show();
    QVERIFY(box.isVisible());
}

QTEST_MAIN(NotesTest)
#include "notes_test.moc"
