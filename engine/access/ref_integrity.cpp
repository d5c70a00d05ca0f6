#include "engine/access/ref_integrity.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "engine/base/engine_error.h"
#include "engine/storage/pager.h"
#include "engine/opener/table_opener.h"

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

namespace {

// A master change that must be carried to the dependents of one link (its rule is Cascade and
// dependents exist).
struct Cascade {
    std::string dependent;                  // file name of the dependent table
    std::vector<std::size_t> mine, theirs;  // the link's fields here and there
    bool erase = false;                     // delete the dependents (else set their link fields)
};

// The refusals of a change under the links, and the cascades the change needs where the rule allows them.
std::vector<Cascade> LinkActions(const std::shared_ptr<const FileSource>& source, TableFile& file, EditKind kind,
                                 const Record* before, const Record* after)
{
    std::vector<Cascade> cascades;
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
        if ((kind == EditKind::Delete ? l.desc->deleteRule : l.desc->modifyRule) == rintCascade) {
            cascades.push_back({dependent->fileName(), l.mine, l.theirs, kind == EditKind::Delete});
            continue;
        }
        if (kind == EditKind::Delete)
            throw EngineError::invalid("Cannot delete: " + dependent->fileName() +
                                       " has records that depend on this record.");
        throw EngineError::invalid("Cannot change " + FieldNames(s, l.mine) + ": " + dependent->fileName() +
                                   " has records that depend on this record.");
    }
    return cascades;
}

// The files of one directory as a change in progress sees them: the pager's view of the files it
// holds (with the change's writes), the files on disk otherwise. Tables opened over it read what
// the change has done so far.
class ChangeView final : public FileSource {
public:
    ChangeView(std::shared_ptr<const FileSource> disk, Pager& pager) : disk_(std::move(disk)), pager_(pager) {}
    std::vector<std::string> names() const override { return disk_->names(); }
    std::optional<std::string> find(const std::string& name) const override { return disk_->find(name); }
    std::vector<std::string> namesWithBase(const std::string& baseName) const override
    {
        return disk_->namesWithBase(baseName);
    }
    std::vector<std::string> namesWithExtension(const std::string& extension) const override
    {
        return disk_->namesWithExtension(extension);
    }
    std::uint64_t size(const std::string& name) const override
    {
        return pager_.attached(name) ? pager_.size(name) : disk_->size(name);
    }
    Bytes read(const std::string& name, std::uint64_t offset, std::size_t length) const override
    {
        return pager_.attached(name) ? pager_.read(name, offset, length) : disk_->read(name, offset, length);
    }
    std::string pathOf(const std::string& name) const override { return disk_->pathOf(name); }
    std::string directory() const override { return disk_->directory(); }

private:
    std::shared_ptr<const FileSource> disk_;
    Pager& pager_;
};

// The first record of `file` whose fields `theirs` equal `values`' fields `mine`.
std::optional<std::uint64_t> FirstMatch(TableFile& file, const std::vector<std::size_t>& theirs, const Record& values,
                                        const std::vector<std::size_t>& mine)
{
    const std::uint64_t rows = file.rowCount();
    for (std::uint64_t first = 0; first < rows; first += kScanChunk) {
        const std::vector<Record> chunk = file.readRows(first, kScanChunk);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            bool all = true;
            for (std::size_t k = 0; k < mine.size() && all; ++k)
                all = theirs[k] < chunk[i].size() && SameLinkValue(chunk[i][theirs[k]], values[mine[k]]);
            if (all) return first + i;
        }
    }
    return std::nullopt;
}

// Links deeper than this (or going round in a circle) are refused rather than followed.
constexpr int kMaxCascadeDepth = 16;

// Carries a change made to a master (already in `pager`) to its dependents, and theirs in turn.
// Each dependent record is changed through a table opened afresh over the change's view, so the
// rows it numbers are the rows as the change has left them.
void CarryCascades(const std::shared_ptr<const FileSource>& view, Pager& pager, const std::vector<Cascade>& cascades,
                   const Record& before, const Record* after, int depth)
{
    if (cascades.empty()) return;
    if (depth >= kMaxCascadeDepth)
        throw EngineError::invalid("Cannot cascade: the links go more than " + std::to_string(kMaxCascadeDepth) +
                                   " tables deep, or round in a circle (" + cascades.front().dependent + ").");
    for (const Cascade& c : cascades) {
        std::uint64_t budget = OpenTableFile(view, c.dependent)->rowCount() + 1;
        for (;;) {
            std::unique_ptr<TableFile> dep = OpenTableFile(view, c.dependent);
            const std::optional<std::uint64_t> row = FirstMatch(*dep, c.theirs, before, c.mine);
            if (!row) break;
            if (budget-- == 0)
                throw EngineError::invalid("Cannot cascade to " + dep->fileName() +
                                           ": its records keep matching the old values.");
            const Record was = dep->readRow(*row);
            if (c.erase) {
                std::vector<Cascade> next = LinkActions(view, *dep, EditKind::Delete, &was, nullptr);
                ApplyInPlace(*dep, EditKind::Delete, *row, {}, pager);
                CarryCascades(view, pager, next, was, nullptr, depth + 1);
            } else {
                Record now = was;
                for (std::size_t k = 0; k < c.theirs.size(); ++k) now[c.theirs[k]] = (*after)[c.mine[k]];
                std::vector<Cascade> next = LinkActions(view, *dep, EditKind::Update, &was, &now);
                ApplyInPlace(*dep, EditKind::Update, *row, now, pager);
                CarryCascades(view, pager, next, was, &now, depth + 1);
            }
        }
    }
}

}  // namespace

void ApplyLinkedChange(const std::shared_ptr<const FileSource>& source, TableFile& file, EditKind kind,
                       std::uint64_t row, const Record* before, const Record* after, Pager* pager)
{
    const std::vector<Cascade> cascades = LinkActions(source, file, kind, before, after);
    const Record none;
    if (cascades.empty()) {
        ApplyChange(file, kind, row, after ? *after : none, pager);
        return;
    }
    // Every table the cascade reaches changes in one journaled change: all or nothing.
    const std::string path = file.path();
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) throw EngineError::readOnly("the table is not a file on disk", path);
    std::optional<Pager> own;
    Pager& change = pager ? *pager : own.emplace(slash == 0 ? "/" : path.substr(0, slash));
    auto view = std::make_shared<ChangeView>(ForOneUse(source), change);
    ApplyInPlace(file, kind, row, after ? *after : none, change);
    CarryCascades(view, change, cascades, *before, after, 1);
    change.commit();
}

}  // namespace orvanta::engine
