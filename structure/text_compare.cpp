#include "structure/text_compare.h"

#include <algorithm>
#include <locale>
#include <utility>

namespace orvanta::structure {

namespace {

// The user's locale, read once. An unset or unknown LANG/LC_* makes std::locale("") throw; the
// classic locale still folds ASCII, which is what such a user expects.
const std::locale& UserLocale()
{
    static const std::locale loc = [] {
        try {
            return std::locale("");
        } catch (const std::exception&) {
            return std::locale::classic();
        }
    }();
    return loc;
}

// Decodes one UTF-8 sequence at text[i]; a malformed byte comes back as -1 - byte so that it
// survives folding unchanged and never equals a real character.
long DecodeOne(const std::string& text, std::size_t& i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > text.size()) {
        ++i;
        return -1 - long(b0);
    }
    long cp = b0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return -1 - long(b0);
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    static const long minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return -1 - long(b0);
    }
    i += len;
    return cp;
}

void EncodeOne(long cp, std::string& out)
{
    if (cp < 0) {
        out += static_cast<char>(-1 - cp);
    } else if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string FoldCase(const std::string& text)
{
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(UserLocale());
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        long cp = DecodeOne(text, i);
        if (cp >= 0) {
            long lower = static_cast<long>(ctype.tolower(static_cast<wchar_t>(cp)));
            // A mapping out of the valid range would make the key undecodable; keep the original.
            if (lower >= 0 && lower <= 0x10FFFF && !(lower >= 0xD800 && lower <= 0xDFFF)) cp = lower;
        }
        EncodeOne(cp, out);
    }
    return out;
}

bool SameTextIgnoreCase(const std::string& a, const std::string& b) { return FoldCase(a) == FoldCase(b); }

int CompareTextIgnoreCase(const std::string& a, const std::string& b)
{
    // Folded keys are valid UTF-8 apart from kept malformed bytes, and UTF-8 byte order is code
    // point order, so a plain byte comparison orders them by character.
    int c = FoldCase(a).compare(FoldCase(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int IndexOfText(const std::vector<std::string>& list, const std::string& text)
{
    const std::string key = FoldCase(text);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (FoldCase(list[i]) == key) return static_cast<int>(i);
    return -1;
}

void SortTextList(std::vector<std::string>& list)
{
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(list.size());
    for (auto& s : list) keyed.emplace_back(FoldCase(s), std::move(s));
    std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = std::move(keyed[i].second);
}

}  // namespace orvanta::structure
