#include "engine/dbase/tag_key.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/base/engine_error.h"
#include "engine/dbase/expression.h"
#include "engine/storage/file_source.h"

namespace orvanta::engine::dbase {
namespace {

constexpr double kJulianDayOfDay0 = 1721425.0;  // Julian Day Number of day number 0
constexpr std::size_t kMaxCharacterKey = 100;   // dBASE's longest character key

std::string Trim(std::string s)
{
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

struct TagKeyMaker::Impl {
    std::optional<Expression> key;
    std::optional<Expression> filter;  // the FOR clause
};

TagKeyMaker::TagKeyMaker(const std::string& tagName, const std::string& expression, const std::string& forExpression,
                         const std::vector<FieldLayout>& fields, const std::string& codePage, const std::string& context)
    : impl_(std::make_unique<Impl>())
{
    std::size_t field = 0;
    fieldTag_ = IsFieldExpression(expression, fields, field);
    if (fieldTag_) {
        const char t = fields[field].type;
        if (t != 'C' && t != 'N' && t != 'F' && t != 'I' && t != '+' && t != 'O' && t != 'D')
            throw EngineError::invalid("Tag '" + tagName + "': a field of type '" + std::string(1, t) +
                                       "' cannot be a key: " + context);
        impl_->key.emplace(fields, field);
    } else {
        impl_->key.emplace(expression, fields, codePage, "index expression", context);
    }
    const Expression& k = *impl_->key;
    auto refuse = [&](const std::string& why) {
        throw EngineError::invalid("Unsupported index expression '" + expression + "' (" + why + "): " + context);
    };
    switch (k.type()) {
    case ExpressionType::Character:
        keyType_ = 'C';
        if (k.width() > kMaxCharacterKey)
            throw EngineError::invalid("Tag '" + tagName + "': key of " + std::to_string(k.width()) +
                                       " bytes is longer than " + std::to_string(kMaxCharacterKey) + ": " + context);
        if (k.width() == 0) refuse("its key is empty");
        keyLength_ = static_cast<std::uint16_t>(k.width());
        break;
    case ExpressionType::Numeric: keyType_ = 'N'; keyLength_ = 12; break;
    case ExpressionType::Date: keyType_ = 'D'; keyLength_ = 8; break;
    case ExpressionType::Logical: refuse("a logical value cannot be a key");
    }
    if (!forExpression.empty()) {
        impl_->filter.emplace(forExpression, fields, codePage, "FOR clause", context);
        if (impl_->filter->type() != ExpressionType::Logical)
            throw EngineError::invalid("Unsupported FOR clause '" + forExpression + "' (it is not a logical expression): " +
                                       context);
    }
}

TagKeyMaker::~TagKeyMaker() = default;
TagKeyMaker::TagKeyMaker(TagKeyMaker&&) noexcept = default;
TagKeyMaker& TagKeyMaker::operator=(TagKeyMaker&&) noexcept = default;

bool TagKeyMaker::hasFor() const { return impl_->filter.has_value(); }
bool TagKeyMaker::forUsesDeleted() const { return impl_->filter && impl_->filter->usesDeleted(); }

bool TagKeyMaker::takeKeyLength(std::uint16_t length)
{
    if (keyType_ != 'C' || impl_->key->fixedWidth()) return length == keyLength_;
    if (length == 0 || length > keyLength_) return false;
    keyLength_ = length;
    return true;
}

bool TagKeyMaker::admits(ByteSpan record, std::uint32_t recno) const
{
    return !impl_->filter || impl_->filter->evaluate(record, recno).truth;
}

Bytes TagKeyMaker::key(ByteSpan record, std::uint32_t recno) const
{
    ExpressionValue v = impl_->key->evaluate(record, recno);
    switch (keyType_) {
    case 'C': {
        Bytes out(keyLength_, ' ');
        std::memcpy(out.data(), v.text.data(), std::min<std::size_t>(v.text.size(), keyLength_));
        return out;
    }
    case 'N': return BcdKey(v.text);
    default: {
        const double jd = v.day ? static_cast<double>(v.day) + kJulianDayOfDay0 : 0.0;
        Bytes out(8);
        std::memcpy(out.data(), &jd, 8);  // stored little-endian on every supported host
        return out;
    }
    }
}

namespace {

// A numeric key as sign, decimal exponent and significant digits (trailing zeros dropped). The
// digits are put into `buffer` (two per key byte after the first two): no allocation, as keys
// are compared many times over while a tag is sorted.
struct BcdValue {
    int sign = 0;  // -1, 0, 1
    int exponent = 0;
    const char* digits = nullptr;
    std::size_t length = 0;
};

BcdValue DecodeBcd(ByteSpan k, char* buffer)
{
    BcdValue v;
    if (k.size() < 2) return v;
    std::size_t n = 0;
    for (std::size_t i = 2; i < k.size(); ++i) {
        buffer[n++] = static_cast<char>('0' + (k[i] >> 4));
        buffer[n++] = static_cast<char>('0' + (k[i] & 0x0F));
    }
    while (n > 0 && buffer[n - 1] == '0') --n;
    if (n == 0) return v;
    v.digits = buffer;
    v.length = n;
    v.sign = (k[1] & 0x80) ? -1 : 1;
    v.exponent = static_cast<int>(k[0]) - 52;
    return v;
}

int CompareBcd(ByteSpan a, ByteSpan b, char* bufferA, char* bufferB)
{
    BcdValue x = DecodeBcd(a, bufferA), y = DecodeBcd(b, bufferB);
    if (x.sign != y.sign) return x.sign < y.sign ? -1 : 1;
    if (x.sign == 0) return 0;
    int mag = 0;
    if (x.exponent != y.exponent) mag = x.exponent < y.exponent ? -1 : 1;
    else {
        const std::size_t n = std::min(x.length, y.length);
        int c = n ? std::memcmp(x.digits, y.digits, n) : 0;
        if (c == 0) c = x.length < y.length ? -1 : x.length > y.length ? 1 : 0;
        mag = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return x.sign * mag;
}

}  // namespace

int CompareKeys(char keyType, ByteSpan a, ByteSpan b)
{
    if (keyType == 'D') {
        double x = 0, y = 0;
        if (a.size() >= 8) std::memcpy(&x, a.data(), 8);
        if (b.size() >= 8) std::memcpy(&y, b.data(), 8);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (keyType == 'N') {
        // Numeric keys have 12 bytes; a longer one gets buffers of its size.
        if (a.size() <= 34 && b.size() <= 34) {
            char x[64], y[64];
            return CompareBcd(a, b, x, y);
        }
        std::string x(2 * a.size(), '0'), y(2 * b.size(), '0');
        return CompareBcd(a, b, x.data(), y.data());
    }
    std::size_t n = std::min(a.size(), b.size());
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool IsFieldExpression(const std::string& expression, const std::vector<FieldLayout>& fields, std::size_t& field)
{
    std::string e = Trim(expression);
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (EqualsIgnoreAsciiCase(fields[i].name, e)) {
            field = i;
            return true;
        }
    return false;
}

Bytes BcdKey(const std::string& decimalText)
{
    std::string s = Trim(decimalText);
    bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.erase(0, 1);
    auto dot = s.find('.');
    std::string ip = s.substr(0, dot), fp = dot == std::string::npos ? "" : s.substr(dot + 1);
    // Normalise to 0.d1d2... x 10^exponent.
    int exponent = static_cast<int>(ip.size());
    std::string digits = ip + fp;
    std::size_t lead = 0;
    while (lead < digits.size() && digits[lead] == '0') ++lead;
    exponent -= static_cast<int>(lead);
    digits.erase(0, lead);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (digits.size() > 20) digits.resize(20);
    Bytes key(12, 0);
    if (digits.empty()) {
        key[0] = 52;
        key[1] = 0x01;
        return key;
    }
    // The exponent byte holds 52 + exponent; numbers beyond it (VAL of a long text, a level-7
    // double) keep the nearest exponent it can hold, or are zero when tiny.
    if (exponent < -52) digits.clear();
    if (digits.empty()) {
        key[0] = 52;
        key[1] = 0x01;
        return key;
    }
    exponent = std::min(exponent, 203);
    key[0] = static_cast<std::uint8_t>(52 + exponent);
    key[1] = static_cast<std::uint8_t>((digits.size() << 2) | 1 | (negative ? 0x80 : 0));
    for (std::size_t i = 0; i < digits.size(); ++i) {
        auto d = static_cast<std::uint8_t>(digits[i] - '0');
        key[2 + i / 2] |= (i % 2 == 0) ? static_cast<std::uint8_t>(d << 4) : d;
    }
    return key;
}

}  // namespace orvanta::engine::dbase
