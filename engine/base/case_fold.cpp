#include "engine/base/case_fold.h"

#include <array>
#include <locale>

namespace orvanta::engine {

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

// What the locale makes of each ASCII character, looked up once: table names are mostly ASCII,
// and folding thousands of them per comparison must not cost a virtual call per character. A
// locale may fold an ASCII letter outside ASCII (Turkish 'I'), so the table holds the code point.
struct AsciiFolds {
    std::array<long, 128> to{};
    explicit AsciiFolds(const std::ctype<wchar_t>& ctype)
    {
        for (long c = 0; c < 128; ++c) {
            long lower = static_cast<long>(ctype.tolower(static_cast<wchar_t>(c)));
            to[static_cast<std::size_t>(c)] =
                lower >= 0 && lower <= 0x10FFFF && !(lower >= 0xD800 && lower <= 0xDFFF) ? lower : c;
        }
    }
};

}  // namespace

std::string FoldCase(const std::string& text)
{
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(UserLocale());
    static const AsciiFolds ascii(ctype);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            const long lower = ascii.to[b0];
            if (lower < 0x80)
                out += static_cast<char>(lower);
            else
                EncodeOne(lower, out);
            ++i;
            continue;
        }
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

}  // namespace orvanta::engine
