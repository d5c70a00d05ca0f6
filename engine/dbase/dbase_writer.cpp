// Writes dBASE III, IV and level-7 tables: .DBF, .DBT memos, the production .MDX (mdx_writer.cpp)
// and the level-7 field-properties block (validity checks and referential integrity).
#include "engine/dbase/dbase_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <set>

#include "engine/base/decimal_round.h"
#include "engine/base/engine_error.h"
#include "engine/base/table_name.h"
#include "engine/base/text_codec.h"
#include "engine/dbase/layouts.h"
#include "engine/dbase/properties.h"
#include "engine/storage/file_source.h"
#include "engine/storage/file_system.h"
#include "engine/storage/folder_path.h"

namespace orvanta::engine::dbase {
namespace {

int LevelOf(TableFormat f)
{
    switch (f) {
    case TableFormat::DBase3: return 3;
    case TableFormat::DBase4: return 4;
    case TableFormat::DBase7: return 7;
    default: return 0;
    }
}

std::string LevelName(int level) { return level == 3 ? "dBASE III" : level == 4 ? "dBASE IV" : "dBASE 7"; }

struct LanguageDriver {
    const char* codePage;
    std::uint8_t id;        // byte 29 of III/IV headers
    const char* level7Name; // nullptr: no level-7 driver known for it
};

// The drivers dBASE and the classic desktop engine write for these code pages; CP1252 gets 0x57,
// the id found on engine-written IV tables.
constexpr LanguageDriver kDrivers[] = {
    {"CP437", 0x01, "DB437US0"}, {"CP850", 0x02, "DB850US0"}, {"CP1252", 0x57, "DBWINUS0"},
    {"CP866", 0x65, "DB866RU0"}, {"CP852", 0x64, nullptr},     {"CP865", 0x66, nullptr},
    {"CP861", 0x67, nullptr},    {"CP737", 0x6A, nullptr},     {"CP857", 0x6B, nullptr},
    {"CP1250", 0xC8, nullptr},   {"CP1251", 0xC9, nullptr},    {"CP1254", 0xCA, nullptr},
    {"CP1253", 0xCB, nullptr},
};

std::string Upper(std::string s)
{
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Level-7 field type codes of the standard-property descriptors.
std::uint8_t PropertyTypeCode(char type)
{
    switch (type) {
    case 'C': return 1;
    case 'N': return 2;
    case 'M': return 3;
    case 'L': return 4;
    case 'D': return 5;
    case 'F': return 6;
    case 'G': return 8;
    case 'B': return 9;
    case 'I': return 11;
    case '@': return 12;
    case 'O': return 13;
    case '+': return 14;
    }
    return 0;
}

bool IsMemoType(char t) { return t == 'M' || t == 'B' || t == 'G'; }

std::uint16_t FixedWidth(char t)
{
    switch (t) {
    case 'D': return 8;
    case 'L': return 1;
    case 'M': case 'B': case 'G': return 10;
    case 'I': case '+': return 4;
    case 'O': case '@': return 8;
    }
    return 0;
}

bool TypeInLevel(char t, int level)
{
    switch (t) {
    case 'C': case 'N': case 'D': case 'L': case 'M': return true;
    case 'F': case 'B': case 'G': return level >= 4;
    case 'I': case '+': case 'O': case '@': return level == 7;
    }
    return false;
}

struct Ymd {
    int year, month, day;
};

Ymd DateOf(std::uint32_t unixTime)
{
    std::int64_t day = static_cast<std::int64_t>(unixTime / 86400) + 719163;
    Ymd r{};
    CivilFromDayNumber(day, r.year, r.month, r.day);
    return r;
}

// One table being written, with everything resolved before bytes are produced.
struct TablePlan {
    const TableData* data = nullptr;
    int level = 0;
    std::string path;       // full path of the .DBF (for messages)
    std::string baseName;   // file name without extension
    bool upperExt = false;  // ".DBF" spelled in capitals: companions follow
    std::string codePage;
    const LanguageDriver* driver = nullptr;
    std::uint8_t driverId = 0;   // byte 29 (and the .MDX's copies)
    std::string driverName;      // level 7
    std::vector<FieldLayout> fields;
    std::uint16_t recordLength = 1;
    std::vector<TagRequest> tags;
    struct RiEntry {
        bool master = false;
        std::string name, otherTable, thisTag, otherTag;
        bool cascadeUpdate = false, cascadeDelete = false;
        std::uint16_t fieldCount = 0;
    };
    std::vector<RiEntry> refInts;

    [[noreturn]] void fail(const std::string& problem) const { throw EngineError::invalid(problem + ": " + path); }
    [[noreturn]] void failField(const FieldLayout& f, const std::string& problem) const
    {
        throw EngineError::invalid(problem + " (field " + f.name + "): " + path);
    }
    int fieldIndex(const std::string& name) const
    {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (EqualsIgnoreAsciiCase(fields[i].name, name)) return static_cast<int>(i);
        return -1;
    }
};

void PlanFields(TablePlan& p)
{
    const auto& def = p.data->definition;
    if (def.fields.empty()) p.fail("A dBASE table needs at least one field");
    // dBASE's own limits: III 128 fields, IV 255, level 7 1024; records of 4000 bytes (III/IV)
    // or 32767 bytes (level 7).
    const std::size_t maxFields = p.level == 3 ? 128 : p.level == 4 ? 255 : 1024;
    const std::uint32_t maxRecord = p.level == 7 ? 32767 : 4000;
    if (def.fields.size() > maxFields)
        p.fail("Too many fields for " + LevelName(p.level) + " (" + std::to_string(def.fields.size()) + ", at most " +
               std::to_string(maxFields) + ")");
    std::set<std::string> seen;
    std::uint32_t offset = 1;
    for (const auto& fs : def.fields) {
        FieldLayout f;
        f.name = fs.name;
        f.type = fs.type;
        f.decimals = fs.decimals;
        const std::size_t maxName = p.level == 7 ? 31 : 10;
        if (f.name.empty() || f.name.size() > maxName)
            p.failField(f, "Field names of " + LevelName(p.level) + " have 1 to " + std::to_string(maxName) +
                               " characters");
        for (unsigned char c : f.name)
            if (c < 0x20 || c >= 0x7F || (c == ' ' && p.level != 7))
                p.failField(f, "Field name has a character " + LevelName(p.level) + " does not allow");
        if (!seen.insert(Upper(f.name)).second) p.failField(f, "Duplicate field name");
        if (!TypeInLevel(f.type, p.level))
            p.failField(f, std::string("Field type '") + f.type + "' is not available in " + LevelName(p.level));
        if (std::uint16_t fixed = FixedWidth(f.type)) {
            if (fs.size != 0 && fs.size != fixed)
                p.failField(f, std::string("Field type '") + f.type + "' has width " + std::to_string(fixed) +
                                   ", not " + std::to_string(fs.size));
            f.width = fixed;
            f.decimals = 0;
        } else {
            f.width = fs.size;
            const unsigned maxWidth = f.type == 'C' ? 254 : (p.level == 3 ? 19 : 20);
            if (f.width < 1 || f.width > maxWidth)
                p.failField(f, std::string("Field type '") + f.type + "' needs a width of 1 to " +
                                   std::to_string(maxWidth) + ", not " + std::to_string(fs.size));
            if (f.type == 'C') f.decimals = 0;
            else if (f.decimals > 0 && f.decimals + 2 > f.width)
                p.failField(f, "Too many decimals (" + std::to_string(f.decimals) + ") for width " +
                                   std::to_string(f.width));
        }
        f.offset = static_cast<std::uint16_t>(offset);
        offset += f.width;
        if (offset > maxRecord)
            p.failField(f, "Record longer than " + std::to_string(maxRecord) + " bytes");
        p.fields.push_back(f);
    }
    p.recordLength = static_cast<std::uint16_t>(offset);
}

std::string SafeTagName(std::string name)
{
    name = Upper(name);
    for (auto& c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) c = '_';
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name = "T" + name;
    return name.substr(0, 10);
}

void PlanTags(TablePlan& p)
{
    std::set<std::string> names;
    for (const auto& ix : p.data->definition.indexes) {
        TagRequest t;
        t.name = ix.name;
        t.unique = ix.unique;
        t.descending = ix.descending;
        t.forExpression = ix.forExpression;
        if (t.name.empty() || t.name.size() > 10)
            p.fail("Tag name '" + t.name + "' must have 1 to 10 characters");
        for (unsigned char c : t.name)
            if (c <= 0x20 || c >= 0x7F) p.fail("Tag name '" + t.name + "' has a character dBASE does not allow");
        if (!names.insert(Upper(t.name)).second) p.fail("Duplicate tag name '" + t.name + "'");
        if (!ix.fields.empty() && !ix.expression.empty())
            p.fail("Tag '" + t.name + "' has both fields and an expression");
        if (ix.fields.size() > 1)
            p.fail("Tag '" + t.name + "' names several fields; use a key expression");
        if (ix.fields.size() == 1) {
            int fi = p.fieldIndex(ix.fields[0]);
            if (fi < 0) p.fail("Tag '" + t.name + "' names an unknown field '" + ix.fields[0] + "'");
            t.expression = p.fields[static_cast<std::size_t>(fi)].name;
        } else {
            t.expression = ix.expression;
            if (t.expression.empty()) p.fail("Tag '" + t.name + "' has neither a field nor an expression");
        }
        if (ix.caseInsensitive) p.fail("Tag '" + t.name + "': dBASE tags have no case-insensitive option");
        p.tags.push_back(std::move(t));
    }
}

// The tag whose key is exactly the linking fields, created when the table has none.
std::string LinkingTag(TablePlan& p, const std::vector<std::string>& fields, const std::string& ruleName)
{
    std::vector<std::string> names;
    for (const auto& f : fields) {
        int fi = p.fieldIndex(f);
        if (fi < 0) p.fail("Referential integrity '" + ruleName + "' names an unknown field '" + f + "'");
        names.push_back(p.fields[static_cast<std::size_t>(fi)].name);
    }
    std::string expr;
    for (const auto& n : names) expr += (expr.empty() ? "" : "+") + n;
    auto squeeze = [](const std::string& s) {
        std::string r;
        for (char c : s)
            if (c != ' ') r += c;
        return Upper(r);
    };
    for (const auto& t : p.tags)
        if (squeeze(t.expression) == squeeze(expr)) return t.name;
    std::string base = SafeTagName(names.size() == 1 ? names[0] : ruleName);
    std::string name = base;
    for (int n = 1;; ++n) {
        bool clash = false;
        for (const auto& t : p.tags) clash = clash || EqualsIgnoreAsciiCase(t.name, name);
        if (!clash) break;
        std::string suffix = std::to_string(n);
        name = base.substr(0, 10 - suffix.size()) + suffix;
    }
    TagRequest t;
    t.name = name;
    t.expression = expr;
    p.tags.push_back(t);
    return name;
}

void PlanRefInts(std::vector<TablePlan>& plans)
{
    for (auto& p : plans) {
        for (const IntegrityEntry& e : p.data->definition.integrityEntries) {
            if (e.name.empty() || e.name.size() > 31)
                p.fail("Referential integrity names have 1 to 31 characters ('" + e.name + "')");
            if (e.otherTable.empty() || e.otherTag.empty() || e.fieldCount == 0 || e.fieldCount > 16)
                p.fail("Referential integrity '" + e.name + "' needs the other table, its tag and 1 to 16 fields");
            if (std::string problem = TableNameProblem(DbaseLinkedTableFile(e.otherTable)); !problem.empty())
                p.fail("Referential integrity '" + e.name + "' names the table " + QuotedName(e.otherTable) +
                       ", which is not a table name (" + problem + ")");
            bool tagged = false;
            for (const auto& t : p.tags) tagged = tagged || EqualsIgnoreAsciiCase(t.name, e.thisTag);
            if (!tagged)
                p.fail("Referential integrity '" + e.name + "' names the tag '" + e.thisTag +
                       "', which the table does not have");
            TablePlan::RiEntry r;
            r.master = e.master;
            r.name = e.name;
            r.otherTable = e.otherTable;
            r.thisTag = e.thisTag;
            r.otherTag = e.otherTag;
            r.cascadeUpdate = e.cascadeUpdate;
            r.cascadeDelete = e.cascadeDelete;
            r.fieldCount = e.fieldCount;
            p.refInts.push_back(std::move(r));
        }
    }
    for (auto& child : plans) {
        for (const auto& ri : child.data->definition.refInts) {
            if (ri.name.empty() || ri.name.size() > 31)
                child.fail("Referential integrity names have 1 to 31 characters ('" + ri.name + "')");
            TablePlan* master = nullptr;
            for (auto& m : plans)
                if (EqualsIgnoreAsciiCase(m.data->definition.tableName, ri.masterTable)) master = &m;
            if (!master)
                child.fail("Referential integrity '" + ri.name + "' refers to table '" + ri.masterTable +
                           "', which is not written with it");
            if (master->level != 7)
                child.fail("Referential integrity '" + ri.name + "' needs a dBASE 7 master table");
            if (ri.childFields.empty() || ri.childFields.size() > 16)
                child.fail("Referential integrity '" + ri.name + "' needs 1 to 16 child fields");
            std::vector<std::string> masterFields = ri.masterFields;
            if (masterFields.empty()) {
                // A dBASE table has no primary key; take the master's leading fields, as Paradox would.
                if (master->fields.size() < ri.childFields.size())
                    child.fail("Referential integrity '" + ri.name + "' has more fields than its master");
                for (std::size_t i = 0; i < ri.childFields.size(); ++i) masterFields.push_back(master->fields[i].name);
            }
            if (masterFields.size() != ri.childFields.size())
                child.fail("Referential integrity '" + ri.name + "' links " + std::to_string(ri.childFields.size()) +
                           " child fields to " + std::to_string(masterFields.size()) + " master fields");
            for (std::size_t i = 0; i < masterFields.size(); ++i) {
                int ci = child.fieldIndex(ri.childFields[i]);
                int mi = master->fieldIndex(masterFields[i]);
                if (ci >= 0 && mi >= 0 &&
                    child.fields[static_cast<std::size_t>(ci)].type != master->fields[static_cast<std::size_t>(mi)].type)
                    child.fail("Referential integrity '" + ri.name + "' links fields of different types");
            }
            std::string childTag = LinkingTag(child, ri.childFields, ri.name);
            std::string masterTag = LinkingTag(*master, masterFields, ri.name);
            TablePlan::RiEntry c;
            c.master = false;
            c.name = ri.name;
            c.otherTable = master->data->definition.tableName;
            c.thisTag = childTag;
            c.otherTag = masterTag;
            c.cascadeUpdate = ri.cascadeUpdate;
            c.cascadeDelete = ri.cascadeDelete;
            c.fieldCount = static_cast<std::uint16_t>(ri.childFields.size());
            TablePlan::RiEntry m = c;
            m.master = true;
            m.otherTable = child.data->definition.tableName;
            m.thisTag = masterTag;
            m.otherTag = childTag;
            child.refInts.push_back(c);
            master->refInts.push_back(m);
        }
    }
}

// ---- Record encoding ----

struct Encoder {
    const TablePlan& plan;
    OutputFile* memo = nullptr;    // the .DBT, written as memos come; none: memos are only counted
    std::uint32_t nextBlock = 1;
    std::vector<std::uint32_t> autoNext;  // per field: next autoincrement value
    std::uint32_t block = 512;            // bytes per memo block

    static constexpr std::uint32_t kBlock = 512;

    [[noreturn]] void bad(const FieldLayout& f, const std::string& what) const { plan.failField(f, what); }

    Bytes text(const FieldLayout& f, const std::string& s) const
    {
        try {
            return FromUtf8(s, plan.codePage);
        } catch (const EngineError& e) {
            bad(f, e.what());
        }
    }

    // Decimal text of a numeric value with exactly `decimals` decimals, or throws.
    std::string numberText(const FieldLayout& f, const Value& v) const
    {
        char buf[128];
        switch (v.kind) {
        case Value::Kind::Int:
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.i));
            if (f.decimals) return std::string(buf) + "." + std::string(f.decimals, '0');
            return buf;
        case Value::Kind::Double:
            if (!std::isfinite(v.d)) bad(f, "A numeric value is not finite");
            std::snprintf(buf, sizeof buf, "%.*f", int(f.decimals), v.d);
            return buf;
        case Value::Kind::Decimal: case Value::Kind::Text: return roundDecimal(f, v.text);
        default: bad(f, "Value of the wrong kind for a numeric field");
        }
    }

    // Exact rounding (half away from zero) of decimal text to the field's decimals.
    std::string roundDecimal(const FieldLayout& f, std::string s) const
    {
        while (!s.empty() && s.front() == ' ') s.erase(0, 1);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        bool neg = !s.empty() && (s[0] == '-' || s[0] == '+');
        bool minus = neg && s[0] == '-';
        if (neg) s.erase(0, 1);
        auto dot = s.find('.');
        std::string ip = s.substr(0, dot), fp = dot == std::string::npos ? "" : s.substr(dot + 1);
        if (ip.empty() && fp.empty()) bad(f, "Not a number: '" + s + "'");
        for (char c : ip + fp)
            if (c < '0' || c > '9') bad(f, "Not a number: '" + s + "'");
        if (ip.empty()) ip = "0";
        const std::string digits = RoundDecimalDigits(ip, fp, f.decimals);
        std::string intPart = digits.substr(0, digits.size() - f.decimals);
        while (intPart.size() > 1 && intPart[0] == '0') intPart.erase(0, 1);
        std::string out = intPart;
        if (f.decimals) out += "." + digits.substr(digits.size() - f.decimals);
        bool zero = out.find_first_not_of("0.") == std::string::npos;
        return (minus && !zero ? "-" : "") + out;
    }

    std::string memoBlockText(std::uint32_t block) const
    {
        std::string s = std::to_string(block);
        return std::string(10 - s.size(), ' ') + s;
    }

    std::uint32_t addMemo(const FieldLayout& f, const Bytes& data)
    {
        std::uint32_t first = nextBlock;
        Bytes chunk;
        if (plan.level == 3) {
            if (std::find(data.begin(), data.end(), std::uint8_t(0x1A)) != data.end())
                bad(f, "dBASE III memos cannot hold the byte 0x1A");
            chunk = data;
            chunk.push_back(0x1A);
            chunk.push_back(0x1A);
        } else {
            if (data.size() > 0x7FFFFFF0u) bad(f, "Memo too large");
            chunk = {0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0};
            PutU32le(chunk.data() + 4, static_cast<std::uint32_t>(data.size() + 8));
            chunk.insert(chunk.end(), data.begin(), data.end());
        }
        std::size_t blocks = (chunk.size() + block - 1) / block;
        // dBASE IV fills the rest of a memo's last block with 1F 20 pairs, and readers that
        // take the stored length loosely stop at the first 0x1F.
        for (std::size_t i = 0; chunk.size() < blocks * block; ++i)
            chunk.push_back(plan.level == 3 ? 0 : (i % 2 == 0 ? 0x1F : 0x20));
        if (memo) memo->append(chunk);
        nextBlock += static_cast<std::uint32_t>(blocks);
        return first;
    }

    // Puts `v` into `out` (exactly f.width bytes) in the record encoding of f.
    void encode(const FieldLayout& f, std::size_t fieldNo, const Value& v, std::uint8_t* out, bool forProperty)
    {
        const std::size_t w = f.width;
        auto putText = [&](const std::string& s, bool right) {
            if (s.size() > w) bad(f, "Value '" + s + "' does not fit in width " + std::to_string(w));
            std::memset(out, ' ', w);
            std::memcpy(out + (right ? w - s.size() : 0), s.data(), s.size());
        };
        switch (f.type) {
        case 'C': {
            if (v.isNull()) return std::memset(out, ' ', w), void();
            if (v.kind != Value::Kind::Text) bad(f, "Value of the wrong kind for a character field");
            Bytes b = text(f, v.text);
            if (b.size() > w) bad(f, "Text of " + std::to_string(b.size()) + " bytes does not fit in width " +
                                         std::to_string(w));
            std::memset(out, ' ', w);
            std::memcpy(out, b.data(), b.size());
            return;
        }
        case 'N': case 'F':
            if (v.isNull()) return std::memset(out, ' ', w), void();
            return putText(numberText(f, v), true);
        case 'D': {
            if (v.isNull()) return std::memset(out, ' ', w), void();
            if (v.kind != Value::Kind::Date) bad(f, "Value of the wrong kind for a date field");
            int y, m, d;
            CivilFromDayNumber(v.i, y, m, d);
            if (y < 1 || y > 9999) bad(f, "Date outside the years 1 to 9999");
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
            return putText(buf, false);
        }
        case 'L':
            if (v.isNull()) return out[0] = ' ', void();
            if (v.kind != Value::Kind::Bool) bad(f, "Value of the wrong kind for a logical field");
            out[0] = v.b ? 'T' : 'F';
            return;
        case 'M': case 'B': case 'G': {
            if (forProperty) bad(f, "Memo fields take no minimum, maximum or default");
            Bytes data;
            if (v.kind == Value::Kind::Text) data = f.type == 'M' ? text(f, v.text) : Bytes(v.text.begin(), v.text.end());
            else if (v.kind == Value::Kind::Bytes) data = v.raw;
            else if (v.kind == Value::Kind::Blob) data = v.blob.inlineData;
            else if (!v.isNull()) bad(f, "Value of the wrong kind for a memo field");
            if (data.empty()) return std::memset(out, ' ', w), void();
            std::string s = memoBlockText(addMemo(f, data));
            std::memcpy(out, s.data(), w);
            return;
        }
        case 'I': case '+': {
            std::int64_t x;
            if (v.isNull()) {
                if (f.type != '+' || forProperty) return std::memset(out, 0, w), void();
                x = autoNext[fieldNo];
            } else if (v.kind == Value::Kind::Int) {
                x = v.i;
            } else {
                bad(f, "Value of the wrong kind for an integer field");
            }
            if (x < -2147483647 || x > 2147483647) bad(f, "Integer " + std::to_string(x) + " out of range");
            if (f.type == '+' && !forProperty) {
                if (x < 1) bad(f, "Autoincrement values start at 1");
                autoNext[fieldNo] = std::max<std::uint32_t>(autoNext[fieldNo], static_cast<std::uint32_t>(x) + 1);
            }
            PutU32be(out, static_cast<std::uint32_t>(x) ^ 0x80000000u);
            return;
        }
        case 'O': {
            if (v.isNull()) return std::memset(out, 0, w), void();
            double d;
            if (v.kind == Value::Kind::Double) d = v.d;
            else if (v.kind == Value::Kind::Int) d = static_cast<double>(v.i);
            else bad(f, "Value of the wrong kind for a double field");
            if (!std::isfinite(d)) bad(f, "A double value is not finite");
            std::uint64_t bits;
            std::memcpy(&bits, &d, 8);
            bits = (bits & 0x8000000000000000ull) ? ~bits : bits | 0x8000000000000000ull;
            for (int i = 0; i < 8; ++i) out[i] = std::uint8_t(bits >> (8 * (7 - i)));
            return;
        }
        case '@': {
            if (v.isNull()) return std::memset(out, 0, w), void();
            if (v.kind != Value::Kind::DateTime) bad(f, "Value of the wrong kind for a timestamp field");
            if (!std::isfinite(v.d) || v.d < kMsPerDay) bad(f, "Timestamp before 0001-01-01");
            std::uint64_t bits;
            std::memcpy(&bits, &v.d, 8);
            for (int i = 0; i < 8; ++i) out[i] = std::uint8_t(bits >> (8 * (7 - i)));
            return;
        }
        }
        bad(f, "Unknown field type");
    }
};

// ---- Level-7 field properties ----

Bytes PropertiesBlock(const TablePlan& p, Encoder& enc)
{
    struct Std {
        std::uint16_t field;
        std::uint8_t prop;
        std::uint8_t typeCode;
        Bytes value;
    };
    std::vector<Std> std_;
    for (const auto& c : p.data->definition.checks) {
        int fi = p.fieldIndex(c.field);
        if (fi < 0) p.fail("Validity check names an unknown field '" + c.field + "'");
        const FieldLayout& f = p.fields[static_cast<std::size_t>(fi)];
        if (!c.picture.empty()) p.failField(f, "dBASE tables have no picture checks");
        if (c.defaultTodayNow) p.failField(f, "dBASE tables cannot store a TODAY or NOW default");
        auto fieldNo = static_cast<std::uint16_t>(fi + 1);
        std::uint8_t code = PropertyTypeCode(f.type);
        if (c.required) std_.push_back({fieldNo, 1, code, {}});
        const std::pair<std::uint8_t, const std::optional<Value>*> values[] = {
            {2, &c.minimum}, {3, &c.maximum}, {4, &c.defaultValue}};
        for (const auto& [prop, opt] : values) {
            if (!opt->has_value()) continue;
            Bytes b(f.width);
            enc.encode(f, static_cast<std::size_t>(fi), **opt, b.data(), true);
            std_.push_back({fieldNo, prop, code, std::move(b)});
        }
        if (c.defaultBlank && !c.defaultValue) {
            // A default that is there with the blank value, as the field stores it.
            Bytes b(f.width);
            enc.encode(f, static_cast<std::size_t>(fi), Value::null(), b.data(), true);
            std_.push_back({fieldNo, 4, code, std::move(b)});
        }
    }
    if (std_.empty() && p.refInts.empty()) return {};

    std::vector<PropertyPart> standard;
    for (const auto& s : std_) {
        PropertyPart part;
        part.entry.assign(props::kStandardSize, 0);
        std::uint8_t* d = part.entry.data();
        PutU16le(d, 1);  // generation
        PutU16le(d + 2, s.field);
        d[4] = s.prop;
        d[5] = s.typeCode;
        d[6] = 0x02;
        if (!s.value.empty()) PutU16le(d + props::kStandardValue + 2, static_cast<std::uint16_t>(s.value.size()));
        part.slots = {props::kStandardValue};
        part.values = {s.value};
        standard.push_back(std::move(part));
    }
    std::vector<IntegrityBytes> entries;
    for (const auto& r : p.refInts) {
        auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
        entries.push_back({r.master, bytes(r.name), bytes(r.otherTable), bytes(r.thisTag), bytes(r.otherTag),
                           r.cascadeUpdate, r.cascadeDelete, r.fieldCount});
    }
    Bytes block = BuildPropertiesBlock(std::move(standard), {}, entries);
    if (block.size() > props::kMaxBlock) p.fail("Field properties too large for the table header");
    return block;
}

// ---- Whole table ----

void RemoveOldFiles(const std::string& directory, const std::string& baseName)
{
    RemoveFilesOf(
        directory,
        [&](const std::string& name) {
            const std::string ext = AsciiLower(Extension(name));
            return (ext == "dbf" || ext == "dbt" || ext == "mdx") && EqualsIgnoreAsciiCase(BaseName(name), baseName);
        },
        true, "Removing the old file");
}

// A file being written under a temporary name next to the one it becomes.
// The files of a call, under temporary names until every table is complete.
struct Staging {
    std::vector<std::unique_ptr<OutputFile>> files;
    // A file `name` in `directory`, or one that keeps nothing when nothing is written.
    OutputFile& open(const std::string& directory, const std::string& name, bool write)
    {
        files.push_back(write ? std::make_unique<OutputFile>(directory, name) : std::make_unique<OutputFile>());
        return *files.back();
    }
};

struct TableFiles {
    std::string baseName;
    std::vector<std::size_t> staged;  // into Staging::files, the table (.DBF) last
};

void FillCounts(Bytes& header, const TablePlan& p, std::uint64_t records, const Encoder& enc)
{
    PutU32le(header.data() + 4, static_cast<std::uint32_t>(records));
    if (p.level != 7) return;
    for (std::size_t i = 0; i < p.fields.size(); ++i)
        if (p.fields[i].type == '+') PutU32le(header.data() + 68 + 48 * i + 42, enc.autoNext[i]);
}

// The .DBF header with no records counted yet.
Bytes DbfHeader(const TablePlan& p, Encoder& enc, const Ymd& date, bool hasMemo)
{
    Bytes properties = p.level == 7 ? PropertiesBlock(p, enc) : Bytes{};

    std::set<std::string> taggedFields;
    for (const auto& t : p.tags) {
        std::size_t fi;
        if (IsFieldExpression(t.expression, p.fields, fi)) taggedFields.insert(Upper(p.fields[fi].name));
    }

    const std::size_t headerSize = p.level == 7 ? 68 : 32, descSize = p.level == 7 ? 48 : 32;
    const std::size_t headerLength = headerSize + descSize * p.fields.size() + 1 + properties.size();
    if (headerLength > 65535) p.fail("Table header longer than 65535 bytes");

    Bytes dbf(headerLength, 0);
    std::uint8_t version = p.level == 7 ? 0x04 : 0x03;
    if (hasMemo) version = p.level == 3 ? 0x83 : p.level == 4 ? 0x8B : 0x8C;
    dbf[0] = version;
    dbf[1] = static_cast<std::uint8_t>(std::clamp(date.year - 1900, 0, 255));
    dbf[2] = static_cast<std::uint8_t>(date.month);
    dbf[3] = static_cast<std::uint8_t>(date.day);
    PutU16le(dbf.data() + 8, static_cast<std::uint16_t>(headerLength));
    PutU16le(dbf.data() + 10, p.recordLength);
    dbf[28] = p.tags.empty() ? 0 : 1;
    dbf[29] = p.driverId;
    if (p.level == 7) std::memcpy(dbf.data() + 32, p.driverName.data(), p.driverName.size());
    for (std::size_t i = 0; i < p.fields.size(); ++i) {
        const FieldLayout& f = p.fields[i];
        std::uint8_t* d = dbf.data() + headerSize + descSize * i;
        bool tagged = taggedFields.count(Upper(f.name)) != 0;
        if (p.level == 7) {
            std::memcpy(d, f.name.data(), f.name.size());
            d[32] = static_cast<std::uint8_t>(f.type);
            d[33] = static_cast<std::uint8_t>(f.width);
            d[34] = f.decimals;
            d[37] = tagged ? 1 : 0;
        } else {
            std::memcpy(d, f.name.data(), f.name.size());
            d[11] = static_cast<std::uint8_t>(f.type);
            d[16] = static_cast<std::uint8_t>(f.width);
            d[17] = f.decimals;
            d[31] = tagged ? 1 : 0;
        }
    }
    std::size_t term = headerSize + descSize * p.fields.size();
    dbf[term] = 0x0D;
    std::copy(properties.begin(), properties.end(), dbf.begin() + static_cast<std::ptrdiff_t>(term + 1));
    FillCounts(dbf, p, 0, enc);
    return dbf;
}

// Writes one table's files as its records come: the .DBF (its header's counts put back at the
// end), memos as they are made and the index from keys kept in spill files. With `write` false
// nothing is created and everything is still checked.
TableFiles BuildTable(const std::string& directory, TablePlan& p, Staging& staging, bool write)
{
    const auto& def = p.data->definition;
    const Ymd date = DateOf(def.timestamp);
    bool hasMemo = false;
    for (const auto& f : p.fields) hasMemo = hasMemo || IsMemoType(f.type);
    TableFiles files;
    files.baseName = p.baseName;

    // dBASE III memo files always have 512-byte blocks; IV and 7 keep a block size given.
    const std::uint32_t memoBlock = p.level != 3 && def.storage.memoBlockSize ? def.storage.memoBlockSize : Encoder::kBlock;
    OutputFile* memo = nullptr;
    if (hasMemo) {
        files.staged.push_back(staging.files.size());
        memo = &staging.open(directory, p.baseName + (p.upperExt ? ".DBT" : ".dbt"), write);
        memo->append(Bytes(memoBlock, 0));  // the header block, filled in at the end
    }
    Encoder enc{p, memo, 1, std::vector<std::uint32_t>(p.fields.size(), 1), memoBlock};

    // What the table's definition cannot hold beyond its fields and tags (field properties, the
    // header's size, a tag's key) is reported after the records' own problems.
    std::exception_ptr late;
    Bytes header;
    try {
        header = DbfHeader(p, enc, date, hasMemo);
    } catch (const EngineError&) {
        late = std::current_exception();
    }
    std::unique_ptr<MdxWriter> mdx;
    if (!p.tags.empty() && !late) {
        MdxInput in;
        in.baseName = p.baseName;
        in.languageDriver = p.driverId;
        in.codePage = p.codePage;
        in.year = date.year;
        in.month = date.month;
        in.day = date.day;
        in.fields = p.fields;
        in.tags = p.tags;
        in.context = p.path;
        if (def.storage.indexBlockSize) in.pagesPerBlock = def.storage.indexBlockSize / 512;
        try {
            mdx = std::make_unique<MdxWriter>(std::move(in), write ? directory : std::string(), IndexSortMemory());
        } catch (const EngineError&) {
            late = std::current_exception();
        }
    }

    OutputFile* mdxFile = nullptr;
    if (mdx) {
        files.staged.push_back(staging.files.size());
        mdxFile = &staging.open(directory, p.baseName + (p.upperExt ? ".MDX" : ".mdx"), write);
    }
    files.staged.push_back(staging.files.size());
    OutputFile& dbf = staging.open(directory, p.data->definition.tableName, write);
    if (!late) dbf.append(header);

    std::uint64_t records = 0;
    Bytes raw(p.recordLength, ' ');
    p.data->forEachRecord([&](const Record& rec, bool deleted) {
        if (rec.size() != p.fields.size())
            p.fail("Record " + std::to_string(records + 1) + " has " + std::to_string(rec.size()) + " values for " +
                   std::to_string(p.fields.size()) + " fields");
        std::fill(raw.begin(), raw.end(), std::uint8_t(' '));
        if (deleted) raw[0] = '*';
        for (std::size_t i = 0; i < p.fields.size(); ++i)
            enc.encode(p.fields[i], i, rec[i], raw.data() + p.fields[i].offset, false);
        ++records;
        if (late) return;
        dbf.append(raw);
        if (mdx) mdx->add(raw);
    });
    if (records > 0xFFFFFFFFu) p.fail("Too many records");
    if (late) std::rethrow_exception(late);

    dbf.append(Bytes{0x1A});
    FillCounts(header, p, records, enc);
    dbf.patch(0, header);
    if (mdx) mdx->finish(*mdxFile);
    if (hasMemo) {
        Bytes m(memoBlock, 0);
        PutU32le(m.data(), enc.nextBlock);
        if (p.level != 3) {
            std::string name = p.baseName.substr(0, 8);
            std::memcpy(m.data() + 8, name.data(), name.size());
            m[18] = 0x02;
            m[19] = 0x01;
            PutU16le(m.data() + 20, static_cast<std::uint16_t>(memoBlock));
        }
        memo->patch(0, m);
        memo->close();
    }
    if (mdxFile) mdxFile->close();
    dbf.close();
    return files;
}

// One table's plan: everything about it checked that does not need its records or the other
// tables of the call.
TablePlan PlanTable(const std::string& directory, const TableData* t)
{
    TablePlan p;
    p.data = t;
    p.level = LevelOf(t->definition.format);
    const std::string& fileName = t->definition.tableName;
    RequireTableName(fileName);
    p.path = directory + "/" + fileName;
    if (p.level == 0) p.fail("Not a dBASE table format");
    if (AsciiLower(Extension(fileName)) != "dbf")
        throw EngineError::invalid("A dBASE table name needs the extension .dbf: '" + fileName + "'");
    p.baseName = BaseName(fileName);
    p.upperExt = Extension(fileName) == "DBF";
    p.codePage = Upper(t->definition.codePage.empty() ? std::string("CP437") : t->definition.codePage);
    for (const auto& d : kDrivers)
        if (p.codePage == d.codePage) p.driver = &d;
    // A rewrite keeps the table's own driver byte (and name); a new table gets the usual one.
    const StorageProperties& own = t->definition.storage;
    if (own.languageDriver) {
        p.driverId = *own.languageDriver;
        p.driverName = own.languageDriverName;
        // A table raised to level 7 names the driver its byte stands for.
        if (p.level == 7 && p.driverName.empty() && p.driverId != 0 && p.driver && p.driver->level7Name)
            p.driverName = p.driver->level7Name;
    } else {
        if (!p.driver || (p.level == 7 && !p.driver->level7Name))
            p.fail("No " + LevelName(p.level) + " language driver for code page " + p.codePage);
        p.driverId = p.level == 7 ? 0 : p.driver->id;
        p.driverName = p.level == 7 ? p.driver->level7Name : "";
    }
    if (p.driverName.size() > 32) p.fail("The language driver name \"" + p.driverName + "\" is longer than 32 bytes");
    if (p.level != 7 && !t->definition.checks.empty())
        p.fail(LevelName(p.level) + " tables cannot hold validity checks");
    if (p.level != 7 && (!t->definition.refInts.empty() || !t->definition.integrityEntries.empty()))
        p.fail(LevelName(p.level) + " tables cannot hold referential integrity");
    const StorageProperties& kept = t->definition.storage;
    if (p.level != 3 && kept.memoBlockSize && (kept.memoBlockSize < 32 || kept.memoBlockSize > 0xFFFF))
        p.fail("Memo blocks of " + std::to_string(kept.memoBlockSize) + " bytes cannot be written (32 to 65535)");
    if (kept.indexBlockSize &&
        (kept.indexBlockSize % 512 != 0 || kept.indexBlockSize / 512 < 1 || kept.indexBlockSize / 512 > 64))
        p.fail("Index blocks of " + std::to_string(kept.indexBlockSize) +
               " bytes cannot be written (1 to 64 pages of 512 bytes)");
    PlanFields(p);
    PlanTags(p);
    return p;
}

}  // namespace

void WriteDbaseTables(const std::string& directory, const std::vector<const TableData*>& tables, bool write)
{
    std::vector<TablePlan> plans;
    std::set<std::string> names;
    for (const TableData* t : tables) {
        TablePlan p = PlanTable(directory, t);
        if (!names.insert(AsciiLower(t->definition.tableName)).second) p.fail("The table is listed twice");
        plans.push_back(std::move(p));
    }
    PlanRefInts(plans);
    // Every table is written under temporary names before the first file is replaced, so a
    // definition or a record that cannot be written leaves the directory as it was.
    Staging staging;
    std::vector<TableFiles> built;
    for (auto& p : plans) {
        if (p.tags.size() > 47) p.fail("A production index holds at most 47 tags");
        built.push_back(BuildTable(directory, p, staging, write));
    }
    if (!write) return;
    for (const auto& t : built) {
        RemoveOldFiles(directory, t.baseName);
        // The table last: a half-renamed set never looks like a complete one.
        for (std::size_t i : t.staged) staging.files[i]->rename();
    }
}

namespace {

class Checker final : public RecordChecker {
public:
    Checker(const std::string& directory, const TableDefinition& definition)
    {
        data_.definition = definition;
        data_.definition.refInts.clear();
        WriteDbaseTables(directory, {&data_}, false);
        plan_ = PlanTable(directory, &data_);
        const std::uint32_t memoBlock =
            plan_.level != 3 && definition.storage.memoBlockSize ? definition.storage.memoBlockSize : Encoder::kBlock;
        enc_.emplace(Encoder{plan_, nullptr, 1, std::vector<std::uint32_t>(plan_.fields.size(), 1), memoBlock});
        scratch_.assign(plan_.recordLength, ' ');
    }

    std::optional<RecordProblem> check(const Record& r) override
    {
        const std::uint64_t number = ++records_;
        const std::size_t n = plan_.fields.size();
        if (r.size() != n)
            return RecordProblem{0, "Record " + std::to_string(number) + " has " + std::to_string(r.size()) +
                                        " values for " + std::to_string(n) +
                                        " fields: " + plan_.path};
        for (std::size_t i = 0; i < n; ++i) {
            try {
                enc_->encode(plan_.fields[i], i, r[i], scratch_.data() + plan_.fields[i].offset, false);
            } catch (const EngineError& e) {
                return RecordProblem{i, e.what()};
            }
        }
        return std::nullopt;
    }

    std::string finish() override { return records_ > 0xFFFFFFFFu ? "Too many records: " + plan_.path : std::string(); }

private:
    TableData data_;
    TablePlan plan_;
    std::optional<Encoder> enc_;
    Bytes scratch_;
    std::uint64_t records_ = 0;
};

}  // namespace

std::unique_ptr<RecordChecker> MakeRecordChecker(const std::string& directory, const TableDefinition& definition)
{
    return std::make_unique<Checker>(directory, definition);
}

void EncodeFieldValue(const FieldLayout& field, const Value& value, const std::string& codePage, const std::string& path,
                      std::uint8_t* out)
{
    TablePlan plan;
    plan.level = 4;  // the level only matters for memo blocks, which are refused here
    plan.path = path;
    plan.codePage = Upper(codePage.empty() ? std::string("CP437") : codePage);
    if (IsMemoType(field.type)) plan.failField(field, "Memo fields are written with their memo file");
    if (field.type == '+' && value.isNull()) plan.failField(field, "An autoincrement value needs a number");
    Encoder enc{plan, nullptr, 1, std::vector<std::uint32_t>(1, 1)};
    enc.encode(field, 0, value, out, false);
}

}  // namespace orvanta::engine::dbase
