#include "engine/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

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

std::string DoubleText(double v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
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
