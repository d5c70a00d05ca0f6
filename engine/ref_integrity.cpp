#include "engine/ref_integrity.h"

#include <cmath>
#include <cstring>

#include "engine/engine_error.h"

namespace orvanta::engine {
namespace {

constexpr std::size_t kScanChunk = 4096;

bool Blank(const Value& v)
{
    if (v.isNull()) return true;
    if (v.kind == Value::Kind::Text) return v.text.find_first_not_of(' ') == std::string::npos;
    return false;
}

// Link values compare by what they mean: a whole number equals the same number held as a float
// or a decimal in the other table.
bool SameLinkValue(const Value& a, const Value& b)
{
    auto number = [](const Value& v, double& out) {
        switch (v.kind) {
        case Value::Kind::Int: case Value::Kind::Date: case Value::Kind::Time: out = static_cast<double>(v.i); return true;
        case Value::Kind::Double: case Value::Kind::DateTime: out = v.d; return true;
        case Value::Kind::Decimal: out = std::strtod(v.text.c_str(), nullptr); return true;
        default: return false;
        }
    };
    double x = 0, y = 0;
    if (number(a, x) && number(b, y)) return x == y;
    if (a.kind == Value::Kind::Text && b.kind == Value::Kind::Text) {
        // Fixed-width text tables pad with blanks.
        auto trim = [](const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); };
        return trim(a.text) == trim(b.text);
    }
    return a == b;
}

struct Link {
    const RefIntDesc* desc;
    std::vector<std::size_t> mine, theirs;  // 0-based field numbers
    std::string otherName;                  // file name of the other table
};

std::vector<Link> LinksOf(const TableSchema& s)
{
    std::vector<Link> out;
    for (const auto& c : s.constraints) {
        Link l;
        l.desc = &c;
        l.otherName = FileNamePart(c.otherTable);
        for (std::size_t k = 0; k < c.fieldCount && k < c.thisFields.size(); ++k) {
            if (c.thisFields[k] == 0 || c.otherFields[k] == 0) continue;
            l.mine.push_back(c.thisFields[k] - 1u);
            l.theirs.push_back(c.otherFields[k] - 1u);
        }
        if (!l.mine.empty() && !l.otherName.empty()) out.push_back(std::move(l));
    }
    return out;
}

std::string FieldNames(const TableSchema& s, const std::vector<std::size_t>& fields)
{
    std::string out;
    for (std::size_t f : fields) {
        if (!out.empty()) out += ", ";
        out += f < s.fields.size() ? s.fields[f].name : "?";
    }
    return out;
}

// Whether `other` holds a record whose fields `theirs` equal `rec`'s fields `mine`.
bool AnyMatch(TableFile& other, const std::vector<std::size_t>& theirs, const Record& rec,
              const std::vector<std::size_t>& mine)
{
    const std::size_t n = other.schema().fields.size();
    for (std::size_t f : theirs)
        if (f >= n) return false;
    const std::uint64_t rows = other.rowCount();
    for (std::uint64_t first = 0; first < rows; first += kScanChunk)
        for (const Record& r : other.readRows(first, kScanChunk)) {
            bool all = true;
            for (std::size_t k = 0; k < mine.size() && all; ++k) all = SameLinkValue(r[theirs[k]], rec[mine[k]]);
            if (all) return true;
        }
    return false;
}

}  // namespace

void CheckLinks(const std::shared_ptr<const FileSource>& source, TableFile& file, EditKind kind, const Record* before,
                const Record* after)
{
    const TableSchema& s = file.schema();
    for (const Link& l : LinksOf(s)) {
        auto valuesOf = [&](const Record* r) {
            std::vector<Value> v;
            if (r)
                for (std::size_t f : l.mine) v.push_back(f < r->size() ? (*r)[f] : Value::null());
            return v;
        };
        const std::vector<Value> was = valuesOf(before), now = valuesOf(after);
        bool changed = kind == EditKind::Update && was.size() == now.size();
        if (changed) {
            changed = false;
            for (std::size_t k = 0; k < was.size(); ++k) changed = changed || !SameLinkValue(was[k], now[k]);
        }
        if (l.desc->kind == rintDependent) {
            if (kind == EditKind::Delete || (kind == EditKind::Update && !changed) || !after) continue;
            bool allBlank = true;
            for (const Value& v : now) allBlank = allBlank && Blank(v);
            if (allBlank) continue;
            std::unique_ptr<TableFile> master = OpenTableFile(source, l.otherName);
            if (!AnyMatch(*master, l.theirs, *after, l.mine))
                throw EngineError::invalid("Master record missing: " + master->fileName() + " has no record for " +
                                           FieldNames(s, l.mine) + " of this record.");
            continue;
        }
        // This table is the master of the link.
        if (!before || (kind == EditKind::Update && !changed) || kind == EditKind::Insert) continue;
        bool allBlank = true;
        for (const Value& v : was) allBlank = allBlank && Blank(v);
        if (allBlank) continue;
        std::unique_ptr<TableFile> dependent = OpenTableFile(source, l.otherName);
        if (!AnyMatch(*dependent, l.theirs, *before, l.mine)) continue;
        const bool cascade = (kind == EditKind::Delete ? l.desc->deleteRule : l.desc->modifyRule) == rintCascade;
        const std::string why = cascade ? " (cascading to it cannot yet be done as one change)" : "";
        if (kind == EditKind::Delete)
            throw EngineError::invalid("Cannot delete: " + dependent->fileName() +
                                       " has records that depend on this record." + why);
        throw EngineError::invalid("Cannot change " + FieldNames(s, l.mine) + ": " + dependent->fileName() +
                                   " has records that depend on this record." + why);
    }
}

}  // namespace orvanta::engine
