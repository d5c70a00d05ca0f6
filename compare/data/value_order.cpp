#include "compare/data/value_order.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace orvanta::compare::data {
namespace {

using engine::Value;

// Leading byte of each family; null sorts before everything.
enum Tag : unsigned char {
    kNull = 0x01,
    kBool = 0x10,
    kNumber = 0x20,
    kNotANumber = 0x21,
    kMoment = 0x30,  // Date and DateTime, in milliseconds
    kTime = 0x40,
    kText = 0x50,
    kBytes = 0x60,
    kOther = 0x70,
};

void AppendU64(std::string& out, std::uint64_t v)
{
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// Bytes ordered as unsigned, ended so that a prefix sorts first: 00 -> 00 FF, end -> 00 01.
void AppendEscaped(std::string& out, std::string_view bytes)
{
    for (char c : bytes) {
        out += c;
        if (c == '\0') out += '\xFF';
    }
    out += '\0';
    out += '\x01';
}

void AppendDouble(std::string& out, double d)
{
    if (d == 0) d = 0;  // -0 and 0 are one value
    auto bits = std::bit_cast<std::uint64_t>(d);
    bits = (bits & (1ull << 63)) ? ~bits : bits | (1ull << 63);
    AppendU64(out, bits);
}

void AppendDecimal(std::string& out, const DecimalParts& p)
{
    out += static_cast<char>(kNumber);
    if (p.digits.empty()) {
        out += '\x80';
        return;
    }
    // Beyond what any stored number reaches: kept apart, in text order.
    if (p.exponent < -32000 || p.exponent > 32000) {
        out += static_cast<char>(kNotANumber);
        AppendEscaped(out, (p.negative ? "-" : "") + p.digits + "e" + std::to_string(p.exponent));
        return;
    }
    // Positive numbers: the larger exponent decides first, then the digits, two to a byte
    // (2 + 11*d1 + d2) with a last odd digit as 1 + 11*d, which sorts before every pair that
    // starts with the same digit; the 0 after the digits sorts below them all, so 0.1 < 0.12.
    // Negative numbers: every byte inverted. Short keys keep whole integers in 8 bytes.
    const unsigned char flip = p.negative ? 0xFF : 0x00;
    out += static_cast<char>(p.negative ? 0x40 : 0xC0);
    const auto biased = static_cast<std::uint16_t>(p.exponent + 0x8000);
    out += static_cast<char>((biased >> 8) ^ flip);
    out += static_cast<char>((biased & 0xFF) ^ flip);
    const std::string& d = p.digits;
    std::size_t i = 0;
    for (; i + 1 < d.size(); i += 2) out += static_cast<char>((2 + 11 * (d[i] - '0') + (d[i + 1] - '0')) ^ flip);
    if (i < d.size()) out += static_cast<char>((1 + 11 * (d[i] - '0')) ^ flip);
    out += static_cast<char>(0x00 ^ flip);
}

void AppendNumberText(std::string& out, std::string_view text)
{
    DecimalParts p;
    if (ParseDecimal(text, p)) {
        AppendDecimal(out, p);
    } else {
        out += static_cast<char>(kNotANumber);
        AppendEscaped(out, text);
    }
}

}  // namespace

bool ParseDecimal(std::string_view t, DecimalParts& out)
{
    out = DecimalParts{};
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) out.negative = t[i++] == '-';
    std::string digits;
    long long pointAt = -1;
    bool any = false;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            any = true;
        } else if (c == '.' && pointAt < 0) {
            pointAt = static_cast<long long>(digits.size());
        } else {
            break;
        }
    }
    if (!any) return false;
    long long exp10 = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
        if (i >= t.size()) return false;
        for (; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            if (exp10 < 100000) exp10 = exp10 * 10 + (t[i] - '0');
        }
        if (neg) exp10 = -exp10;
    }
    if (i != t.size()) return false;
    if (pointAt < 0) pointAt = static_cast<long long>(digits.size());
    // value = 0.<digits> * 10^(pointAt + exp10); strip leading zeros (moving the point) and
    // trailing zeros (which change nothing).
    std::size_t lead = 0;
    while (lead < digits.size() && digits[lead] == '0') ++lead;
    std::size_t end = digits.size();
    while (end > lead && digits[end - 1] == '0') --end;
    if (lead == end) {
        out.negative = false;  // -0 is 0
        return true;
    }
    out.digits = digits.substr(lead, end - lead);
    out.exponent = pointAt - static_cast<long long>(lead) + exp10;
    return true;
}

void AppendComparable(std::string& out, const Value& v)
{
    switch (v.kind) {
    case Value::Kind::Null:
        out += static_cast<char>(kNull);
        return;
    case Value::Kind::Bool:
        out += static_cast<char>(kBool);
        out += v.b ? '\x01' : '\x00';
        return;
    case Value::Kind::Int: {
        DecimalParts p;
        ParseDecimal(std::to_string(v.i), p);
        AppendDecimal(out, p);
        return;
    }
    case Value::Kind::Double: {
        if (!std::isfinite(v.d)) {
            out += static_cast<char>(kNotANumber);
            AppendEscaped(out, engine::DoubleText(v.d));
            return;
        }
        AppendNumberText(out, engine::DoubleText(v.d));  // shortest round-trip text
        return;
    }
    case Value::Kind::Decimal:
        AppendNumberText(out, v.text);
        return;
    case Value::Kind::Text:
        out += static_cast<char>(kText);
        AppendEscaped(out, v.text);
        return;
    case Value::Kind::Date:
        out += static_cast<char>(kMoment);
        AppendDouble(out, static_cast<double>(v.i) * engine::kMsPerDay);
        return;
    case Value::Kind::DateTime:
        out += static_cast<char>(kMoment);
        AppendDouble(out, v.d);
        return;
    case Value::Kind::Time:
        out += static_cast<char>(kTime);
        AppendU64(out, static_cast<std::uint64_t>(v.i) ^ (1ull << 63));
        return;
    case Value::Kind::Bytes:
        out += static_cast<char>(kBytes);
        AppendEscaped(out, std::string_view(reinterpret_cast<const char*>(v.raw.data()), v.raw.size()));
        return;
    case Value::Kind::Blob:
        out += static_cast<char>(kOther);
        return;
    }
}

}  // namespace orvanta::compare::data
