#include "engine/sync/value_convert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/base/decimal_round.h"
#include "engine/base/engine_error.h"
#include "engine/base/text_codec.h"
#include "engine/model/schema_definition.h"

namespace orvanta::engine {
namespace {

// ---- Exact decimal text ----

struct Decimal {
    bool negative = false;
    std::string whole;  // no leading zeros ("" for zero)
    std::string frac;   // no trailing zeros
    std::string text() const
    {
        std::string t = (negative && (!whole.empty() || !frac.empty()) ? "-" : "") + (whole.empty() ? "0" : whole);
        if (!frac.empty()) t += "." + frac;
        return t;
    }
    bool operator==(const Decimal& o) const = default;
};

std::optional<Decimal> ParseDecimal(std::string s)
{
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    Decimal d;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        d.negative = s[0] == '-';
        s.erase(0, 1);
    }
    auto dot = s.find('.');
    std::string w = s.substr(0, dot), f = dot == std::string::npos ? "" : s.substr(dot + 1);
    if (w.empty() && f.empty()) return std::nullopt;
    for (char c : w + f)
        if (c < '0' || c > '9') return std::nullopt;
    w.erase(0, std::min(w.find_first_not_of('0'), w.size()));
    while (!f.empty() && f.back() == '0') f.pop_back();
    d.whole = w;
    d.frac = f;
    if (d.whole.empty() && d.frac.empty()) d.negative = false;
    return d;
}

std::optional<Decimal> DecimalOf(const Value& v)
{
    switch (v.kind) {
    case Value::Kind::Int: return ParseDecimal(std::to_string(v.i));
    case Value::Kind::Double:
        if (!std::isfinite(v.d)) return std::nullopt;
        return ParseDecimal(DoubleText(v.d));
    case Value::Kind::Decimal: case Value::Kind::Text: return ParseDecimal(v.text);
    default: return std::nullopt;
    }
}

// `d` rounded (half away from zero) to `places` decimals.
Decimal RoundDecimal(Decimal d, std::size_t places)
{
    if (d.frac.size() <= places) return d;
    const std::string digits = RoundDecimalDigits(d.whole.empty() ? "0" : d.whole, d.frac, places);
    std::string text = digits.substr(0, digits.size() - places);
    if (places) text += "." + digits.substr(digits.size() - places);
    return *ParseDecimal((d.negative ? "-" : "") + text);
}

// ---- Value conversion ----

struct SourceField {
    TableFile* file = nullptr;
    std::size_t index = 0;
    const FieldDef* def = nullptr;
};

std::string TextOf(const SourceField& src, const Value& v)
{
    if (v.kind == Value::Kind::Text) return v.text;
    if (v.kind == Value::Kind::Blob) return src.file->memoText(src.index, v);
    return ValueText(v, src.def->type);
}

bool IsMemoType(FieldType t) { return t == FieldType::Memo || t == FieldType::FmtMemo; }

// Cuts UTF-8 `s` at a character boundary until it takes at most `size` bytes in `codePage`.
std::string CutText(std::string s, std::size_t size, const std::string& codePage)
{
    while (!s.empty()) {
        try {
            if (FromUtf8(s, codePage).size() <= size) return s;
        } catch (const EngineError&) {
        }
        std::size_t cut = s.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        s.erase(cut);
    }
    return s;
}

Converted Lost(Value v = Value::null()) { return {std::move(v), Converted::NotConverted}; }
Converted Cut(Value v) { return {std::move(v), Converted::Cut}; }
Converted Kept(Value v) { return {std::move(v), Converted::Kept}; }

Converted FromInteger(const Decimal& d, std::int64_t lo, std::int64_t hi)
{
    Decimal r = RoundDecimal(d, 0);
    if (r.whole.size() > 18) return Lost();
    std::int64_t n = r.whole.empty() ? 0 : std::stoll(r.whole);
    if (r.negative) n = -n;
    if (n < lo || n > hi) return Lost();
    return r == d ? Kept(Value::integer(n)) : Cut(Value::integer(n));
}

Converted ConvertValue(const SourceField& src, const Value& in, const FieldSpec& to, bool paradox,
                       const std::string& codePage)
{
    if (in.isNull() || (in.kind == Value::Kind::Blob && in.blob.size == 0)) return Kept(Value::null());
    const FieldDef& from = *src.def;
    const bool sameFamilyLetter = from.physType == to.type;
    Value v = in;
    // BLOb values point into B's memo file: the writers take their bytes (same code page, so a
    // memo's bytes carry over exactly).
    auto blobBytes = [&]() { return Value::bytes(src.file->blobData(src.index, in)); };
    const char t = to.type;

    // Text fields.
    if ((paradox && t == 'A') || (!paradox && t == 'C')) {
        if (in.kind == Value::Kind::Bytes || (in.kind == Value::Kind::Blob && !IsMemoType(from.type))) return Lost();
        std::string s = TextOf(src, in);
        if (!paradox)
            while (!s.empty() && s.back() == ' ') s.pop_back();
        std::string cut = CutText(s, to.size, codePage);
        if (cut == s) return Kept(Value::string(s));
        return Cut(cut.empty() ? Value::null() : Value::string(cut));
    }
    // Memo fields.
    if (t == 'M' || (paradox && t == 'F')) {
        if (in.kind == Value::Kind::Blob) {
            if (IsMemoType(from.type)) return Kept(blobBytes());
            return Lost();
        }
        if (in.kind == Value::Kind::Bytes) return Lost();
        return Kept(Value::string(TextOf(src, in)));
    }
    // Binary BLObs.
    if (t == 'B' || t == 'G' || (paradox && t == 'O')) {
        if (in.kind == Value::Kind::Blob) return Kept(blobBytes());
        if (in.kind == Value::Kind::Bytes) return Kept(in);
        return Lost();
    }
    if (paradox && t == 'Y') {
        if (in.kind != Value::Kind::Bytes) return Lost();
        if (in.raw.size() <= to.size) return Kept(in);
        return Cut(Value::bytes(Bytes(in.raw.begin(), in.raw.begin() + to.size)));
    }
    // Integers.
    if ((paradox && (t == 'S' || t == 'I' || t == '+')) || (!paradox && (t == 'I' || t == '+'))) {
        if (in.kind == Value::Kind::Int && sameFamilyLetter) return Kept(in);
        auto d = DecimalOf(in);
        if (!d) return Lost();
        if (paradox && t == 'S') return FromInteger(*d, -32767, 32767);
        return FromInteger(*d, -2147483647, 2147483647);
    }
    // Floating point.
    if ((paradox && (t == 'N' || t == '$')) || (!paradox && t == 'O')) {
        if (in.kind == Value::Kind::Double) return Kept(in);
        auto d = DecimalOf(in);
        if (!d) return Lost();
        double x = std::strtod(d->text().c_str(), nullptr);
        auto back = ParseDecimal(DoubleText(x));
        return back && *back == *d ? Kept(Value::dbl(x)) : Cut(Value::dbl(x));
    }
    // Exact decimals: dBASE N/F (width, decimals), Paradox BCD (decimals in the size).
    if ((!paradox && (t == 'N' || t == 'F')) || (paradox && t == '#')) {
        auto d = DecimalOf(in);
        if (!d) return Lost();
        const std::size_t places = paradox ? to.size : to.decimals;
        Decimal r = RoundDecimal(*d, places);
        std::string text = r.text();
        if (paradox) {
            if (r.whole.size() + places > 32) return Lost();
        } else {
            std::size_t width = (r.negative ? 1 : 0) + std::max<std::size_t>(r.whole.size(), 1) + (places ? places + 1 : 0);
            if (width > to.size) return Lost();
        }
        if (!paradox && to.decimals == 0 && r.whole.size() <= 18 && r == *d && in.kind == Value::Kind::Int)
            return Kept(in);
        return r == *d ? Kept(Value::decimal(text)) : Cut(Value::decimal(text));
    }
    auto parsed = [&](FieldType type) -> Converted {
        if (in.kind != Value::Kind::Text) return Lost();
        try {
            Value p = ParseValueText(in.text, type);
            return p.isNull() ? Lost() : Kept(p);
        } catch (const EngineError&) {
            return Lost();
        }
    };
    if (t == 'D') {
        if (in.kind == Value::Kind::Date) return Kept(in);
        if (in.kind == Value::Kind::DateTime) {
            double day = std::floor(in.d / kMsPerDay);
            Value out = Value::date(static_cast<std::int64_t>(day));
            return day * kMsPerDay == in.d ? Kept(out) : Cut(out);
        }
        return parsed(FieldType::Date);
    }
    if (paradox && t == 'T') {
        if (in.kind == Value::Kind::Time) return Kept(in);
        return parsed(FieldType::Time);
    }
    if (t == '@') {
        if (in.kind == Value::Kind::DateTime) return Kept(in);
        if (in.kind == Value::Kind::Date) return Kept(Value::dateTime(static_cast<double>(in.i) * kMsPerDay));
        return parsed(FieldType::DateTime);
    }
    if (t == 'L') {
        if (in.kind == Value::Kind::Bool) return Kept(in);
        if (in.kind == Value::Kind::Int && (in.i == 0 || in.i == 1)) return Kept(Value::boolean(in.i == 1));
        return parsed(FieldType::Boolean);
    }
    return Lost();
}

}  // namespace

// The logical type a field of the target would have (for value texts and rules).
FieldType LogicalType(const FieldSpec& f, bool paradox)
{
    switch (f.type) {
    case 'A': case 'C': return FieldType::String;
    case 'S': return FieldType::Smallint;
    case 'I': case '+': return f.type == '+' ? FieldType::AutoInc : FieldType::Integer;
    case 'N': return paradox ? FieldType::Float : FieldType::BCD;
    case '$': return FieldType::Currency;
    case '#': return FieldType::BCD;
    case 'F': return paradox ? FieldType::FmtMemo : FieldType::Float;
    case 'O': return paradox ? FieldType::ParadoxOle : FieldType::Float;
    case 'D': return FieldType::Date;
    case 'T': return FieldType::Time;
    case '@': return FieldType::DateTime;
    case 'L': return FieldType::Boolean;
    case 'M': return FieldType::Memo;
    case 'B': return paradox ? FieldType::Blob : FieldType::TypedBinary;
    case 'G': return paradox ? FieldType::Graphic : FieldType::DBaseOle;
    case 'Y': return FieldType::Bytes;
    default: return FieldType::Unknown;
    }
}

std::string ShownValue(const Value& v, FieldType type)
{
    if (v.isNull()) return "(blank)";
    if (v.kind == Value::Kind::Bytes) return "(" + std::to_string(v.raw.size()) + " bytes)";
    std::string t = v.kind == Value::Kind::Text ? v.text : v.kind == Value::Kind::Decimal ? v.text : ValueText(v, type);
    return t;
}

// B's record `row` in the target's fields (see TableSyncPlan::sourceFields); the outcome of
// each field's conversion into `outcomes` when given. `nextAuto` numbers new autoincrement fields.
Record CarryRecord(TableFile& b, const Record& row, const TableDefinition& target,
                   const std::vector<std::optional<std::size_t>>& sourceFields,
                   const std::vector<std::optional<Value>>& newFieldValues, std::int64_t& nextAuto,
                   std::vector<int>* outcomes)
{
    const std::size_t n = target.fields.size();
    const bool paradox = IsParadoxFormat(target.format);
    Record out(n);
    if (outcomes) outcomes->assign(n, Converted::Kept);
    for (std::size_t i = 0; i < n; ++i) {
        if (!sourceFields[i]) {
            if (target.fields[i].type == '+') out[i] = Value::integer(++nextAuto);
            else if (newFieldValues[i]) out[i] = *newFieldValues[i];
            continue;
        }
        const std::size_t j = *sourceFields[i];
        SourceField src{&b, j, &b.schema().fields[j]};
        Converted c = ConvertValue(src, row[j], target.fields[i], paradox, target.codePage);
        if (outcomes) (*outcomes)[i] = c.outcome;
        out[i] = std::move(c.value);
    }
    return out;
}

}  // namespace orvanta::engine
