#include "engine/table_sync.h"

#include <sys/stat.h>

#include <filesystem>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "engine/base/case_fold.h"
#include "engine/base/decimal_round.h"
#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"
#include "engine/storage/file_io.h"
#include "engine/access/session.h"
#include "engine/access/table.h"
#include "engine/storage/folder_path.h"
#include "engine/paradox/px_build.h"
#include "engine/paradox/val_writer.h"
#include "engine/storage/spill_sort.h"
#include "engine/sync_links.h"
#include "engine/access/table_edit.h"
#include "engine/base/table_name.h"
#include "engine/base/text_codec.h"
#include "engine/opener/table_opener.h"

namespace orvanta::engine {
namespace {

// A 128-bit hash of `text` (MurmurHash3 x64_128, seed 0): the unique checks sort keys by it
// rather than keep them. Two keys with the same hash would be taken for duplicates and refuse the
// table, never let a duplicate through.
std::array<std::uint8_t, 16> KeyHash(const std::string& text)
{
    auto rotl = [](std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
    auto mix = [](std::uint64_t k) {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        k *= 0xc4ceb9fe1a85ec53ULL;
        k ^= k >> 33;
        return k;
    };
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t len = text.size(), blocks = len / 16;
    const std::uint64_t c1 = 0x87c37b91114253d5ULL, c2 = 0x4cf5ad432745937fULL;
    std::uint64_t h1 = 0, h2 = 0;
    auto load = [&](std::size_t at) {
        std::uint64_t v = 0;
        std::memcpy(&v, data + at, 8);
        return v;
    };
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint64_t k1 = load(i * 16), k2 = load(i * 16 + 8);
        k1 *= c1; k1 = rotl(k1, 31); k1 *= c2; h1 ^= k1;
        h1 = rotl(h1, 27); h1 += h2; h1 = h1 * 5 + 0x52dce729;
        k2 *= c2; k2 = rotl(k2, 33); k2 *= c1; h2 ^= k2;
        h2 = rotl(h2, 31); h2 += h1; h2 = h2 * 5 + 0x38495ab5;
    }
    const std::uint8_t* tail = data + blocks * 16;
    std::uint64_t k1 = 0, k2 = 0;
    for (std::size_t i = len & 15; i > 8; --i) k2 ^= std::uint64_t(tail[i - 1]) << ((i - 9) * 8);
    if (len & 15) {
        k2 *= c2; k2 = rotl(k2, 33); k2 *= c1; h2 ^= k2;
        for (std::size_t i = std::min<std::size_t>(len & 15, 8); i > 0; --i) k1 ^= std::uint64_t(tail[i - 1]) << ((i - 1) * 8);
        k1 *= c1; k1 = rotl(k1, 31); k1 *= c2; h1 ^= k1;
    }
    h1 ^= len; h2 ^= len;
    h1 += h2; h2 += h1;
    h1 = mix(h1); h2 = mix(h2);
    h1 += h2; h2 += h1;
    std::array<std::uint8_t, 16> out{};
    std::memcpy(out.data(), &h1, 8);
    std::memcpy(out.data() + 8, &h2, 8);
    return out;
}

bool IsParadox(TableFormat f)
{
    return f == TableFormat::Paradox7 || f == TableFormat::Paradox5 || f == TableFormat::Paradox4;
}

int LevelOf(TableFormat f)
{
    switch (f) {
    case TableFormat::Paradox4: return 4;
    case TableFormat::Paradox5: return 5;
    case TableFormat::Paradox7: return 7;
    case TableFormat::DBase3: return 3;
    case TableFormat::DBase4: return 4;
    case TableFormat::DBase7: return 7;
    }
    return 0;
}

bool SameName(const std::string& a, const std::string& b) { return FoldCase(a) == FoldCase(b); }

std::string FieldText(const FieldSpec& f, bool paradox)
{
    std::string t(1, f.type);
    if (paradox) {
        if (f.type == 'A' || f.type == 'Y' || f.type == '#' || f.type == 'M' || f.type == 'F' ||
            ((f.type == 'B' || f.type == 'O' || f.type == 'G') && f.size))
            t += std::to_string(f.size);
    } else {
        if (f.type == 'C' || f.type == 'N' || f.type == 'F') {
            t += std::to_string(f.size);
            if (f.type != 'C' && f.decimals) t += "." + std::to_string(f.decimals);
        }
    }
    return t;
}

std::string IndexText(const IndexSpec& ix)
{
    std::string t;
    if (!ix.expression.empty()) {
        t = ix.expression;
    } else {
        for (std::size_t i = 0; i < ix.fields.size(); ++i) t += (i ? "; " : "") + ix.fields[i];
    }
    if (ix.unique) t += ", unique";
    if (ix.descending) t += ", descending";
    if (ix.caseInsensitive) t += ", case-insensitive";
    if (!ix.maintained) t += ", not maintained";
    return t;
}

std::string IndexName(const IndexSpec& ix)
{
    if (!ix.name.empty()) return ix.name;
    return ix.fields.empty() ? ix.expression : ix.fields[0];
}

// The target's field `nameA` takes B's spelling `nameB` (the same name but for letter case),
// wherever the target names it.
void KeepNameOfB(TableDefinition& target, const std::string& nameA, const std::string& nameB)
{
    if (nameA == nameB) return;
    auto rename = [&](std::string& n) {
        if (n == nameA) n = nameB;
    };
    for (auto& f : target.fields) rename(f.name);
    for (auto& ix : target.indexes)
        for (auto& f : ix.fields) rename(f);
    for (auto& c : target.checks) rename(c.field);
    for (auto& r : target.refInts)
        for (auto& f : r.childFields) rename(f);
}

std::string CheckText(const CheckSpec& c, FieldType type)
{
    std::vector<std::string> parts;
    if (c.required) parts.push_back("required");
    if (c.minimum) parts.push_back("minimum " + ValueText(*c.minimum, type));
    if (c.maximum) parts.push_back("maximum " + ValueText(*c.maximum, type));
    if (c.defaultValue) parts.push_back("default " + ValueText(*c.defaultValue, type));
    if (c.defaultTodayNow) parts.push_back("default today/now");
    if (!c.picture.empty()) parts.push_back("picture " + c.picture);
    std::string t;
    for (std::size_t i = 0; i < parts.size(); ++i) t += (i ? ", " : "") + parts[i];
    return t.empty() ? "none" : t;
}

// The checks of a table as the writers take them.
std::vector<CheckSpec> ChecksOf(const TableSchema& s)
{
    std::vector<CheckSpec> out;
    for (const auto& c : s.checks) {
        if (c.fieldNumber == 0 || c.fieldNumber > s.fields.size()) continue;
        const FieldDef& f = s.fields[c.fieldNumber - 1];
        CheckSpec check;
        check.field = f.name;
        check.required = c.required;
        if (c.hasMin) {
            Value v = ValueFromArea(c.minValue, f.type);
            if (!v.isNull()) check.minimum = v;
        }
        if (c.hasMax) {
            Value v = ValueFromArea(c.maxValue, f.type);
            if (!v.isNull()) check.maximum = v;
        }
        if (c.hasDefault) {
            if (AreaIsTodayNow(c.defaultValue, f.type)) {
                check.defaultTodayNow = true;
            } else if (!AreaIsBlank(c.defaultValue)) {
                Value v = ValueFromArea(c.defaultValue, f.type);
                if (!v.isNull()) check.defaultValue = v;
            }
            check.defaultBlank = !check.defaultTodayNow && !check.defaultValue;
        }
        check.picture = c.picture;
        out.push_back(check);
    }
    return out;
}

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

struct Converted {
    Value value;
    enum { Kept, Cut, NotConverted } outcome = Kept;
};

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
                   std::vector<int>* outcomes = nullptr)
{
    const std::size_t n = target.fields.size();
    const bool paradox = IsParadox(target.format);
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

std::uint32_t U32At(const std::string& path, std::uint64_t offset)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char b[4] = {0, 0, 0, 0};
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(b), 4);
    if (in.gcount() != 4) return 0;
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

void PutU32At(const std::string& path, std::uint64_t offset, std::uint32_t v)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!f) throw EngineError::io("Writing", EIO, path);
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(b), 4);
    if (!f) throw EngineError::io("Writing", EIO, path);
}

constexpr std::uint64_t kParadoxAutoIncAt = 0x49;
constexpr std::uint64_t kDBase7Header = 68, kDBase7Descriptor = 48, kDBase7AutoNextAt = 42;

bool StatOf(const std::string& path, std::int64_t& size, std::int64_t& mtimeNs)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    size = st.st_size;
    mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

}  // namespace

std::string TableFormatName(TableFormat format)
{
    switch (format) {
    case TableFormat::Paradox7: return "Paradox 7";
    case TableFormat::Paradox5: return "Paradox 5";
    case TableFormat::Paradox4: return "Paradox 4";
    case TableFormat::DBase3: return "dBASE III";
    case TableFormat::DBase4: return "dBASE IV";
    case TableFormat::DBase7: return "dBASE 7";
    }
    return "?";
}

TableSyncPlan PlanTableSync(TableFile& a, TableFile* b, const std::string& directoryB, SyncOptions options)
{
    TableSyncPlan plan;
    const TableSchema& sa = a.schema();
    plan.create = b == nullptr;
    plan.tableName = b ? b->fileName() : a.fileName();
    auto refuse = [&](const std::string& why) {
        plan.refusedWhy = why;
        return plan;
    };
    // The table's files in B are named after it.
    if (std::string problem = TableNameProblem(plan.tableName); !problem.empty())
        return refuse(QuotedName(plan.tableName) + " is not a table name (" + problem + ")");
    if (sa.encrypted) return refuse("A's table is encrypted");
    auto formatA = WritableFormatOf(sa);
    if (!formatA) return refuse("tables of A's kind (" + sa.format + ") cannot be written");
    std::optional<TableFormat> formatB;
    if (b) {
        if (std::string why = EditRefusal(*b); !why.empty()) return refuse("B's table cannot be changed: " + why);
        formatB = WritableFormatOf(b->schema());
        if (!formatB || IsParadox(*formatB) != IsParadox(*formatA))
            return refuse("B's table (" + b->schema().format + ") is not of A's kind (" + sa.format + ")");
        StatOf(b->path(), plan.plannedSize, plan.plannedMtimeNs);
    }
    const bool paradox = IsParadox(*formatA);

    // The target: A's structure at B's level (raised when A's fields need more), in B's code page.
    TableDefinition target = StructureDefinitionOf(a, *formatA);
    target.tableName = plan.tableName;
    target.checks = ChecksOf(sa);
    target.timestamp = static_cast<std::uint32_t>(std::time(nullptr));
    TableFormat level = formatB ? *formatB : *formatA;
    if (formatB) {
        target.codePage = b->schema().codePage;
        target.storage = b->storageProperties();  // block sizes and sort order stay B's
        TableFormat needed = paradox ? TableFormat::Paradox4 : TableFormat::DBase3;
        for (const auto& f : target.fields) {
            if (paradox && std::string("ITL@+#Y").find(f.type) != std::string::npos) needed = TableFormat::Paradox5;
            if (!paradox && std::string("I+O@").find(f.type) != std::string::npos) needed = TableFormat::DBase7;
            if (!paradox && std::string("FBG").find(f.type) != std::string::npos && LevelOf(needed) < 4)
                needed = TableFormat::DBase4;
        }
        for (const auto& ix : target.indexes)
            if (paradox && (ix.unique || ix.descending)) needed = TableFormat::Paradox7;
        if (!paradox && !target.checks.empty()) needed = TableFormat::DBase7;
        if (!paradox && !target.indexes.empty() && LevelOf(needed) < 4) needed = TableFormat::DBase4;
        if (LevelOf(needed) > LevelOf(level)) {
            plan.changes.push_back("format level: " + TableFormatName(level) + " -> " + TableFormatName(needed) +
                                   " (A's structure needs it)");
            level = needed;
        }
    }
    if (const std::uint32_t block = target.storage.blockSize; paradox && block) {
        using paradox::build::BlockSizeAllowed;
        using paradox::build::VersionByte;
        if (!BlockSizeAllowed(block, VersionByte(TableFormat::Paradox7)))
            return refuse("Paradox tables with blocks of " + std::to_string(block) + " bytes cannot be written");
        if (!BlockSizeAllowed(block, VersionByte(level))) {
            plan.changes.push_back("format level: " + TableFormatName(level) + " -> Paradox 7 (blocks of " +
                                   std::to_string(block / 1024) + " KiB need it)");
            level = TableFormat::Paradox7;
        }
    }
    target.format = level;

    const std::size_t n = target.fields.size();
    std::vector<std::optional<std::size_t>> pairOf(n);  // target field -> B's field
    const TableSchema* sb = b ? &b->schema() : nullptr;
    std::vector<FieldType> types(n);
    for (std::size_t i = 0; i < n; ++i) types[i] = LogicalType(target.fields[i], paradox);

    if (b) {
        const TableDefinition before = StructureDefinitionOf(*b, *formatB);
        std::vector<bool> used(sb->fields.size(), false);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < sb->fields.size(); ++j)
                if (!used[j] && SameName(target.fields[i].name, sb->fields[j].name)) {
                    pairOf[i] = j;
                    used[j] = true;
                    if (!options.renameCase) KeepNameOfB(target, target.fields[i].name, sb->fields[j].name);
                    break;
                }
        // Field lines.
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < n; ++i) {
            const FieldSpec& f = target.fields[i];
            if (!pairOf[i]) {
                plan.changes.push_back("field added: " + f.name + " (" + FieldText(f, paradox) + ")");
                continue;
            }
            const FieldSpec& old = before.fields[*pairOf[i]];
            order.push_back(*pairOf[i]);
            if (old.name != f.name) plan.changes.push_back("field renamed: " + old.name + " -> " + f.name);
            if (FieldText(old, paradox) != FieldText(f, paradox))
                plan.changes.push_back("field changed: " + f.name + " " + FieldText(old, paradox) + " -> " +
                                       FieldText(f, paradox));
        }
        if (!std::is_sorted(order.begin(), order.end())) plan.changes.push_back("fields reordered as in A");
        for (std::size_t j = 0; j < sb->fields.size(); ++j)
            if (!used[j]) plan.changes.push_back("field dropped: " + sb->fields[j].name + " (" +
                                                 FieldText(before.fields[j], paradox) + ")");
        // Key.
        auto keyText = [](const TableDefinition& d) {
            std::string t;
            for (int k = 0; k < d.keyFields; ++k) t += (k ? "; " : "") + d.fields[static_cast<std::size_t>(k)].name;
            return t.empty() ? std::string("(none)") : t;
        };
        if (paradox && FoldCase(keyText(before)) != FoldCase(keyText(target)))
            plan.changes.push_back("primary key: " + keyText(before) + " -> " + keyText(target));
        // Indexes, by name.
        for (const auto& ix : target.indexes) {
            auto it = std::find_if(before.indexes.begin(), before.indexes.end(),
                                   [&](const IndexSpec& o) { return SameName(IndexName(o), IndexName(ix)); });
            if (it == before.indexes.end())
                plan.changes.push_back("index added: " + IndexName(ix) + " (" + IndexText(ix) + ")");
            else if (FoldCase(IndexText(*it)) != FoldCase(IndexText(ix)))
                plan.changes.push_back("index changed: " + IndexName(ix) + " (" + IndexText(*it) + ") -> (" +
                                       IndexText(ix) + ")");
        }
        for (const auto& ix : before.indexes)
            if (std::none_of(target.indexes.begin(), target.indexes.end(),
                             [&](const IndexSpec& o) { return SameName(IndexName(o), IndexName(ix)); }))
                plan.changes.push_back("index removed: " + IndexName(ix) + " (" + IndexText(ix) + ")");
        // Checks, by field.
        const std::vector<CheckSpec> oldChecks = ChecksOf(*sb);
        auto typeOfB = [&](const std::string& field) {
            for (const auto& f : sb->fields)
                if (SameName(f.name, field)) return f.type;
            return FieldType::Unknown;
        };
        for (const auto& c : target.checks) {
            FieldType type = FieldType::Unknown;
            for (std::size_t i = 0; i < n; ++i)
                if (SameName(target.fields[i].name, c.field)) type = types[i];
            auto it = std::find_if(oldChecks.begin(), oldChecks.end(),
                                   [&](const CheckSpec& o) { return SameName(o.field, c.field); });
            if (it == oldChecks.end())
                plan.changes.push_back("check added: " + c.field + " (" + CheckText(c, type) + ")");
            else if (CheckText(*it, typeOfB(c.field)) != CheckText(c, type))
                plan.changes.push_back("check changed: " + c.field + " (" + CheckText(*it, typeOfB(c.field)) +
                                       ") -> (" + CheckText(c, type) + ")");
        }
        for (const auto& c : oldChecks)
            if (std::none_of(target.checks.begin(), target.checks.end(),
                             [&](const CheckSpec& o) { return SameName(o.field, c.field); }))
                plan.changes.push_back("check removed: " + c.field + " (" + CheckText(c, typeOfB(c.field)) + ")");

        // Counters B has reached stay.
        if (paradox) {
            plan.paradoxAutoInc = U32At(b->path(), kParadoxAutoIncAt);
        } else if (level == TableFormat::DBase7 && *formatB == TableFormat::DBase7) {
            plan.dbaseAutoNext.assign(n, 0);
            for (std::size_t i = 0; i < n; ++i)
                if (pairOf[i] && target.fields[i].type == '+' && sb->fields[*pairOf[i]].physType == '+')
                    plan.dbaseAutoNext[i] =
                        U32At(b->path(), kDBase7Header + kDBase7Descriptor * *pairOf[i] + kDBase7AutoNextAt);
        }
    } else {
        plan.changes.push_back("table created (" + TableFormatName(level) + ", " + std::to_string(n) + " fields)");
    }

    // What the writers would refuse (the definition now, each record below) is found before
    // anything is written.
    std::unique_ptr<RecordChecker> writable;
    try {
        writable = CheckTableWrite(directoryB.empty() ? "B" : directoryB, target);
    } catch (const EngineError& e) {
        return refuse(std::string("B's table cannot have A's structure: ") + e.what());
    }

    // Records: converted field by field, then checked against A's key, unique indexes and checks.
    std::vector<std::uint64_t> cut(n, 0), notConverted(n, 0);
    std::vector<std::string> firstLoss(n);
    std::vector<std::uint64_t> droppedValues(sb ? sb->fields.size() : 0, 0);
    std::vector<std::optional<Value>> defaults(n);
    for (const auto& c : target.checks)
        for (std::size_t i = 0; i < n; ++i)
            if (SameName(target.fields[i].name, c.field) && c.defaultValue) defaults[i] = c.defaultValue;

    // Key and unique indexes: columns of the target.
    struct UniqueRule {
        std::vector<std::size_t> cols;
        std::string rule;
        bool fold = false;
        bool blankRefused = false;
        // (hash of the key, record number) of every record with a key: sorted by hash after the
        // pass, the records after the first of each hash are the duplicates.
        std::shared_ptr<SpillSorter> keys;
    };
    std::vector<UniqueRule> uniques;
    auto column = [&](const std::string& name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < n; ++i)
            if (SameName(target.fields[i].name, name)) return i;
        return std::nullopt;
    };
    if (paradox && target.keyFields > 0) {
        UniqueRule r;
        for (int k = 0; k < target.keyFields; ++k) r.cols.push_back(static_cast<std::size_t>(k));
        r.rule = "primary key";
        r.blankRefused = true;
        uniques.push_back(std::move(r));
    }
    for (const auto& ix : target.indexes) {
        if (!ix.unique || ix.fields.empty()) continue;
        UniqueRule r;
        for (const auto& f : ix.fields)
            if (auto c = column(f)) r.cols.push_back(*c);
        if (r.cols.size() != ix.fields.size()) continue;
        r.rule = "unique index " + IndexName(ix);
        r.fold = ix.caseInsensitive;
        uniques.push_back(std::move(r));
    }
    for (auto& u : uniques)
        u.keys = std::make_shared<SpillSorter>("", 24, [](const std::uint8_t* x, const std::uint8_t* y) {
            return std::memcmp(x, y, 16) < 0;
        }, 8u << 20);
    struct Rule {
        std::size_t col;
        const CheckSpec* check;
    };
    std::vector<Rule> rules;
    for (const auto& c : target.checks)
        if (auto col = column(c.field)) rules.push_back({*col, &c});

    std::vector<std::size_t> bKey;
    if (sb)
        for (std::size_t j = 0; j < sb->fields.size(); ++j)
            if (sb->fields[j].keyField) bKey.push_back(j);

    // A record as refusals name it: its key in B, or "record N".
    auto recordIdOf = [&](const Record& row, std::uint64_t recordNumber) {
        std::string id;
        for (std::size_t k : bKey)
            id += (id.empty() ? "" : ", ") + sb->fields[k].name + " = " + ShownValue(row[k], sb->fields[k].type);
        return bKey.empty() ? "record " + std::to_string(recordNumber) : id;
    };
    std::vector<std::uint64_t> listedNumbers;  // the record number of each listed refusal
    std::uint64_t number = 0;
    auto refuseRecord = [&](const std::string& record, const std::string& field, const std::string& rule,
                            const std::string& value) {
        ++plan.refusalCount;
        if (plan.refusals.size() < kListedRefusals) {
            plan.refusals.push_back({plan.tableName, record, field, rule, value});
            listedNumbers.push_back(number);
        }
    };

    // A table that already has A's structure and no links is not rewritten: its records need no
    // pass (those that predate a rule of its own do not refuse it).
    const bool unchanged = b && plan.changes.empty() && sa.constraints.empty() && b->schema().constraints.empty();
    if (unchanged) plan.records = b->rowCount();
    if (b && !unchanged) {
        const std::uint64_t count = b->rowCount();
        plan.records = count;
        std::int64_t nextAuto = 0;
        std::vector<int> outcomes;
        for (std::uint64_t first = 0; first < count; first += 1024) {
            for (Record& row : b->readRows(first, 1024)) {
                ++number;
                const std::string recordId = recordIdOf(row, number);
                Record out = CarryRecord(*b, row, target, pairOf, defaults, nextAuto, &outcomes);
                bool affected = false;
                for (std::size_t i = 0; i < n; ++i) {
                    if (!pairOf[i]) {
                        affected = affected || !out[i].isNull();
                        continue;
                    }
                    const std::size_t j = *pairOf[i];
                    if (outcomes[i] != Converted::Kept) {
                        affected = true;
                        (outcomes[i] == Converted::Cut ? cut : notConverted)[i]++;
                        if (firstLoss[i].empty())
                            firstLoss[i] = recordId + ": " + ShownValue(row[j], sb->fields[j].type) + " -> " +
                                           ShownValue(out[i], types[i]);
                    }
                }
                for (std::size_t j = 0; j < droppedValues.size(); ++j) {
                    bool pairedJ = false;
                    for (std::size_t i = 0; i < n; ++i) pairedJ = pairedJ || (pairOf[i] && *pairOf[i] == j);
                    if (!pairedJ && !row[j].isNull() && !(row[j].kind == Value::Kind::Blob && row[j].blob.size == 0)) {
                        ++droppedValues[j];
                        affected = true;
                    }
                }
                if (affected) ++plan.recordsAffected;
                if (auto problem = writable->check(out))
                    refuseRecord(recordId, target.fields[problem->field].name, "cannot be written: " + problem->message,
                                 ShownValue(out[problem->field], types[problem->field]));
                // Rules of A.
                for (const auto& r : rules) {
                    const Value& v = out[r.col];
                    const FieldType type = types[r.col];
                    const std::string& name = target.fields[r.col].name;
                    if (v.isNull()) {
                        if (r.check->required) refuseRecord(recordId, name, "required", "(blank)");
                        continue;
                    }
                    if (r.check->minimum && CompareValues(v, *r.check->minimum) < 0)
                        refuseRecord(recordId, name, "minimum " + ValueText(*r.check->minimum, type),
                                     ShownValue(v, type));
                    if (r.check->maximum && CompareValues(v, *r.check->maximum) > 0)
                        refuseRecord(recordId, name, "maximum " + ValueText(*r.check->maximum, type),
                                     ShownValue(v, type));
                }
                for (auto& u : uniques) {
                    std::string key, shown, names;
                    bool blank = false, allBlank = true;
                    for (std::size_t c : u.cols) {
                        std::string t = out[c].isNull() ? std::string() : ShownValue(out[c], types[c]);
                        blank = blank || out[c].isNull();
                        allBlank = allBlank && out[c].isNull();
                        key += (u.fold ? FoldCase(t) : t) + '\x1f';
                        shown += (shown.empty() ? "" : ", ") + ShownValue(out[c], types[c]);
                        names += (names.empty() ? "" : "; ") + target.fields[c].name;
                    }
                    if (u.blankRefused && blank) {
                        refuseRecord(recordId, names, u.rule + ": blank key", shown);
                        continue;
                    }
                    if (allBlank) continue;
                    std::uint8_t item[24];
                    const auto hash = KeyHash(key);
                    std::memcpy(item, hash.data(), 16);
                    std::memcpy(item + 16, &number, 8);
                    u.keys->add(item);
                }
            }
        }
        if (std::string why = writable->finish(); !why.empty()) plan.refusedWhy = why;

        // Duplicate keys: every record after the first of its key, in record order among the
        // refusals listed above (a record's duplicates after its other refusals).
        std::vector<std::pair<std::uint64_t, std::size_t>> duplicates;  // record number, rule
        for (std::size_t ui = 0; ui < uniques.size(); ++ui) {
            SpillSorter& keys = *uniques[ui].keys;
            keys.rewind();
            std::array<std::uint8_t, 16> previous{};
            bool first = true;
            while (const std::uint8_t* item = keys.next()) {
                if (!first && std::memcmp(previous.data(), item, 16) == 0) {
                    std::uint64_t recordNumber = 0;
                    std::memcpy(&recordNumber, item + 16, 8);
                    duplicates.push_back({recordNumber, ui});
                }
                std::memcpy(previous.data(), item, 16);
                first = false;
            }
            uniques[ui].keys.reset();
        }
        if (!duplicates.empty()) {
            std::sort(duplicates.begin(), duplicates.end());
            plan.refusalCount += duplicates.size();
            std::vector<SyncRefusal> listed;
            std::size_t at = 0;
            for (std::size_t d = 0; d < duplicates.size() && listed.size() < kListedRefusals; ++d) {
                const auto [recordNumber, ui] = duplicates[d];
                while (at < plan.refusals.size() && listedNumbers[at] <= recordNumber && listed.size() < kListedRefusals) {
                    listed.push_back(plan.refusals[at++]);
                }
                if (listed.size() >= kListedRefusals) break;
                // The record again, carried as in the pass (a new autoincrement field numbers it
                // by its place).
                Record row = b->readRows(recordNumber - 1, 1).at(0);
                std::int64_t autoBefore = 0;
                for (std::size_t i = 0; i < n; ++i)
                    if (!pairOf[i] && target.fields[i].type == '+') autoBefore += std::int64_t(recordNumber - 1);
                Record out = CarryRecord(*b, row, target, pairOf, defaults, autoBefore);
                const std::string recordId = recordIdOf(row, recordNumber);
                const UniqueRule& u = uniques[ui];
                std::string shown, names;
                for (std::size_t c : u.cols) {
                    shown += (shown.empty() ? "" : ", ") + ShownValue(out[c], types[c]);
                    names += (names.empty() ? "" : "; ") + target.fields[c].name;
                }
                listed.push_back({plan.tableName, recordId, names, u.rule + ": duplicate", shown});
            }
            while (at < plan.refusals.size() && listed.size() < kListedRefusals) listed.push_back(plan.refusals[at++]);
            plan.refusals = std::move(listed);
        }
        // Loss lines.
        for (std::size_t i = 0; i < n; ++i) {
            const std::string& name = target.fields[i].name;
            if (cut[i])
                plan.losses.push_back(name + ": " + std::to_string(cut[i]) + " value(s) cut or rounded (first " +
                                      firstLoss[i] + ")");
            if (notConverted[i])
                plan.losses.push_back(name + ": " + std::to_string(notConverted[i]) +
                                      " value(s) cannot be converted and become blank (first " + firstLoss[i] + ")");
        }
        for (std::size_t j = 0; j < droppedValues.size(); ++j) {
            bool pairedJ = false;
            for (std::size_t i = 0; i < n; ++i) pairedJ = pairedJ || (pairOf[i] && *pairOf[i] == j);
            if (!pairedJ)
                plan.losses.push_back(sb->fields[j].name + ": field dropped with its " + std::to_string(droppedValues[j]) +
                                      " non-blank value(s)");
        }
    }
    plan.target = std::move(target);
    plan.sourceFields = std::move(pairOf);
    plan.newFieldValues = std::move(defaults);
    std::string dirB = directoryB;
    if (dirB.empty() && b) dirB = b->path().substr(0, b->path().find_last_of('/'));
    // Link checks read B's records again, carried as the write will carry them.
    plan.forEachCarried = [&plan, b](const std::function<void(const Record&)>& take) {
        if (!b) return;
        const std::uint64_t count = b->rowCount();
        std::int64_t nextAuto = 0;
        for (std::uint64_t first = 0; first < count; first += 1024)
            for (const Record& row : b->readRows(first, 1024))
                take(CarryRecord(*b, row, plan.target, plan.sourceFields, plan.newFieldValues, nextAuto));
    };
    PlanSyncLinks(a, b, dirB, plan);
    plan.forEachCarried = nullptr;
    return plan;
}

std::vector<std::string> TableSyncPlan::linkedTables() const
{
    std::vector<std::string> out;
    if (links) {
        for (const auto& o : links->others) out.push_back(o.tableName);
        for (const auto& o : links->dbaseOthers) out.push_back(o.tableName);
    }
    return out;
}

std::vector<CheckSpec> CheckSpecsOf(const TableSchema& s) { return ChecksOf(s); }

TableSyncPlan PlanTableSyncOf(const std::string& databaseA, const std::string& tableA, const std::string& databaseB,
                              const std::string& tableB, SyncOptions options)
{
    Table ta, tb;
    ta.setDatabaseName(databaseA);
    ta.setTableName(tableA);
    ta.open();
    if (tableB.empty())
        return PlanTableSync(ta.file(), nullptr, Session::defaultSession().sourceFor(databaseB)->directory(), options);
    tb.setDatabaseName(databaseB);
    tb.setTableName(tableB);
    tb.open();
    return PlanTableSync(ta.file(), &tb.file(), {}, options);
}

namespace {

// The .VAL files of a sync's links, into `staging`: the table's (built over its staged files)
// and those of the other tables of B whose links change with it.
void WriteLinkedVals(const std::string& dir, const std::string& staging, const TableSyncPlan& plan)
{
    const SyncLinkPlan& links = *plan.links;
    auto valName = [](const FileSource& source, const std::string& table) {
        auto stored = source.find(BaseName(table) + ".VAL");
        return stored ? *stored : BaseName(table) + ".VAL";
    };
    if (links.writeVal) {
        DirectorySource staged(staging);
        WriteWholeFile(
            staging, valName(staged, plan.tableName),
            paradox::build::BuildValForTable(staged, plan.tableName, plan.target.checks, links.childLinks,
                                             links.masterLinks, plan.target.timestamp));
    }
    DirectorySource inB(dir);
    for (const auto& o : links.others) {
        // A table left with neither checks nor links loses its .VAL.
        if (o.checks.empty() && o.childLinks.empty() && o.masterLinks.empty()) continue;
        WriteWholeFile(staging, valName(inB, o.tableName),
                       paradox::build::BuildValForTable(inB, o.tableName, o.checks, o.childLinks, o.masterLinks,
                                                        plan.target.timestamp));
    }
}

}  // namespace

void ApplyTableSync(const std::string& dir, const TableSyncPlan& plan)
{
    if (plan.refused()) throw EngineError::invalid("The synchronisation of " + plan.tableName + " was refused");
    const bool paradox = IsParadox(plan.target.format);
    RequireTableName(plan.tableName);
    const std::string path = PathInFolder(dir, plan.tableName);
    std::optional<TableFileLock> lock;
    if (!plan.create) {
        lock.emplace(path);
        std::int64_t size = -1, mtime = -1;
        if (!StatOf(path, size, mtime) || size != plan.plannedSize || mtime != plan.plannedMtimeNs)
            throw EngineError::invalid("The table changed while it was being synchronised; nothing was written: " +
                                       path);
    } else {
        struct stat st{};
        if (::stat(path.c_str(), &st) == 0)
            throw EngineError::invalid("The table appeared while it was being synchronised; nothing was written: " +
                                       path);
    }
    // The other tables of its links: locked, unchanged since the plan, their .VAL replaced with it.
    std::vector<TableFilesChange> tables{{plan.tableName, paradox, TableFilesChange::Scope::DataAndChecks}};
    std::vector<std::unique_ptr<TableFileLock>> linkedLocks;
    if (plan.links) {
        DirectorySource listing(dir);
        for (const auto& o : plan.links->others) {
            RequireTableName(o.tableName);
            const std::string otherPath = PathInFolder(dir, o.tableName);
            linkedLocks.push_back(std::make_unique<TableFileLock>(otherPath));
            std::int64_t size = -1, mtime = -1, valSize = -1, valMtime = -1;
            FileStamp(otherPath, size, mtime);
            if (auto val = listing.find(BaseName(o.tableName) + ".VAL")) FileStamp(dir + "/" + *val, valSize, valMtime);
            if (size != o.dbSize || mtime != o.dbMtimeNs || valSize != o.valSize || valMtime != o.valMtimeNs)
                throw EngineError::invalid("The table changed while it was being synchronised; nothing was written: " +
                                           otherPath);
            tables.push_back({o.tableName, true, TableFilesChange::Scope::Checks});
        }
        // dBASE: the other table's header, with its integrity entries.
        for (const auto& o : plan.links->dbaseOthers) {
            RequireTableName(o.tableName);
            const std::string otherPath = PathInFolder(dir, o.tableName);
            linkedLocks.push_back(std::make_unique<TableFileLock>(otherPath));
            std::int64_t size = -1, mtime = -1;
            FileStamp(otherPath, size, mtime);
            if (size != o.size || mtime != o.mtimeNs)
                throw EngineError::invalid("The table changed while it was being synchronised; nothing was written: " +
                                           otherPath);
            tables.push_back({o.tableName, false, TableFilesChange::Scope::Checks});
        }
    }
    // B's records, read again (B is locked and unchanged since the plan) and carried over as planned.
    std::vector<TableData> written(1);
    TableData& data = written.front();
    data.definition = plan.target;
    std::shared_ptr<TableFile> bFile;
    std::uint64_t count = 0, next = 0;
    std::vector<Record> chunk;
    std::int64_t nextAuto = 0;
    if (!plan.create) {
        bFile = OpenTableFile(std::make_shared<DirectorySource>(dir), plan.tableName);
        count = bFile->rowCount();
        if (count != plan.records)
            throw EngineError::invalid("The table changed while it was being synchronised; nothing was written: " +
                                       path);
        // The writer takes them one at a time: only a chunk of B's values is in memory at once.
        data.source = [&](Record& out) {
            if (next == count) return false;
            if (next % 1024 == 0) chunk = bFile->readRows(next, 1024);
            out = CarryRecord(*bFile, chunk[next % 1024], plan.target, plan.sourceFields, plan.newFieldValues,
                              nextAuto);
            ++next;
            return true;
        };
    }
    ReplaceFilesOfTables(dir, tables, [&](const std::string& staging) {
        WriteTables(staging, written);
        const std::string staged = PathInFolder(staging, plan.tableName);
        const auto& fields = plan.target.fields;
        if (paradox) {
            bool hasAuto = std::any_of(fields.begin(), fields.end(), [](const FieldSpec& f) { return f.type == '+'; });
            if (hasAuto && plan.paradoxAutoInc > U32At(staged, kParadoxAutoIncAt))
                PutU32At(staged, kParadoxAutoIncAt, plan.paradoxAutoInc);
        } else if (plan.target.format == TableFormat::DBase7) {
            for (std::size_t i = 0; i < plan.dbaseAutoNext.size() && i < fields.size(); ++i) {
                if (fields[i].type != '+' || !plan.dbaseAutoNext[i]) continue;
                const std::uint64_t at = kDBase7Header + kDBase7Descriptor * i + kDBase7AutoNextAt;
                if (plan.dbaseAutoNext[i] > U32At(staged, at)) PutU32At(staged, at, plan.dbaseAutoNext[i]);
            }
        }
        if (plan.links) {
            WriteLinkedVals(dir, staging, plan);
            for (const auto& o : plan.links->dbaseOthers) WriteDbaseHeaderChange(dir, staging, o);
        }
    });
}

std::vector<std::string> SyncPlanLines(const TableSyncPlan& p)
{
    std::vector<std::string> out;
    for (const auto& c : p.changes) out.push_back("  " + c);
    if (!p.create && p.refusedWhy.empty())
        out.push_back("  records: " + std::to_string(p.records) + " (" + std::to_string(p.recordsAffected) +
                      " affected)");
    for (const auto& l : p.losses) out.push_back("  data loss: " + l);
    if (!p.refusedWhy.empty()) out.push_back("  refused: " + p.refusedWhy);
    if (p.refusalCount) {
        std::string head = "  refused: " + std::to_string(p.refusalCount) + " record(s) break A's rules";
        if (p.refusalCount > p.refusals.size())
            head += " (the first " + std::to_string(p.refusals.size()) + " listed)";
        out.push_back(head + ":");
        for (const auto& r : p.refusals)
            out.push_back("    " + r.table + '\t' + r.record + '\t' + r.field + '\t' + r.rule + '\t' + r.value);
    }
    return out;
}

std::string NewBackupFolder(const std::string& directory)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = directory + "/orvanta-backup-" + stamp;
    std::string path = base;
    for (int i = 2; std::filesystem::exists(path); ++i) path = base + "-" + std::to_string(i);
    return path;
}

void BackUpTableFiles(const std::string& directory, const std::string& tableName, const std::string& backup)
{
    namespace fs = std::filesystem;
    RequireTableName(tableName);
    std::error_code ec;
    fs::create_directories(backup, ec);
    if (ec) throw EngineError::io("Creating", ec.value(), backup);
    for (const auto& e : fs::directory_iterator(directory, ec)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        if (!EqualsIgnoreAsciiCase(BaseName(name), BaseName(tableName))) continue;
        fs::copy_file(e.path(), PathInFolder(backup, name), fs::copy_options::overwrite_existing, ec);
        if (ec) throw EngineError::io("Backing up", ec.value(), e.path().string());
    }
    if (ec) throw EngineError::io("Reading", ec.value(), directory);
}

}  // namespace orvanta::engine
