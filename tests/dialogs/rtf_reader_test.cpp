// The help file's RTF reader on small snippets: the text it yields and the formatting found at
// chosen characters, described as a short string (see Describe).
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

#include "dialogs/rtf_reader.h"

using orvanta::dialogs::IsRichText;
using orvanta::dialogs::LoadRichText;

namespace {

// The formatting of the character at `pos`: "b i u 14pt font=X fg=#rrggbb bg=#rrggbb" for the
// character, then "center|right|justify li=N ri=N fi=N" (pixels) for its paragraph; defaults omitted.
QString Describe(QTextDocument& doc, int pos)
{
    QTextCursor c(&doc);
    c.setPosition(pos);
    c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    const QTextCharFormat f = c.charFormat();
    QStringList out;
    if (f.fontWeight() >= QFont::Bold) out << "b";
    if (f.fontItalic()) out << "i";
    if (f.fontUnderline()) out << "u";
    if (f.hasProperty(QTextFormat::FontPointSize)) out << QString::number(f.fontPointSize()) + "pt";
    if (!f.fontFamilies().toStringList().isEmpty()) out << "font=" + f.fontFamilies().toStringList().join(',');
    if (f.hasProperty(QTextFormat::ForegroundBrush)) out << "fg=" + f.foreground().color().name();
    if (f.hasProperty(QTextFormat::BackgroundBrush)) out << "bg=" + f.background().color().name();
    const QTextBlockFormat b = doc.findBlock(pos).blockFormat();
    if (b.alignment() & Qt::AlignHCenter) out << "center";
    if (b.alignment() & Qt::AlignRight) out << "right";
    if (b.alignment() & Qt::AlignJustify) out << "justify";
    if (b.leftMargin() != 0) out << "li=" + QString::number(b.leftMargin());
    if (b.rightMargin() != 0) out << "ri=" + QString::number(b.rightMargin());
    if (b.textIndent() != 0) out << "fi=" + QString::number(b.textIndent());
    return out.join(' ');
}

}  // namespace

class RtfReaderTest : public QObject {
    Q_OBJECT
private slots:
    void snippets_data();
    void snippets();
    void hostileInputEndsCleanly_data();
    void hostileInputEndsCleanly();
};

void RtfReaderTest::snippets_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("probes");  // "<position>:<Describe result>"

    QTest::newRow("paragraphs") << QByteArray("{\\rtf1\\ansi Hello\\par World}") << "Hello\nWorld"
                                << QStringList{"0:", "6:"};
    QTest::newRow("bold italic underline switch on and off")
        << QByteArray("{\\rtf1 a\\b bold\\b0 \\i it\\i0 \\ul u\\ulnone x\\ul0 y}") << "aboldituxy"
        << QStringList{"0:", "1:b", "4:b", "5:i", "7:u", "8:", "9:"};
    QTest::newRow("a group restores the formatting")
        << QByteArray("{\\rtf1 {\\b x{\\i y}z}w}") << "xyzw" << QStringList{"0:b", "1:b i", "2:b", "3:"};
    QTest::newRow("plain resets the character formatting")
        << QByteArray("{\\rtf1\\b\\i\\fs30 a\\plain b}") << "ab" << QStringList{"0:b i 15pt", "1:"};
    QTest::newRow("colour table, size, foreground and background")
        << QByteArray("{\\rtf1{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\\fs28\\cf1 r\\cb2 s\\cf0 "
                      "t}")
        << "rst" << QStringList{"0:14pt fg=#ff0000", "1:14pt fg=#ff0000 bg=#0000ff", "2:14pt bg=#0000ff"};
    QTest::newRow("font table") << QByteArray("{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier New;}}"
                                              "\\f1 mono\\f0 sans}")
                                << "monosans" << QStringList{"0:font=Courier New", "4:font=Arial"};
    QTest::newRow("alignment and indents belong to the paragraph they end")
        << QByteArray("{\\rtf1\\qc centred\\par\\pard\\qr\\li300\\ri150\\fi-75 right\\par\\pard\\qj just\\par\\pard\\ql "
                      "left}")
        << "centred\nright\njust\nleft"
        << QStringList{"0:center", "8:right li=20 ri=10 fi=-5", "14:justify", "19:"};
    QTest::newRow("8-bit characters in the default code page") << QByteArray("{\\rtf1\\ansi caf\\'e9 \\'80}")
                                                               << QString::fromUtf8("café €") << QStringList();
    QTest::newRow("8-bit characters in a declared code page")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}") << QString::fromUtf8("При") << QStringList();
    QTest::newRow("font charset overrides the code page")
        << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset161 Greek;}}\\f1 \\'e1\\f0 \\'e1}")
        << QString::fromUtf8("αá") << QStringList();
    QTest::newRow("unicode with one replacement character") << QByteArray("{\\rtf1 a\\u8364?b}")
                                                            << QString::fromUtf8("a€b") << QStringList();
    QTest::newRow("unicode with \\uc2 skips two") << QByteArray("{\\rtf1\\uc2 \\u8364\\'80\\'80z}")
                                                  << QString::fromUtf8("€z") << QStringList();
    QTest::newRow("unicode with \\uc0 skips none") << QByteArray("{\\rtf1\\uc0\\u8364 z}") << QString::fromUtf8("€z")
                                                   << QStringList();
    QTest::newRow("negative unicode values") << QByteArray("{\\rtf1 \\u-3?}") << QString(QChar(0xFFFD))
                                             << QStringList();
    QTest::newRow("\\uc ends with its group") << QByteArray("{\\rtf1 {\\uc0 \\u65 }\\u66 xy}") << "ABy"
                                              << QStringList();
    QTest::newRow("ignorable and skipped destinations")
        << QByteArray("{\\rtf1{\\*\\generator Writer;}{\\*\\unknown hidden {nested}}{\\info{\\title T}}"
                      "{\\stylesheet{\\s1 Heading;}}{\\pict\\pngblip 89504e47}shown{\\field{\\*\\fldinst HYPERLINK "
                      "x}{\\fldrslt link}}}")
        << "shownlink" << QStringList();
    QTest::newRow("escaped and special characters")
        << QByteArray("{\\rtf1 a\\{b\\}c\\\\d\\tab e\\~f\\-g\\emdash\\bullet\\lquote q\\rquote}")
        << QString::fromUtf8("a{b}c\\d\te\u00a0fg—•‘q’") << QStringList();
    QTest::newRow("line break inside a paragraph") << QByteArray("{\\rtf1 one\\line two}")
                                                   << QString::fromUtf8("one\u2028two") << QStringList();
    QTest::newRow("binary data is skipped whole") << QByteArray("{\\rtf1 a\\bin4 {}\\\\b}") << "ab" << QStringList();
    QTest::newRow("line ends in the source are not text")
        << QByteArray("{\\rtf1 one\r\ntwo\\\npara}") << "onetwo\npara" << QStringList();
    QTest::newRow("not RTF: UTF-8 plain text") << QByteArray("Plain {\\b text}\nline 2")
                                               << "Plain {\\b text}\nline 2" << QStringList{"0:"};
    QTest::newRow("not RTF: Windows-1252 plain text") << QByteArray("caf\xe9") << QString::fromUtf8("café")
                                                      << QStringList();
}

void RtfReaderTest::snippets()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, text);
    QFETCH(QStringList, probes);
    QTextDocument doc;
    doc.setPlainText("old content");
    LoadRichText(data, doc);
    QString raw = doc.toRawText();
    raw.replace(QChar::ParagraphSeparator, '\n');
    QCOMPARE(raw, text);
    for (const QString& p : probes) QCOMPARE(Describe(doc, p.section(':', 0, 0).toInt()), p.section(':', 1));
}

// Damaged or hostile help files: reading ends, keeping the text it could read.
void RtfReaderTest::hostileInputEndsCleanly_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text");

    QTest::newRow("deep nesting") << "{\\rtf1 " + QByteArray(100000, '{') + "x" + QByteArray(100000, '}') + "}"
                                  << "x";
    QTest::newRow("deep nesting never closed") << "{\\rtf1 " + QByteArray(50000, '{') + "\\b x" << "x";
    QTest::newRow("too many closing braces") << QByteArray("{\\rtf1 a}}}}b") << "ab";
    QTest::newRow("truncated in a group") << QByteArray("{\\rtf1 {\\b bo") << "bo";
    QTest::newRow("truncated hex escape") << QByteArray("{\\rtf1 x\\'e") << "x";
    QTest::newRow("truncated after a backslash") << QByteArray("{\\rtf1 x\\") << "x";
    QTest::newRow("bad hex digits") << QByteArray("{\\rtf1 x\\'zzy}") << "xzzy";
    QTest::newRow("huge parameters") << QByteArray("{\\rtf1\\fs99999999999999999999 a\\uc99999999999 \\u65 bc"
                                                   "\\bin99999999999999 xyz}")
                                     << "aA";
    QTest::newRow("huge colour index") << QByteArray("{\\rtf1{\\colortbl;}\\cf2147483647 a\\cb-5 b}") << "ab";
    QTest::newRow("binary length past the end") << QByteArray("{\\rtf1 a\\bin50 bc") << "a";
    QTest::newRow("endless control word") << "{\\rtf1 a\\" + QByteArray(100000, 'q') + " b}" << "ab";
}

void RtfReaderTest::hostileInputEndsCleanly()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, text);
    QVERIFY(IsRichText(data));
    QTextDocument doc;
    LoadRichText(data, doc);
    QCOMPARE(doc.toPlainText(), text);
}

QTEST_MAIN(RtfReaderTest)
#include "rtf_reader_test.moc"
