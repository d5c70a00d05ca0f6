#include "demo/generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "engine/storage/file_source.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"

namespace orvanta::demo {
namespace {

using engine::CheckSpec;
using engine::FieldSpec;
using engine::IndexSpec;
using engine::Record;
using engine::TableData;
using engine::TableDefinition;
using engine::TableFormat;
using engine::Value;

// splitmix64: well mixed from any seed, and the same sequence on every platform.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
    bool chance(int percent) { return range(1, 100) <= percent; }

private:
    std::uint64_t state_;
};

const char* const kWords[] = {"Name", "City", "Amount", "Price", "Qty", "Code", "Status", "Due", "Note", "Total",
                              "Rate", "Owner", "Region", "Level", "Score", "Weight", "Color", "Stamp", "Ref", "Desc"};

bool IsParadox(TableFormat f)
{
    return IsParadoxFormat(f);
}

TableFormat FormatOf(int i)
{
    if (i % 10 == 9) return TableFormat::DBase7;
    if (i % 5 == 4) return TableFormat::DBase4;
    return i % 3 == 2 ? TableFormat::Paradox5 : TableFormat::Paradox7;
}

std::string TableName(int i, TableFormat f)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, IsParadox(f) ? "T%04d.DB" : "t%04d.dbf", i);
    return buf;
}

FieldSpec RandomField(Rng& g, TableFormat f, int n)
{
    char name[32];
    std::snprintf(name, sizeof name, "%s%02d", kWords[g.range(0, 19)], n);
    FieldSpec s{name, 'A', 0, 0};
    if (IsParadox(f)) {
        static const char types[] = {'A', 'A', 'A', 'S', 'I', '$', 'N', 'D', 'L', 'M', 'T', '@'};
        s.type = types[g.range(0, 11)];
        if (s.type == 'A') s.size = static_cast<std::uint16_t>(g.range(1, 60));
        if (s.type == 'M') s.size = static_cast<std::uint16_t>(g.range(1, 50));
    } else {
        // dBASE IV names have at most 10 characters.
        std::string shortName = std::string(name).substr(0, 8) + std::to_string(n % 100);
        s.name = shortName.substr(0, 10);
        static const char types4[] = {'C', 'C', 'C', 'N', 'N', 'F', 'D', 'L', 'M'};
        static const char types7[] = {'C', 'C', 'N', 'I', 'O', 'D', 'L', 'M', '@'};
        s.type = f == TableFormat::DBase7 ? types7[g.range(0, 8)] : types4[g.range(0, 8)];
        if (s.type == 'C') s.size = static_cast<std::uint16_t>(g.range(1, 60));
        if (s.type == 'N' || s.type == 'F') {
            s.size = static_cast<std::uint16_t>(g.range(3, 15));
            s.decimals = static_cast<std::uint8_t>(g.chance(50) ? 0 : g.range(1, std::min(4, s.size - 2)));
        }
    }
    return s;
}

bool Indexable(const FieldSpec& s)
{
    switch (s.type) {
    case 'A': case 'S': case 'I': case '$': case 'N': case 'D': case 'C': case 'F': return true;
    }
    return false;
}

bool IsNumeric(const FieldSpec& s) { return s.type == 'S' || s.type == 'I' || s.type == '$' || (s.type == 'N' && s.size == 0); }

bool Referenced(const TableDefinition& d, std::size_t field)
{
    const std::string& name = d.fields[field].name;
    if (static_cast<int>(field) < std::max(d.keyFields, 1)) return true;
    for (const auto& ix : d.indexes) {
        for (const auto& f : ix.fields)
            if (f == name) return true;
        if (ix.expression.find(name) != std::string::npos) return true;
    }
    for (const auto& c : d.checks)
        if (c.field == name) return true;
    for (const auto& r : d.refInts)
        for (const auto& f : r.childFields)
            if (f == name) return true;
    return false;
}

IndexSpec RandomIndex(Rng& g, const TableDefinition& d, int n)
{
    std::vector<std::size_t> candidates;
    for (std::size_t i = 1; i < d.fields.size(); ++i)
        if (Indexable(d.fields[i])) candidates.push_back(i);
    IndexSpec s;
    if (candidates.empty()) return s;
    const FieldSpec& f = d.fields[candidates[static_cast<std::size_t>(g.range(0, int(candidates.size()) - 1))]];
    if (IsParadox(d.format)) {
        if (g.chance(50)) {
            s.fields = {f.name};  // unnamed single-field index
        } else {
            s.name = "Ix" + std::to_string(n) + f.name;
            s.fields = {f.name};
            if (candidates.size() > 1) s.fields.push_back(d.fields[candidates[0]].name == f.name ? d.fields[candidates[1]].name
                                                                                                  : d.fields[candidates[0]].name);
            s.caseInsensitive = g.chance(50);
        }
    } else {
        s.name = "TAG" + std::to_string(n) + "_" + std::to_string(g.range(0, 99));
        s.fields = {f.name};
        s.descending = g.chance(25);
    }
    return s;
}

bool SameIndex(const IndexSpec& a, const IndexSpec& b) { return a.fields == b.fields && a.name == b.name; }

void AddIndex(Rng& g, TableDefinition& d, int n)
{
    IndexSpec s = RandomIndex(g, d, n);
    if (s.fields.empty()) return;
    for (const auto& ix : d.indexes)
        if (SameIndex(ix, s) || (IsParadox(d.format) && ix.fields == s.fields)) return;
    d.indexes.push_back(s);
}

TableDefinition RandomDefinition(Rng& g, int i, bool child)
{
    TableDefinition d;
    d.format = FormatOf(i);
    d.tableName = TableName(i, d.format);
    const bool paradox = IsParadox(d.format);
    d.fields.push_back(paradox ? FieldSpec{"Id", 'I', 0, 0}
                               : (d.format == TableFormat::DBase7 ? FieldSpec{"ID", 'I', 0, 0} : FieldSpec{"ID", 'N', 8, 0}));
    if (paradox) d.keyFields = 1;
    if (child) d.fields.push_back({"ParentId", 'I', 0, 0});
    const int count = g.range(5, 60);
    std::set<std::string> names;
    for (const auto& f : d.fields) names.insert(engine::AsciiLower(f.name));
    while (static_cast<int>(d.fields.size()) < count) {
        FieldSpec f = RandomField(g, d.format, static_cast<int>(d.fields.size()));
        if (names.insert(engine::AsciiLower(f.name)).second) d.fields.push_back(f);
    }
    if (!paradox) d.indexes.push_back({"ID", {d.fields[0].name}, "", true, false, false, true});
    const int indexes = g.range(0, 4);
    for (int n = 0; n < indexes; ++n) AddIndex(g, d, n);
    if (paradox && g.chance(40)) {
        for (std::size_t f = 1; f < d.fields.size(); ++f) {
            if (IsNumeric(d.fields[f])) {
                CheckSpec c;
                c.field = d.fields[f].name;
                c.minimum = d.fields[f].type == 'I' || d.fields[f].type == 'S' ? Value::integer(0) : Value::dbl(0);
                d.checks.push_back(c);
                break;
            }
        }
    }
    if ((paradox || d.format == TableFormat::DBase7) && g.chance(40)) {
        CheckSpec c;
        c.field = d.fields[d.fields.size() - 1].name;
        c.required = true;
        bool taken = false;
        for (const auto& e : d.checks) taken = taken || e.field == c.field;
        if (!taken) d.checks.push_back(c);
    }
    if (child) {
        engine::RefIntSpec r;
        r.name = "Parent" + std::to_string(i);
        r.masterTable = TableName(0, FormatOf(0));
        r.childFields = {"ParentId"};
        r.cascadeUpdate = g.chance(50);
        d.refInts.push_back(r);
    }
    return d;
}

// One structural change on the B side.
void Mutate(Rng& g, TableDefinition& d)
{
    const bool paradox = IsParadox(d.format);
    for (int attempt = 0; attempt < 12; ++attempt) {
        switch (g.range(0, 5)) {
        case 0:  // a wider field
            for (auto& f : d.fields)
                if ((f.type == 'A' && f.size < 255) || (f.type == 'C' && f.size < 254)) {
                    ++f.size;
                    return;
                }
            break;
        case 1:  // another type
            for (std::size_t i = d.fields.size(); i-- > 1;) {
                if (Referenced(d, i)) continue;
                FieldSpec& f = d.fields[i];
                if (paradox && (f.type == 'S' || f.type == 'I' || f.type == '$')) {
                    f.type = f.type == 'S' ? 'I' : 'N';
                    return;
                }
                if (!paradox && f.type == 'C') {
                    f = {f.name, 'N', 12, 2};
                    return;
                }
            }
            break;
        case 2:  // a field removed
            for (std::size_t i = d.fields.size(); i-- > 1;)
                if (!Referenced(d, i) && d.fields.size() > 5) {
                    d.fields.erase(d.fields.begin() + static_cast<std::ptrdiff_t>(i));
                    return;
                }
            break;
        case 3:  // a field added
            d.fields.push_back(paradox ? FieldSpec{"Added", 'A', 20, 0} : FieldSpec{"ADDED", 'C', 20, 0});
            return;
        case 4: {  // an index added or dropped
            if (d.indexes.size() > (paradox ? 0u : 1u)) {
                d.indexes.pop_back();
                return;
            }
            std::size_t before = d.indexes.size();
            AddIndex(g, d, 7);
            if (d.indexes.size() != before) return;
            break;
        }
        case 5:  // a check added
            if (d.format == TableFormat::DBase4) break;
            for (std::size_t i = d.fields.size(); i-- > 1;) {
                if (Referenced(d, i)) continue;
                CheckSpec c;
                c.field = d.fields[i].name;
                c.required = true;
                d.checks.push_back(c);
                return;
            }
            break;
        }
    }
    d.fields.push_back(paradox ? FieldSpec{"Extra", 'S', 0, 0} : FieldSpec{"EXTRA", 'N', 4, 0});
}

std::string Text(Rng& g, std::size_t maxLength)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz ";
    std::size_t n = static_cast<std::size_t>(g.range(1, static_cast<int>(std::min<std::size_t>(maxLength, 24))));
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += letters[g.range(0, 25)];
    return s;
}

Value RandomValue(Rng& g, const FieldSpec& f, bool paradox, int row)
{
    if (g.chance(8)) return Value::null();
    switch (f.type) {
    case 'A': case 'C': return Value::string(Text(g, f.size));
    case 'S': return Value::integer(g.range(-1000, 1000));
    case 'I': return Value::integer(g.range(-100000, 100000));
    case '$': return Value::dbl(g.range(0, 1000000) / 100.0);
    case 'N': case 'F': {
        if (paradox) return Value::dbl(g.range(-100000, 100000) / 10.0);
        int intDigits = std::max(1, f.size - (f.decimals ? f.decimals + 1 : 0) - 1);
        int limit = static_cast<int>(std::min(std::pow(10.0, std::min(intDigits, 6)) - 1, 999999.0));
        if (f.decimals == 0) return Value::integer(g.range(0, limit));
        return Value::dbl(g.range(0, limit) + g.range(0, 99) / 100.0);
    }
    case 'O': return Value::dbl(g.range(-50000, 50000) / 8.0);
    case 'D': return Value::date(engine::DayNumber(2000, 1, 1) + g.range(0, 9000));
    case 'L': return Value::boolean(g.chance(50));
    case 'M': return Value::string("Memo of row " + std::to_string(row) + ": " + Text(g, 200));
    case 'T': return Value::time(g.range(0, 86399) * 1000);
    case '@': return Value::dateTime((engine::DayNumber(2000, 1, 1) + g.range(0, 9000)) * engine::kMsPerDay + g.range(0, 86399) * 1000.0);
    }
    return Value::null();
}

std::vector<Record> RandomRecords(std::uint64_t seed, const TableDefinition& d, int parentRows)
{
    Rng g(seed);
    const bool paradox = IsParadox(d.format);
    const int rows = g.range(3, 12);
    std::vector<Record> out;
    for (int r = 0; r < rows; ++r) {
        Record rec;
        for (std::size_t f = 0; f < d.fields.size(); ++f) {
            const FieldSpec& s = d.fields[f];
            if (f == 0) rec.push_back(Value::integer(r + 1));
            else if (s.name == "ParentId") rec.push_back(Value::integer(1 + r % std::max(parentRows, 1)));
            else rec.push_back(RandomValue(g, s, paradox, r));
        }
        // A required field is never blank.
        for (const auto& c : d.checks)
            for (std::size_t f = 0; f < d.fields.size(); ++f)
                if (c.required && d.fields[f].name == c.field && rec[f].isNull()) {
                    Rng again(seed + static_cast<std::uint64_t>(r) * 7919u + f);
                    do rec[f] = RandomValue(again, d.fields[f], paradox, r);
                    while (rec[f].isNull());
                }
        out.push_back(std::move(rec));
    }
    return out;
}

}  // namespace

GeneratedPair GenerateDatabasePair(const std::string& dirA, const std::string& dirB, int tableCount,
                                   double differingFraction, std::uint32_t seed)
{
    GeneratedPair result;
    tableCount = std::max(tableCount, 0);
    const double fraction = std::clamp(differingFraction, 0.0, 1.0);
    const int differing = static_cast<int>(std::lround(fraction * tableCount));

    Rng pick(seed ^ 0x5A5A5A5Aull);
    std::vector<int> order(static_cast<std::size_t>(tableCount));
    for (int i = 0; i < tableCount; ++i) order[static_cast<std::size_t>(i)] = i;
    for (int i = tableCount - 1; i > 0; --i) std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(pick.range(0, i))]);
    std::set<int> changed(order.begin(), order.begin() + differing);

    std::vector<TableData> a, b;
    int parentRows = 0;
    for (int i = 0; i < tableCount; ++i) {
        const std::uint64_t tableSeed = (std::uint64_t(seed) << 32) ^ std::uint64_t(i) * 0x9E3779B1ull;
        Rng g(tableSeed);
        const bool child = i > 0 && IsParadox(FormatOf(i)) && IsParadox(FormatOf(0)) && i % 6 == 1;
        TableDefinition defA = RandomDefinition(g, i, child);
        TableDefinition defB = defA;
        if (changed.count(i)) {
            Mutate(g, defB);
            result.differing.push_back(defA.tableName);
        }
        TableData ta{defA, RandomRecords(tableSeed + 1, defA, parentRows)};
        TableData tb{defB, RandomRecords(tableSeed + 1, defB, parentRows)};
        if (i == 0) parentRows = static_cast<int>(ta.records.size());
        result.tables.push_back(defA.tableName);
        a.push_back(std::move(ta));
        b.push_back(std::move(tb));
    }
    engine::WriteTables(dirA, a);
    engine::WriteTables(dirB, b);
    return result;
}

}  // namespace orvanta::demo
