// Field types and value encoding for the Paradox writer (formats/paradox.md §1.6).
#include <cmath>
#include <cstring>

#include "engine/paradox/px_build.h"
#include "engine/base/decimal_round.h"
#include "engine/base/text_codec.h"

namespace orvanta::engine::paradox::build {

std::uint8_t TypeCode(char letter)
{
    switch (letter) {
    case 'A': return 0x01;
    case 'D': return 0x02;
    case 'S': return 0x03;
    case 'I': return 0x04;
    case '$': return 0x05;
    case 'N': return 0x06;
    case 'L': return 0x09;
    case 'M': return 0x0C;
    case 'B': return 0x0D;
    case 'F': return 0x0E;
    case 'O': return 0x0F;
    case 'G': return 0x10;
    case 'T': return 0x14;
    case '@': return 0x15;
    case '+': return 0x16;
    case '#': return 0x17;
    case 'Y': return 0x18;
    default: return 0;
    }
}

bool IsBlobLetter(char letter)
{
    return letter == 'M' || letter == 'B' || letter == 'F' || letter == 'O' || letter == 'G';
}

int MinimumVersionFor(char letter)
{
    // Paradox 3.x tables hold A N $ D S; level 4 brought M and B, level 5 I T @ L + # Y (a vendor
    // note on the locking protocol lists the types per level). F, O and G came with Paradox for
    // Windows; the only real files using them are level 5, but level 4 tables are documented with
    // M and B only, so they stay level 4 [G].
    switch (letter) {
    case 'A': case 'N': case '$': case 'D': case 'S': return 3;
    case 'I': case 'T': case '@': case 'L': case '+': case '#': case 'Y': return 11;
    default: return 9;
    }
}

std::uint8_t VersionByte(TableFormat format)
{
    switch (format) {
    case TableFormat::Paradox3: return 3;
    case TableFormat::Paradox35: return 4;
    case TableFormat::Paradox4: return 9;
    case TableFormat::Paradox5: return 11;
    default: return 12;
    }
}

std::string LevelName(TableFormat format)
{
    switch (format) {
    case TableFormat::Paradox3: return "Paradox 3.0";
    case TableFormat::Paradox35: return "Paradox 3.5";
    case TableFormat::Paradox4: return "Paradox 4";
    case TableFormat::Paradox5: return "Paradox 5";
    default: return "Paradox 7";
    }
}

std::uint16_t CodePageNumber(const std::string& codePage)
{
    std::string digits = codePage;
    if (digits.size() > 2 && (digits[0] == 'C' || digits[0] == 'c') && (digits[1] == 'P' || digits[1] == 'p'))
        digits = digits.substr(2);
    if (digits.empty() || digits.size() > 5) return 0;
    unsigned n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + unsigned(c - '0');
    }
    return n > 0xFFFF ? 0 : std::uint16_t(n);
}

SortOrder SortOrderFor(std::uint16_t codePage)
{
    // The Windows code page pairs with Paradox's "ANSI INTL" order, as in the real tables that
    // store code page 1252 (joins/A.db, fields/logical.db); DOS code pages keep "ascii".
    if (codePage == 1252) return {"ANSII850", 0x11};
    return {"ascii", 0x00};
}

bool BlockSizeAllowed(std::uint32_t blockSize, std::uint8_t version)
{
    if (blockSize % 1024 != 0) return false;
    const std::uint32_t kib = blockSize / 1024;
    if (kib >= 1 && kib <= 4) return true;
    return version >= 12 && (kib == 8 || kib == 16 || kib == 32);
}

std::size_t MaxKeyBytes(std::uint32_t blockSize) { return (blockSize - kBlockHeader) / 2 - 6; }

namespace {

// context: "field \"ID\" of row 3: /dir/T.DB", so messages read "<problem> in <context>".
[[noreturn]] void Fail(std::string what, const std::string& context)
{
    if (!what.empty() && what[0] >= 'a' && what[0] <= 'z') what[0] = char(what[0] - 'a' + 'A');
    throw EngineError::invalid(what + " in " + context);
}

void PutFlipped32(std::uint8_t* p, std::int64_t v)
{
    PutU32be(p, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) ^ 0x80000000u);
}

void PutDouble(std::uint8_t* p, double d)
{
    std::uint64_t bits;
    if (d == 0) d = 0;  // -0.0 would encode as a negative number
    std::memcpy(&bits, &d, 8);
    if (d >= 0)
        bits |= 0x8000000000000000ull;
    else
        bits = ~bits;
    for (int i = 0; i < 8; ++i) p[i] = std::uint8_t(bits >> (8 * (7 - i)));
}

std::int64_t IntegerOf(const Value& v, Value::Kind want, const char* what, const std::string& context)
{
    if (v.kind == want || v.kind == Value::Kind::Int) return v.i;
    Fail(std::string("value is not ") + what, context);
}

double DoubleOf(const Value& v, const std::string& context)
{
    switch (v.kind) {
    case Value::Kind::Double: case Value::Kind::DateTime: return v.d;
    case Value::Kind::Int: return double(v.i);
    case Value::Kind::Decimal: {
        char* end = nullptr;
        double d = std::strtod(v.text.c_str(), &end);
        if (end == v.text.c_str() || *end) Fail("value is not a number", context);
        return d;
    }
    default: Fail("value is not a number", context);
    }
}

// Decimal text -> BCD with `dec` fraction digits, rounded half away from zero.
void PutBcd(std::uint8_t* p, std::string text, int dec, const std::string& context)
{
    bool negative = false;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::string intPart, fracPart;
    bool dot = false, any = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.' && !dot) {
            dot = true;
        } else if (c >= '0' && c <= '9') {
            (dot ? fracPart : intPart) += c;
            any = true;
        } else {
            Fail("value \"" + text + "\" is not a decimal number", context);
        }
    }
    if (!any) Fail("value \"" + text + "\" is not a decimal number", context);
    std::string digits = RoundDecimalDigits(intPart, fracPart, std::size_t(dec));
    std::size_t firstNonZero = digits.find_first_not_of('0');
    if (firstNonZero == std::string::npos) {
        digits.clear();
        negative = false;
    } else {
        digits = digits.substr(firstNonZero);
    }
    if (digits.size() > 32) Fail("value \"" + text + "\" has more digits than a BCD field holds", context);
    digits.insert(digits.begin(), 32 - digits.size(), '0');
    p[0] = std::uint8_t((negative ? 0x40 : 0xC0) | dec);
    for (int k = 0; k < 16; ++k) {
        int hi = digits[2 * k] - '0', lo = digits[2 * k + 1] - '0';
        if (negative) hi ^= 0xF, lo ^= 0xF;
        p[1 + k] = std::uint8_t((hi << 4) | lo);
    }
}

Bytes TextBytes(const Value& v, const std::string& codePage, const std::string& context)
{
    if (v.kind != Value::Kind::Text) Fail("value is not text", context);
    try {
        return FromUtf8(v.text, codePage);
    } catch (const EngineError& e) {
        Fail(e.what(), context);
    }
}

}  // namespace

void PutFlipped16(std::uint8_t* p, std::int32_t v)
{
    PutU16be(p, static_cast<std::uint16_t>(static_cast<std::uint16_t>(v) ^ 0x8000u));
}

void EncodeValue(const FileField& f, const Value& v, const std::string& codePage, std::uint8_t* out,
                 const std::string& context)
{
    std::memset(out, 0, f.storage);
    if (v.isNull()) return;
    switch (f.letter) {
    case 'A': {
        Bytes b = TextBytes(v, codePage, context);
        if (b.size() > f.storage)
            Fail("text of " + std::to_string(b.size()) + " bytes is longer than the field (" +
                     std::to_string(f.storage) + ")",
                 context);
        std::memcpy(out, b.data(), b.size());
        return;
    }
    case 'D': case 'T': case 'I': case '+': {
        Value::Kind want = f.letter == 'D' ? Value::Kind::Date : f.letter == 'T' ? Value::Kind::Time : Value::Kind::Int;
        const char* what = f.letter == 'D' ? "a date" : f.letter == 'T' ? "a time" : "an integer";
        std::int64_t n = IntegerOf(v, want, what, context);
        // All-zero bytes mean blank, so the flipped minimum cannot be stored.
        if (n < -2147483647 || n > 2147483647) Fail("value " + std::to_string(n) + " is out of range", context);
        if (f.letter == 'T' && (n < 0 || n >= 86400000)) Fail("time " + std::to_string(n) + " ms is not within a day", context);
        if (f.letter == 'D' && n <= 0) Fail("day number " + std::to_string(n) + " is before 0001-01-01", context);
        PutFlipped32(out, n);
        return;
    }
    case 'S': {
        std::int64_t n = IntegerOf(v, Value::Kind::Int, "an integer", context);
        if (n < -32767 || n > 32767) Fail("value " + std::to_string(n) + " is out of range", context);
        PutFlipped16(out, std::int32_t(n));
        return;
    }
    case '$': case 'N': case '@': {
        if (f.letter != '@' && v.kind == Value::Kind::DateTime) Fail("value is not a number", context);
        if (f.letter == '@' && v.kind != Value::Kind::DateTime && v.kind != Value::Kind::Double)
            Fail("value is not a date and time", context);
        double d = DoubleOf(v, context);
        if (!std::isfinite(d)) Fail("value is not a finite number", context);
        PutDouble(out, d);
        return;
    }
    case 'L':
        if (v.kind != Value::Kind::Bool) Fail("value is not a boolean", context);
        out[0] = v.b ? 0x81 : 0x80;
        return;
    case '#': {
        std::string text;
        if (v.kind == Value::Kind::Decimal || v.kind == Value::Kind::Text) text = v.text;
        else if (v.kind == Value::Kind::Int) text = std::to_string(v.i);
        else if (v.kind == Value::Kind::Double && std::isfinite(v.d)) text = DoubleText(v.d);
        else Fail("value is not a decimal number", context);
        if (text.find_first_of("eE") != std::string::npos) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*f", int(f.sizeByte), v.kind == Value::Kind::Double ? v.d : std::strtod(text.c_str(), nullptr));
            text = buf;
        }
        PutBcd(out, text, f.sizeByte, context);
        return;
    }
    case 'Y': {
        if (v.kind != Value::Kind::Bytes) Fail("value is not bytes", context);
        if (v.raw.size() > f.storage)
            Fail(std::to_string(v.raw.size()) + " bytes are more than the field holds (" + std::to_string(f.storage) + ")",
                 context);
        std::memcpy(out, v.raw.data(), v.raw.size());
        return;
    }
    default:
        Fail("BLOb fields are encoded with their .MB placement", context);
    }
}

BlobPayload BlobPayloadFor(const FileField& f, const Value& v, const std::string& codePage, const std::string& context)
{
    Bytes data;
    switch (v.kind) {
    case Value::Kind::Null: break;
    case Value::Kind::Text:
        if (f.letter != 'M' && f.letter != 'F') Fail("text is no value for a binary BLOb field", context);
        data = TextBytes(v, codePage, context);
        break;
    case Value::Kind::Bytes: data = v.raw; break;
    case Value::Kind::Blob:
        if (v.blob.inlineData.size() != v.blob.size && v.blob.size != 0)
            Fail("BLOb value does not carry its data", context);
        data = v.blob.inlineData;
        break;
    default: Fail("value is not a BLOb", context);
    }
    BlobPayload p;
    std::size_t leaderLen = f.storage - 10u;
    p.leader.assign(data.begin(), data.begin() + std::ptrdiff_t(std::min(leaderLen, data.size())));
    if (data.size() > 0xFFFFFFF7u) Fail("BLOb is too large", context);
    if (f.letter == 'G' && !data.empty()) {
        // The .MB copy of a graphic starts with 01 00 00 01 and the image length; the leader
        // holds the image itself (fields/graphic240.db). Every real graphic sits in a block of
        // its own, and none shows how an inline or sub-allocated one would carry that prefix,
        // so small images get a block of their own too [G].
        p.stored = {0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0};
        PutU32le(p.stored.data() + 4, std::uint32_t(data.size()));
        p.stored.insert(p.stored.end(), data.begin(), data.end());
        p.ownBlock = true;
        return p;
    }
    p.stored = std::move(data);
    p.inlineOnly = p.stored.size() <= leaderLen;
    return p;
}

void EncodeBlob(const FileField& f, const BlobPayload& p, const BlobPlacement& where, std::uint8_t* out)
{
    std::memset(out, 0, f.storage);
    std::size_t leaderLen = f.storage - 10u;
    std::memcpy(out, p.leader.data(), p.leader.size());
    PutU32le(out + leaderLen, p.inlineOnly ? 0 : where.pointer);
    PutU32le(out + leaderLen + 4, std::uint32_t(p.stored.size()));
    PutU16le(out + leaderLen + 8, p.inlineOnly ? 0 : where.modNumber);
}

}  // namespace orvanta::engine::paradox::build
