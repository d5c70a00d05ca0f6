#include "dialogs/rtf_reader.h"

#include <QColor>
#include <QStringDecoder>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/base/text_codec.h"

namespace orvanta::dialogs {
namespace {

// Nesting beyond this is still read, but its groups share the state of the deepest kept level:
// a hostile file cannot make the state stack grow without bound.
constexpr std::size_t kMaxDepth = 256;
// Twips to document pixels at 96 dots per inch.
constexpr double kTwipsPerPixel = 15.0;

enum class Destination { Text, Skip, FontTable, ColorTable };

struct CharState {
    bool bold = false, italic = false, underline = false;
    int halfPoints = 0;  // 0: the document's default size
    int font = -1;
    int foreground = 0;  // colour table index; 0 is "auto"
    int background = 0;
};

struct ParaState {
    Qt::Alignment align = Qt::AlignLeft;
    int leftTwips = 0, rightTwips = 0, firstTwips = 0;
};

struct State {
    Destination dest = Destination::Text;
    CharState chr;
    ParaState para;
    int ucSkip = 1;  // characters standing in for each \uN
};

struct FontEntry {
    std::string name;
    std::string codePage;  // from \fcharset; empty = the document's
};

// \fcharset values that name a Windows code page.
std::string CodePageOfCharset(int charset)
{
    switch (charset) {
    case 77: return "MACINTOSH";
    case 128: return "CP932";
    case 129: return "CP949";
    case 134: return "CP936";
    case 136: return "CP950";
    case 161: return "CP1253";
    case 162: return "CP1254";
    case 163: return "CP1258";
    case 177: return "CP1255";
    case 178: return "CP1256";
    case 186: return "CP1257";
    case 204: return "CP1251";
    case 222: return "CP874";
    case 238: return "CP1250";
    default: return {};
    }
}

// Groups whose content is never text for the reader.
bool IsSkippedDestination(const std::string& word)
{
    static const char* const kSkipped[] = {
        "stylesheet", "info",      "pict",       "object",      "header",     "headerl",   "headerr",
        "headerf",    "footer",    "footerl",    "footerr",     "footerf",    "fldinst",   "listtable",
        "listoverridetable",       "revtbl",     "rsidtbl",     "generator",  "themedata", "colorschememapping",
        "latentstyles", "datastore", "xmlnstbl", "filetbl",     "nonshppict", "bkmkstart", "bkmkend",
        "footnote",   "annotation", "atnid",     "atnauthor",   "pgdsctbl",   "mmathPr",   "userprops",
        "template",   "docvar",    "wgrffmtfilter"};
    for (const char* s : kSkipped)
        if (word == s) return true;
    return false;
}

class RtfReader {
public:
    RtfReader(const QByteArray& data, QTextDocument& doc) : data_(data), cursor_(&doc) {}

    void run()
    {
        stack_.push_back(State{});
        const std::size_t n = static_cast<std::size_t>(data_.size());
        while (pos_ < n) {
            const char c = data_[static_cast<qsizetype>(pos_)];
            if (c == '{') {
                ++pos_;
                flushText();
                skipPending_ = 0;
                if (stack_.size() < kMaxDepth)
                    stack_.push_back(stack_.back());
                else
                    ++overflowDepth_;
            } else if (c == '}') {
                ++pos_;
                closeGroup();
            } else if (c == '\\') {
                ++pos_;
                controlSequence();
            } else if (c == '\r' || c == '\n') {
                ++pos_;
            } else {
                ++pos_;
                literalByte(static_cast<unsigned char>(c));
            }
        }
        flushText();
        applyBlockFormat();
    }

private:
    State& st() { return stack_.back(); }

    void closeGroup()
    {
        flushText();
        skipPending_ = 0;
        if (overflowDepth_ > 0) {
            --overflowDepth_;
            return;
        }
        if (stack_.size() <= 1) return;  // unbalanced '}': ignore
        const Destination leaving = st().dest;
        stack_.pop_back();
        if (leaving == Destination::FontTable && st().dest != Destination::FontTable) finishFontEntry();
    }

    // ---- characters

    void literalByte(unsigned char b)
    {
        if (skipPending_ > 0) {
            --skipPending_;
            return;
        }
        switch (st().dest) {
        case Destination::Skip: return;
        case Destination::FontTable:
            if (b == ';')
                finishFontEntry();
            else if (fontNameOpen_)
                fontName_.push_back(static_cast<char>(b));
            return;
        case Destination::ColorTable:
            if (b == ';') {
                colors_.push_back(colorOpen_ ? QColor(red_, green_, blue_) : QColor());
                colorOpen_ = false;
                red_ = green_ = blue_ = 0;
            }
            return;
        case Destination::Text: pendingBytes_.push_back(static_cast<char>(b)); return;
        }
    }

    void unicodeChar(int value)
    {
        if (st().dest != Destination::Text) {
            skipPending_ = st().ucSkip;
            return;
        }
        flushBytes();
        // Values above 32767 are written as negative numbers.
        const char32_t code = static_cast<char32_t>(value < 0 ? value + 65536 : value);
        pendingText_ += QString::fromUcs4(&code, 1);
        skipPending_ = st().ucSkip;
    }

    void special(QChar ch)
    {
        if (skipPending_ > 0) {
            --skipPending_;
            return;
        }
        if (st().dest != Destination::Text) return;
        flushBytes();
        pendingText_ += ch;
    }

    std::string codePage()
    {
        const int f = st().chr.font;
        auto it = fonts_.find(f);
        if (it != fonts_.end() && !it->second.codePage.empty()) return it->second.codePage;
        return documentCodePage_;
    }

    void flushBytes()
    {
        if (pendingBytes_.empty()) return;
        const auto* p = reinterpret_cast<const std::uint8_t*>(pendingBytes_.data());
        pendingText_ += QString::fromStdString(engine::ToUtf8({p, pendingBytes_.size()}, codePage()));
        pendingBytes_.clear();
    }

    void flushText()
    {
        flushBytes();
        if (pendingText_.isEmpty()) return;
        cursor_.insertText(pendingText_, charFormat());
        pendingText_.clear();
    }

    QTextCharFormat charFormat()
    {
        const CharState& c = st().chr;
        QTextCharFormat f;
        if (c.bold) f.setFontWeight(QFont::Bold);
        if (c.italic) f.setFontItalic(true);
        if (c.underline) f.setFontUnderline(true);
        if (c.halfPoints > 0) f.setFontPointSize(c.halfPoints / 2.0);
        if (auto it = fonts_.find(c.font); it != fonts_.end() && !it->second.name.empty())
            f.setFontFamilies({QString::fromStdString(engine::ToUtf8(
                {reinterpret_cast<const std::uint8_t*>(it->second.name.data()), it->second.name.size()},
                documentCodePage_))});
        if (c.foreground > 0 && c.foreground < static_cast<int>(colors_.size()) && colors_[c.foreground].isValid())
            f.setForeground(colors_[c.foreground]);
        if (c.background > 0 && c.background < static_cast<int>(colors_.size()) && colors_[c.background].isValid())
            f.setBackground(colors_[c.background]);
        return f;
    }

    void applyBlockFormat()
    {
        const ParaState& p = st().para;
        QTextBlockFormat f;
        f.setAlignment(p.align);
        f.setLeftMargin(p.leftTwips / kTwipsPerPixel);
        f.setRightMargin(p.rightTwips / kTwipsPerPixel);
        f.setTextIndent(p.firstTwips / kTwipsPerPixel);
        cursor_.setBlockFormat(f);
    }

    void endParagraph()
    {
        if (st().dest != Destination::Text) return;
        flushText();
        // RTF paragraph properties in force at \par belong to the paragraph it ends.
        applyBlockFormat();
        cursor_.insertBlock();
    }

    void finishFontEntry()
    {
        if (fontNameOpen_) {
            FontEntry& e = fonts_[fontIndex_];
            e.name = fontName_;
            while (!e.name.empty() && e.name.back() == ' ') e.name.pop_back();
        }
        fontName_.clear();
        fontNameOpen_ = false;
    }

    // ---- control words

    void controlSequence()
    {
        const std::size_t n = static_cast<std::size_t>(data_.size());
        if (pos_ >= n) return;
        const char c = data_[static_cast<qsizetype>(pos_)];
        if (!IsLetter(c)) {
            ++pos_;
            controlSymbol(c);
            return;
        }
        std::string word;
        while (pos_ < n && IsLetter(data_[static_cast<qsizetype>(pos_)])) {
            if (word.size() < 32) word.push_back(data_[static_cast<qsizetype>(pos_)]);
            ++pos_;
        }
        bool hasParam = false;
        bool negative = false;
        std::int64_t param = 0;
        if (pos_ < n && data_[static_cast<qsizetype>(pos_)] == '-') {
            negative = true;
            ++pos_;
        }
        while (pos_ < n && IsDigit(data_[static_cast<qsizetype>(pos_)])) {
            hasParam = true;
            if (param < 100000000000LL) param = param * 10 + (data_[static_cast<qsizetype>(pos_)] - '0');
            ++pos_;
        }
        if (pos_ < n && data_[static_cast<qsizetype>(pos_)] == ' ') ++pos_;
        if (negative) param = -param;
        param = std::clamp<std::int64_t>(param, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        controlWord(word, hasParam, static_cast<int>(param));
    }

    static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static int HexValue(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    void controlSymbol(char c)
    {
        switch (c) {
        case '\'': {
            const std::size_t n = static_cast<std::size_t>(data_.size());
            if (pos_ + 2 > n) {  // cut off at the end of the file
                pos_ = n;
                return;
            }
            int hi = pos_ < n ? HexValue(data_[static_cast<qsizetype>(pos_)]) : -1;
            int lo = pos_ + 1 < n ? HexValue(data_[static_cast<qsizetype>(pos_ + 1)]) : -1;
            if (hi < 0 || lo < 0) return;
            pos_ += 2;
            literalByte(static_cast<unsigned char>(hi * 16 + lo));
            return;
        }
        case '*':
            // An ignorable destination: known ones are handled by their word, the rest skipped.
            ignorableNext_ = true;
            return;
        case '\\':
        case '{':
        case '}': literalByte(static_cast<unsigned char>(c)); return;
        case '~': special(QChar(0x00A0)); return;
        case '_': special(QChar(0x2011)); return;
        case '-': return;  // optional hyphen
        case '\r':
        case '\n': endParagraph(); return;
        case '\t': special(QLatin1Char('\t')); return;
        default: return;
        }
    }

    void controlWord(const std::string& w, bool hasParam, int p)
    {
        const bool ignorable = ignorableNext_;
        ignorableNext_ = false;
        State& s = st();
        // Destinations.
        if (w == "fonttbl") {
            flushText();
            s.dest = Destination::FontTable;
            return;
        }
        if (w == "colortbl") {
            flushText();
            s.dest = Destination::ColorTable;
            colors_.clear();
            return;
        }
        if (IsSkippedDestination(w)) {
            flushText();
            s.dest = Destination::Skip;
            return;
        }
        // Known words that are not destinations; an unknown word after \* starts a skipped group.
        if (s.dest == Destination::FontTable) {
            if (w == "f") {
                finishFontEntry();
                fontIndex_ = hasParam ? p : 0;
                fontNameOpen_ = true;
                fonts_[fontIndex_];
            } else if (w == "fcharset" && hasParam) {
                fonts_[fontIndex_].codePage = CodePageOfCharset(p);
            } else if (ignorable) {
                s.dest = Destination::Skip;
            }
            return;
        }
        if (s.dest == Destination::ColorTable) {
            const int v = std::clamp(p, 0, 255);
            if (w == "red") red_ = v, colorOpen_ = true;
            else if (w == "green") green_ = v, colorOpen_ = true;
            else if (w == "blue") blue_ = v, colorOpen_ = true;
            return;
        }
        if (s.dest == Destination::Skip) return;

        const bool on = !hasParam || p != 0;
        auto charChange = [&](auto apply) {
            flushText();
            apply(s.chr);
        };
        if (w == "par") return endParagraph();
        if (w == "line") return special(QChar(QChar::LineSeparator));
        if (w == "tab") return special(QLatin1Char('\t'));
        if (w == "emdash") return special(QChar(0x2014));
        if (w == "endash") return special(QChar(0x2013));
        if (w == "bullet") return special(QChar(0x2022));
        if (w == "lquote") return special(QChar(0x2018));
        if (w == "rquote") return special(QChar(0x2019));
        if (w == "ldblquote") return special(QChar(0x201C));
        if (w == "rdblquote") return special(QChar(0x201D));
        if (w == "u" && hasParam) return unicodeChar(p);
        if (w == "uc") {
            s.ucSkip = std::clamp(p, 0, 16);
            return;
        }
        if (w == "bin") {
            // Raw bytes: skipped whole, never taken for control words.
            flushText();
            const std::size_t left = static_cast<std::size_t>(data_.size()) - pos_;
            pos_ += std::min<std::size_t>(left, hasParam && p > 0 ? static_cast<std::size_t>(p) : 0);
            return;
        }
        if (w == "ansicpg" && hasParam) {
            documentCodePage_ = engine::CodePageName(static_cast<unsigned>(std::max(p, 0)));
            return;
        }
        if (w == "ansi") return void(documentCodePage_ = "CP1252");
        if (w == "mac") return void(documentCodePage_ = "MACINTOSH");
        if (w == "pc") return void(documentCodePage_ = "CP437");
        if (w == "pca") return void(documentCodePage_ = "CP850");
        if (w == "b") return charChange([&](CharState& c) { c.bold = on; });
        if (w == "i") return charChange([&](CharState& c) { c.italic = on; });
        if (w == "ul") return charChange([&](CharState& c) { c.underline = on; });
        if (w == "ulnone") return charChange([&](CharState& c) { c.underline = false; });
        if (w == "fs") return charChange([&](CharState& c) { c.halfPoints = hasParam ? std::clamp(p, 0, 3276) : 0; });
        if (w == "f") return charChange([&](CharState& c) { c.font = hasParam ? p : 0; });
        if (w == "cf") return charChange([&](CharState& c) { c.foreground = std::max(p, 0); });
        if (w == "cb" || w == "highlight") return charChange([&](CharState& c) { c.background = std::max(p, 0); });
        if (w == "plain") return charChange([&](CharState& c) { c = CharState{}; });
        if (w == "pard") {
            s.para = ParaState{};
            return;
        }
        if (w == "ql") return void(s.para.align = Qt::AlignLeft);
        if (w == "qr") return void(s.para.align = Qt::AlignRight);
        if (w == "qc") return void(s.para.align = Qt::AlignHCenter);
        if (w == "qj") return void(s.para.align = Qt::AlignJustify);
        if (w == "li") return void(s.para.leftTwips = p);
        if (w == "ri") return void(s.para.rightTwips = p);
        if (w == "fi") return void(s.para.firstTwips = p);
        if (ignorable) {
            flushText();
            s.dest = Destination::Skip;
        }
    }

    const QByteArray& data_;
    QTextCursor cursor_;
    std::size_t pos_ = 0;
    std::vector<State> stack_;
    std::size_t overflowDepth_ = 0;
    bool ignorableNext_ = false;
    int skipPending_ = 0;

    std::string documentCodePage_ = "CP1252";
    std::string pendingBytes_;
    QString pendingText_;

    std::map<int, FontEntry> fonts_;
    int fontIndex_ = 0;
    bool fontNameOpen_ = false;
    std::string fontName_;

    std::vector<QColor> colors_;
    bool colorOpen_ = false;
    int red_ = 0, green_ = 0, blue_ = 0;
};

QString PlainText(const QByteArray& data)
{
    // Stateless: a cut-off sequence at the end is an error, not bytes held back for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(data);
    if (!utf8.hasError()) return text;
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
    return QString::fromStdString(engine::ToUtf8({p, static_cast<std::size_t>(data.size())}, "CP1252"));
}

}  // namespace

bool IsRichText(const QByteArray& data) { return data.startsWith("{\\rtf"); }

void LoadRichText(const QByteArray& data, QTextDocument& document)
{
    document.clear();
    if (!IsRichText(data)) {
        document.setPlainText(PlainText(data));
        return;
    }
    RtfReader(data, document).run();
}

}  // namespace orvanta::dialogs
