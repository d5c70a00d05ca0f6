#include "engine/base/text_codec.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace orvanta::engine {
namespace {


std::mutex g_mutex;

// Converters are expensive to open; they are kept for the life of the process and closed at exit.
struct ConverterCache {
    std::map<std::pair<std::string, std::string>, iconv_t> open;
    ~ConverterCache()
    {
        for (auto& [key, cd] : open)
            if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
};

iconv_t Get(const std::string& to, const std::string& from)
{
    static ConverterCache cache;
    auto key = std::make_pair(to, from);
    auto it = cache.open.find(key);
    if (it != cache.open.end()) return it->second;
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    cache.open.emplace(key, cd);
    return cd;
}

bool IsAscii(ByteSpan b)
{
    for (auto c : b)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

std::string CodePageName(unsigned number) { return "CP" + std::to_string(number == 0 ? 437 : number); }

bool CodePageKnown(const std::string& codePage)
{
    // Not through the converter cache: names typed by users (or fuzzers) must not pile up there.
    if (codePage.empty()) return false;
    iconv_t cd = iconv_open("UTF-8", codePage.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

std::string ToUtf8(ByteSpan bytes, const std::string& codePage)
{
    if (IsAscii(bytes)) return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::lock_guard lock(g_mutex);
    iconv_t cd = Get("UTF-8", codePage.empty() ? "CP437" : codePage);
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = Get("UTF-8", "CP437");
    std::string out;
    out.reserve(bytes.size() * 2);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    size_t inLeft = bytes.size();
    char buf[1024];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, static_cast<size_t>(o - buf));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            out += "\xEF\xBF\xBD";  // U+FFFD for a byte the code page does not define
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

Bytes FromUtf8(const std::string& text, const std::string& codePage)
{
    ByteSpan span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (IsAscii(span)) return Bytes(span.begin(), span.end());
    std::lock_guard lock(g_mutex);
    iconv_t cd = Get(codePage.empty() ? "CP437" : codePage, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw EngineError::invalid("Unknown code page " + codePage);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    Bytes out;
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buf[1024];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.insert(out.end(), reinterpret_cast<std::uint8_t*>(buf), reinterpret_cast<std::uint8_t*>(o));
        if (r == static_cast<size_t>(-1) && errno != E2BIG)
            throw EngineError::invalid("The text \"" + text + "\" has a character that code page " +
                                       (codePage.empty() ? "CP437" : codePage) + " cannot hold");
    }
    return out;
}

}  // namespace orvanta::engine
