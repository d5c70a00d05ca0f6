#include "engine/dbase/values.h"

#include <cmath>
#include <cstring>

#include "engine/base/text_codec.h"

namespace orvanta::engine::dbase {
namespace {

// Latest day the engine's calendar text handles (9999-12-31): a timestamp past it is damage.
constexpr double kMaxTimestampMs = 3652059.0 * kMsPerDay + kMsPerDay;

std::string_view TrimView(ByteSpan b)
{
    std::size_t s = 0, e = b.size();
    while (s < e && (b[s] == ' ' || b[s] == 0)) ++s;
    while (e > s && (b[e - 1] == ' ' || b[e - 1] == 0)) --e;
    return std::string_view(reinterpret_cast<const char*>(b.data()) + s, e - s);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The ASCII number formats dBASE writes in N and F fields: optional sign, digits, optional
// fraction, optional exponent (F fields written by some tools).
bool IsNumberText(std::string_view t)
{
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    std::size_t digits = 0;
    while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
        std::size_t exp = 0;
        while (i < t.size() && IsDigit(t[i])) ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == t.size();
}

// The stored number without padding: no '+', a leading "0" before a bare fraction, and no
// trailing fraction zeros ("    1.2300" -> "1.23", "-.50" -> "-0.5", "4.000" -> "4"); the value
// stays exact. Exponent forms are kept as written.
std::string DecimalText(std::string_view t)
{
    std::string s(t);
    if (s[0] == '+') s.erase(0, 1);
    if (s.find_first_of("eE") != std::string::npos) return s;
    std::size_t sign = (s[0] == '-') ? 1 : 0;
    if (sign < s.size() && s[sign] == '.') s.insert(sign, "0");
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

std::uint64_t Be64(ByteSpan b)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | b[i];
    return v;
}

bool AllZero(ByteSpan b)
{
    for (auto x : b)
        if (x) return false;
    return true;
}

}  // namespace

Value DecodeField(const DbfField& f, ByteSpan b, const std::string& codePage, const std::string& part,
                  std::uint64_t fileOffset, const std::string& path)
{
    auto bad = [&](const std::string& what) {
        return EngineError::damagedAt(part, "field '" + f.name + "' " + what, fileOffset, path);
    };
    switch (f.type) {
    case 'C': {
        // Trailing blanks are padding; level-7 writers also leave a blank field all NULs.
        std::size_t e = b.size();
        while (e > 0 && (b[e - 1] == ' ' || b[e - 1] == 0)) --e;
        if (e == 0) return Value::null();
        return Value::string(ToUtf8(b.first(e), codePage));
    }
    case 'N': case 'F': {
        std::string_view t = TrimView(b);
        if (t.empty() || t.find_first_not_of('*') == std::string_view::npos) return Value::null();  // blank or overflow
        if (!IsNumberText(t)) throw bad("holds \"" + std::string(t) + "\", not a number");
        if (f.type == 'N' && f.width <= 4 && f.decimals == 0) {
            if (t.find_first_of(".eE") != std::string_view::npos) throw bad("holds \"" + std::string(t) + "\", not a whole number");
            return Value::integer(std::stoll(std::string(t)));
        }
        return Value::decimal(DecimalText(t));
    }
    case 'D': {
        std::string_view t = TrimView(b);
        if (t.empty() || t.find_first_not_of('0') == std::string_view::npos) return Value::null();
        if (t.size() != 8) throw bad("holds \"" + std::string(t) + "\", not a date");
        for (char c : t)
            if (!IsDigit(c)) throw bad("holds \"" + std::string(t) + "\", not a date");
        int y = std::stoi(std::string(t.substr(0, 4)));
        int m = std::stoi(std::string(t.substr(4, 2)));
        int d = std::stoi(std::string(t.substr(6, 2)));
        if (y < 1 || m < 1 || m > 12 || d < 1 || d > 31) throw bad("holds \"" + std::string(t) + "\", not a date");
        return Value::date(DayNumber(y, m, d));
    }
    case 'L': {
        switch (b[0]) {
        case 'T': case 't': case 'Y': case 'y': return Value::boolean(true);
        case 'F': case 'f': case 'N': case 'n': return Value::boolean(false);
        default: return Value::null();  // '?' or blank: unknown
        }
    }
    case 'M': case 'B': case 'G': {
        // Block numbers are right-aligned ASCII; some writers zero-pad, and all blanks or all
        // zeros mean "no memo" (§2 [doc][file]).
        std::string_view t = TrimView(b);
        std::uint64_t block = 0;
        for (char c : t) {
            if (!IsDigit(c)) throw bad("holds \"" + std::string(t) + "\", not a memo block number");
            block = block * 10 + std::uint64_t(c - '0');
        }
        if (block == 0) return Value::null();
        BlobRef r;
        r.location = block;
        return Value::blobValue(std::move(r));
    }
    case 'I': case '+': {
        if (b.size() != 4) throw bad("has width " + std::to_string(b.size()));
        if (AllZero(b)) return Value::null();
        std::uint32_t u = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
        return Value::integer(static_cast<std::int32_t>(u ^ 0x80000000u));
    }
    case 'O': {
        if (b.size() != 8) throw bad("has width " + std::to_string(b.size()));
        if (AllZero(b)) return Value::null();
        std::uint64_t u = Be64(b);
        // Stored so that the bytes sort: non-negative numbers have the sign bit set, negative ones
        // are inverted whole (§2 [file][impl×2]).
        u = (u & 0x8000000000000000ull) ? (u & 0x7FFFFFFFFFFFFFFFull) : ~u;
        double d;
        std::memcpy(&d, &u, 8);
        return Value::dbl(d);
    }
    case '@': {
        if (b.size() != 8) throw bad("has width " + std::to_string(b.size()));
        if (AllZero(b)) return Value::null();
        std::uint64_t u = Be64(b);
        double ms;
        std::memcpy(&ms, &u, 8);
        if (!std::isfinite(ms) || ms < kMsPerDay || ms >= kMaxTimestampMs) throw bad("holds an impossible timestamp");
        return Value::dateTime(ms);
    }
    default:
        return Value::bytes(Bytes(b.begin(), b.end()));
    }
}

}  // namespace orvanta::engine::dbase
