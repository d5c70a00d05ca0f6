#include "engine/base/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <cctype>
#include "engine/base/engine_error.h"

namespace orvanta::engine {

bool operator==(const Value& a, const Value& b)
{
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.b == b.b;
    case Value::Kind::Int: case Value::Kind::Date: case Value::Kind::Time: return a.i == b.i;
    case Value::Kind::Double: case Value::Kind::DateTime: return a.d == b.d;
    case Value::Kind::Decimal: case Value::Kind::Text: return a.text == b.text;
    case Value::Kind::Bytes: return a.raw == b.raw;
    case Value::Kind::Blob: return a.blob.size == b.blob.size && a.blob.inlineData == b.blob.inlineData &&
                                   a.blob.location == b.blob.location;
    }
    return false;
}

// Days from civil, after H. Hinnant's public-domain algorithm, shifted so 0001-01-01 = 1.
std::int64_t DayNumber(int y, int m, int d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t unixDays = era * 146097 + static_cast<std::int64_t>(doe) - 719468;
    return unixDays + 719163;  // 1970-01-01 is day 719163
}

void CivilFromDayNumber(std::int64_t dayNumber, int& year, int& month, int& day)
{
    std::int64_t z = dayNumber - 719163 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

std::string DateText(std::int64_t dayNumber)
{
    int y, m, d;
    CivilFromDayNumber(dayNumber, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

std::string TimeText(std::int64_t ms)
{
    if (ms < 0) ms = 0;
    char buf[32];
    long long s = ms / 1000;
    int frac = static_cast<int>(ms % 1000);
    if (frac)
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03d", s / 3600, (s / 60) % 60, s % 60, frac);
    else
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    return buf;
}

std::string DateTimeText(double ms)
{
    if (!std::isfinite(ms)) return "?";
    double days = std::floor(ms / kMsPerDay);
    auto rest = static_cast<std::int64_t>(std::llround(ms - days * kMsPerDay));
    auto day = static_cast<std::int64_t>(days);
    if (rest >= static_cast<std::int64_t>(kMsPerDay)) {
        ++day;
        rest = 0;
    }
    return DateText(day) + " " + TimeText(rest);
}

std::string DoubleText(double v, int significantDigits)
{
    char buf[400];  // the longest plain text of a double within the exponents kept plain
    if (significantDigits > 0)
        return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, significantDigits).ptr);
    // The shortest text would pick whichever form is shorter ("1e+05" for 100000); the form
    // follows the exponent instead, so a number reads the same here as where it is rounded.
    const std::string scientific(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr);
    const auto e = scientific.find('e');
    if (e == std::string::npos) return scientific;  // inf, nan
    const int exponent = std::atoi(scientific.c_str() + e + 1);
    if (exponent < -4 || exponent >= 15) {
        // "1e+20" rather than "1.0e+20"; the exponent keeps at least two digits.
        return scientific;
    }
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
}

std::string ValueText(const Value& v, FieldType type)
{
    switch (v.kind) {
    case Value::Kind::Null: return {};
    case Value::Kind::Bool: return v.b ? "True" : "False";
    case Value::Kind::Int: return std::to_string(v.i);
    case Value::Kind::Double: return DoubleText(v.d);
    case Value::Kind::Decimal: case Value::Kind::Text: return v.text;
    case Value::Kind::Date: return DateText(v.i);
    case Value::Kind::Time: return TimeText(v.i);
    case Value::Kind::DateTime: return DateTimeText(v.d);
    case Value::Kind::Bytes: {
        std::string s;
        static const char* hex = "0123456789ABCDEF";
        for (auto c : v.raw) {
            s += hex[c >> 4];
            s += hex[c & 15];
        }
        return s;
    }
    case Value::Kind::Blob: {
        if (v.blob.size == 0) return {};
        const char* what = type == FieldType::Memo ? "Memo" : type == FieldType::FmtMemo ? "FmtMemo"
                         : type == FieldType::Graphic ? "Graphic" : type == FieldType::ParadoxOle ? "OLE"
                         : type == FieldType::DBaseOle ? "OLE" : type == FieldType::TypedBinary ? "Binary" : "Blob";
        return std::string("(") + what + ", " + std::to_string(v.blob.size) + " bytes)";
    }
    }
    return {};
}

}  // namespace orvanta::engine

namespace orvanta::engine {
namespace {

std::string TrimBlanks(const std::string& s)
{
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

[[noreturn]] void NotValid(const std::string& text, const char* what)
{
    throw EngineError::invalid("'" + text + "' is not a valid " + what);
}

bool ParseDate(const std::string& t, std::int64_t& day)
{
    int y, m, d;
    char tail;
    if (std::sscanf(t.c_str(), "%d-%d-%d%c", &y, &m, &d, &tail) != 3) return false;
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return false;
    day = DayNumber(y, m, d);
    int cy, cm, cd;
    CivilFromDayNumber(day, cy, cm, cd);
    return cy == y && cm == m && cd == d;  // rejects 2019-02-30
}

bool ParseTime(const std::string& t, std::int64_t& ms)
{
    int h, m, s = 0, frac = 0;
    char tail;
    int n = std::sscanf(t.c_str(), "%d:%d:%d.%3d%c", &h, &m, &s, &frac, &tail);
    if (n != 2 && n != 3 && n != 4) return false;
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || frac < 0) return false;
    ms = ((h * 60LL + m) * 60 + s) * 1000 + frac;
    return true;
}

}  // namespace

Value ParseValueText(const std::string& input, FieldType type)
{
    std::string t = type == FieldType::String || type == FieldType::Memo || type == FieldType::FmtMemo
                        ? input
                        : TrimBlanks(input);
    if (t.empty()) return Value::null();
    switch (type) {
    case FieldType::String: case FieldType::Memo: case FieldType::FmtMemo:
        return Value::string(t);
    case FieldType::Smallint: case FieldType::Integer: case FieldType::Word: case FieldType::AutoInc: {
        std::int64_t v = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        if (r.ec != std::errc() || r.ptr != t.data() + t.size()) NotValid(t, "whole number");
        std::int64_t lo = type == FieldType::Smallint ? -32767 : type == FieldType::Word ? 0 : -2147483647;
        std::int64_t hi = type == FieldType::Smallint ? 32767 : type == FieldType::Word ? 65535 : 2147483647;
        if (v < lo || v > hi) NotValid(t, type == FieldType::Smallint ? "small whole number" : "whole number");
        return Value::integer(v);
    }
    case FieldType::Float: case FieldType::Currency: {
        double v = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v)) NotValid(t, "number");
        return Value::dbl(v);
    }
    case FieldType::BCD: {
        std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
        bool digits = false, dot = false;
        for (; i < t.size(); ++i) {
            if (t[i] >= '0' && t[i] <= '9') digits = true;
            else if (t[i] == '.' && !dot) dot = true;
            else NotValid(t, "number");
        }
        if (!digits) NotValid(t, "number");
        return Value::decimal(t[0] == '+' ? t.substr(1) : t);
    }
    case FieldType::Boolean: {
        std::string l;
        for (char c : t) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (l == "true" || l == "t" || l == "yes" || l == "y" || l == "1") return Value::boolean(true);
        if (l == "false" || l == "f" || l == "no" || l == "n" || l == "0") return Value::boolean(false);
        NotValid(t, "logical value (True or False)");
    }
    case FieldType::Date: {
        std::int64_t day;
        if (!ParseDate(t, day)) NotValid(t, "date (YYYY-MM-DD)");
        return Value::date(day);
    }
    case FieldType::Time: {
        std::int64_t ms;
        if (!ParseTime(t, ms)) NotValid(t, "time (HH:MM:SS)");
        return Value::time(ms);
    }
    case FieldType::DateTime: {
        auto sp = t.find(' ');
        std::int64_t day, ms = 0;
        if (!ParseDate(t.substr(0, sp), day) || (sp != std::string::npos && !ParseTime(TrimBlanks(t.substr(sp)), ms)))
            NotValid(t, "date and time (YYYY-MM-DD HH:MM:SS)");
        return Value::dateTime(static_cast<double>(day) * kMsPerDay + static_cast<double>(ms));
    }
    case FieldType::Bytes: case FieldType::VarBytes: {
        if (t.size() % 2) NotValid(t, "hexadecimal byte string");
        Bytes out;
        for (std::size_t i = 0; i < t.size(); i += 2) {
            unsigned v;
            if (std::sscanf(t.substr(i, 2).c_str(), "%2x", &v) != 1) NotValid(t, "hexadecimal byte string");
            out.push_back(static_cast<std::uint8_t>(v));
        }
        return Value::bytes(std::move(out));
    }
    default:
        throw EngineError::invalid("Values of this field type cannot be typed in");
    }
}

int CompareValues(const Value& a, const Value& b)
{
    if (a.kind == Value::Kind::Text && b.kind == Value::Kind::Text) return a.text.compare(b.text);
    auto num = [](const Value& v) -> double {
        switch (v.kind) {
        case Value::Kind::Int: case Value::Kind::Date: case Value::Kind::Time: return static_cast<double>(v.i);
        case Value::Kind::Double: case Value::Kind::DateTime: return v.d;
        case Value::Kind::Decimal: return std::strtod(v.text.c_str(), nullptr);
        case Value::Kind::Bool: return v.b ? 1 : 0;
        default: return 0;
        }
    };
    const double x = num(a), y = num(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace orvanta::engine
