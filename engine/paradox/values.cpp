#include "engine/paradox/values.h"

#include <cstring>

#include "engine/base/text_codec.h"

namespace orvanta::engine::paradox {
namespace {

bool AllZero(ByteSpan b)
{
    for (auto x : b)
        if (x) return false;
    return true;
}

std::uint64_t BigEndian(ByteSpan b)
{
    std::uint64_t v = 0;
    for (auto x : b) v = (v << 8) | x;
    return v;
}

// Integer rule: top bit flipped. Returns false for blank.
bool SignFlipped(ByteSpan b, std::int64_t& out)
{
    if (AllZero(b)) return false;
    const unsigned bits = static_cast<unsigned>(b.size() * 8);
    std::uint64_t v = BigEndian(b) ^ (std::uint64_t(1) << (bits - 1));
    // Sign-extend from `bits`.
    if (v & (std::uint64_t(1) << (bits - 1))) v |= ~std::uint64_t(0) << (bits - 1);
    out = static_cast<std::int64_t>(v);
    return true;
}

// Double rule: positive values have the top bit set, negative ones are stored inverted.
bool StoredDouble(ByteSpan b, double& out)
{
    if (AllZero(b)) return false;
    std::uint64_t v = BigEndian(b);
    if (v & 0x8000000000000000ull)
        v &= 0x7FFFFFFFFFFFFFFFull;
    else
        v = ~v;
    std::memcpy(&out, &v, sizeof out);
    return true;
}

}  // namespace

std::string BcdText(ByteSpan b, unsigned decimals)
{
    if (b.size() < kBcdStorage || b[0] == 0) return {};
    const bool negative = (b[0] & 0x80) == 0;
    std::string digits;  // 32 digits, most significant first
    bool noisy = false;
    for (std::size_t i = 1; i < kBcdStorage; ++i) {
        for (int half = 0; half < 2; ++half) {
            unsigned nib = half == 0 ? (b[i] >> 4) : (b[i] & 0x0F);
            if (negative) nib ^= 0x0F;
            if (nib > 9) noisy = true;
            digits.push_back(noisy ? '0' : char('0' + nib));
        }
    }
    if (decimals > 32) decimals = 32;
    // Invalid nibbles appear when Paradox stored a value that went through a double: the digits
    // before them carry about 15 significant digits of meaning, so round there.
    if (noisy) {
        std::size_t first = digits.find_first_not_of('0');
        if (first != std::string::npos && first + 15 < digits.size()) {
            std::size_t cut = first + 15;
            bool up = digits[cut] >= '5';
            for (std::size_t i = cut; i < digits.size(); ++i) digits[i] = '0';
            std::size_t i = cut;
            while (up && i > 0) {
                --i;
                if (digits[i] == '9') {
                    digits[i] = '0';
                } else {
                    ++digits[i];
                    up = false;
                }
            }
            if (up) digits.insert(digits.begin(), '1');
        }
    }
    std::string intPart = digits.substr(0, digits.size() - decimals);
    std::string frac = digits.substr(digits.size() - decimals);
    std::size_t nz = intPart.find_first_not_of('0');
    intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    std::string text = intPart;
    if (!frac.empty()) text += "." + frac;
    if (negative && text != "0") text = "-" + text;
    return text;
}

Value DecodeValue(const FieldSpec& layout, ByteSpan b, const std::string& codePage)
{
    std::int64_t i = 0;
    double d = 0;
    switch (layout.code) {
    case 0x01: {  // Alpha: NUL-padded text
        std::size_t n = 0;
        while (n < b.size() && b[n]) ++n;
        if (n == 0) return Value::null();
        return Value::string(ToUtf8(b.first(n), codePage));
    }
    case 0x02: return SignFlipped(b, i) ? Value::date(i) : Value::null();
    case 0x03: case 0x04: case 0x16: return SignFlipped(b, i) ? Value::integer(i) : Value::null();
    case 0x14: return SignFlipped(b, i) ? Value::time(i) : Value::null();
    case 0x05: case 0x06: return StoredDouble(b, d) ? Value::dbl(d) : Value::null();
    case 0x15: return StoredDouble(b, d) ? Value::dateTime(d) : Value::null();
    case 0x09:
        if (b[0] == 0) return Value::null();
        return Value::boolean((b[0] & 0x7F) != 0);
    case kBcdCode: {
        std::string t = BcdText(b, layout.sizeByte);
        return t.empty() ? Value::null() : Value::decimal(std::move(t));
    }
    case 0x18:
        if (AllZero(b)) return Value::null();
        return Value::bytes(Bytes(b.begin(), b.end()));
    case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: {
        const std::size_t leader = layout.storage - 10;
        const std::uint32_t pointer = GetU32le(b.data() + leader);
        const std::uint32_t length = GetU32le(b.data() + leader + 4);
        if (length == 0) return Value::null();
        BlobRef r;
        r.size = length;
        r.location = pointer;
        r.extra = GetU16le(b.data() + leader + 8);
        if (length <= leader) r.inlineData.assign(b.begin(), b.begin() + length);
        if (layout.code == kGraphicCode) {
            // The stored value starts with an 8-byte prefix; callers see only the image.
            r.size = length > kGraphicPrefix ? length - kGraphicPrefix : 0;
            if (!r.inlineData.empty())
                r.inlineData.erase(r.inlineData.begin(),
                                   r.inlineData.begin() + std::min<std::size_t>(kGraphicPrefix, r.inlineData.size()));
        }
        return Value::blobValue(std::move(r));
    }
    default: return Value::null();
    }
}

}  // namespace orvanta::engine::paradox
