#include "engine/sync_links.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>

#include "engine/base/case_fold.h"
#include "engine/dbase/dbf_file.h"
#include "engine/dbase/properties.h"
#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"
#include "engine/access/session.h"
#include "engine/access/table.h"
#include "engine/access/table_edit.h"
#include "engine/base/table_name.h"
#include "engine/storage/folder_path.h"
#include "engine/table_sync.h"
#include "engine/base/text_codec.h"
#include "engine/opener/table_opener.h"

namespace orvanta::engine {

std::vector<CheckSpec> CheckSpecsOf(const TableSchema& s);  // table_sync.cpp

namespace {

using paradox::build::ValLink;

bool SameName(const std::string& a, const std::string& b) { return FoldCase(a) == FoldCase(b); }

bool IsParadoxFormat(const TableSchema& s)
{
    auto f = WritableFormatOf(s);
    return f && (*f == TableFormat::Paradox7 || *f == TableFormat::Paradox5 || *f == TableFormat::Paradox4);
}

std::string Joined(const std::vector<std::string>& parts, const char* sep = ", ")
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
    return out;
}

// A link as one of its tables sees it, by names.
struct LinkView {
    bool dependent = false;  // this table is the link's dependent
    std::string name, other;  // the other table's file name as the link stores it
    std::vector<std::string> mine, theirs;
    bool cascade = false;

    std::string key() const { return std::string(dependent ? "D" : "M") + FoldCase(name) + '\x1f' + FoldCase(other); }
    // "NAME: CHILD(F) -> MASTER(G), update cascade"
    std::string text(const std::string& self) const
    {
        const std::string here = self + "(" + Joined(mine) + ")", there = other + "(" + Joined(theirs) + ")";
        return name + ": " + (dependent ? here + " -> " + there : there + " -> " + here) + ", update " +
               (cascade ? "cascade" : "restrict");
    }
};

std::string FieldName(const TableSchema& s, std::uint16_t number)
{
    return number >= 1 && number <= s.fields.size() ? s.fields[number - 1].name : "#" + std::to_string(number);
}

// Opened tables of one database, by stored name; a table that cannot be opened is remembered
// with why.
class Tables {
public:
    // `mend`: an interrupted change of a table is completed or discarded before it is opened
    // (B's tables, which the sync may write).
    Tables(std::string directory, bool mend) : dir_(std::move(directory)), mend_(mend)
    {
        try {
            if (!dir_.empty()) source_ = std::make_shared<DirectorySource>(dir_);
        } catch (const EngineError&) {
        }
    }
    std::optional<std::string> find(const std::string& name) const
    {
        if (!source_) return std::nullopt;
        return source_->find(FileNamePart(name));
    }
    // The table, or nullptr with `why` set.
    TableFile* open(const std::string& name, std::string* why = nullptr)
    {
        auto stored = find(name);
        if (!stored) {
            if (why) *why = FileNamePart(name) + " is not in B";
            return nullptr;
        }
        auto it = open_.find(FoldCase(*stored));
        if (it == open_.end()) {
            Entry e;
            try {
                if (mend_ && HasInterruptedChange(*source_, *stored)) {
                    RecoverInterruptedChange(dir_, *stored);
                    source_->refresh();
                }
                e.file = OpenTableFile(source_, *stored);
            } catch (const std::exception& ex) {
                e.why = ex.what();
            }
            it = open_.emplace(FoldCase(*stored), std::move(e)).first;
        }
        if (!it->second.file && why) *why = it->second.why;
        return it->second.file.get();
    }
    const std::string& directory() const { return dir_; }

private:
    struct Entry {
        std::unique_ptr<TableFile> file;
        std::string why;
    };
    std::string dir_;
    bool mend_ = false;
    std::shared_ptr<const FileSource> source_;
    std::map<std::string, Entry> open_;
};

std::string DirectoryOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The links of `self` (schema `s`, stored name `selfName`) by names; the other table's field
// names come from `others` (the same database).
std::vector<LinkView> ViewsOf(const TableSchema& s, const std::string& selfName, Tables& others)
{
    std::vector<LinkView> out;
    for (const auto& c : s.constraints) {
        LinkView v;
        v.dependent = c.kind == rintDependent;
        v.name = c.name;
        v.other = FileNamePart(c.otherTable);
        v.cascade = c.modifyRule == rintCascade;
        const TableSchema* os = nullptr;
        if (SameName(v.other, selfName)) {
            os = &s;
        } else if (TableFile* f = others.open(v.other)) {
            os = &f->schema();
        }
        for (std::size_t k = 0; k < c.fieldCount && k < c.thisFields.size(); ++k) {
            v.mine.push_back(FieldName(s, c.thisFields[k]));
            v.theirs.push_back(os ? FieldName(*os, c.otherFields[k]) : "#" + std::to_string(c.otherFields[k]));
        }
        out.push_back(std::move(v));
    }
    return out;
}

// A table's links as its .VAL holds them.
void ValLinksOf(TableFile& t, Tables& others, std::vector<ValLink>& child, std::vector<ValLink>& master)
{
    const TableSchema& s = t.schema();
    for (const auto& c : s.constraints) {
        ValLink l;
        l.name = c.name;
        l.cascade = c.modifyRule == rintCascade;
        for (std::size_t k = 0; k < c.fieldCount && k < c.thisFields.size(); ++k) {
            (c.kind == rintDependent ? l.childFields : l.masterFields).push_back(c.thisFields[k]);
            (c.kind == rintDependent ? l.masterFields : l.childFields).push_back(c.otherFields[k]);
        }
        if (c.kind == rintDependent) {
            l.childTable = t.fileName();
            l.masterTable = c.otherTable;
            l.childFieldName = l.childFields.size() == 1 ? FieldName(s, l.childFields[0]) : l.name;
            child.push_back(std::move(l));
        } else {
            l.childTable = c.otherTable;
            l.masterTable = t.fileName();
            l.childFieldName = l.name;
            if (l.childFields.size() == 1) {
                if (SameName(FileNamePart(c.otherTable), t.fileName()))
                    l.childFieldName = FieldName(s, l.childFields[0]);
                else if (TableFile* d = others.open(c.otherTable))
                    l.childFieldName = FieldName(d->schema(), l.childFields[0]);
            }
            master.push_back(std::move(l));
        }
    }
}

bool SameLinks(const std::vector<ValLink>& a, const std::vector<ValLink>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const ValLink &x = a[i], &y = b[i];
        if (x.name != y.name || x.childTable != y.childTable || x.masterTable != y.masterTable ||
            x.childFieldName != y.childFieldName || x.childFields != y.childFields || x.masterFields != y.masterFields ||
            x.cascade != y.cascade)
            return false;
    }
    return true;
}

// A link value as a key: numbers by value (an Integer matches the same Number), text without
// trailing blanks; empty for a blank value.
std::string LinkKeyPart(const Value& v)
{
    char buf[40];
    switch (v.kind) {
    case Value::Kind::Null: return {};
    case Value::Kind::Int: case Value::Kind::Date: case Value::Kind::Time:
        std::snprintf(buf, sizeof buf, "n%.17g", static_cast<double>(v.i));
        return buf;
    case Value::Kind::Double: case Value::Kind::DateTime:
        std::snprintf(buf, sizeof buf, "n%.17g", v.d);
        return buf;
    case Value::Kind::Decimal:
        std::snprintf(buf, sizeof buf, "n%.17g", std::strtod(v.text.c_str(), nullptr));
        return buf;
    case Value::Kind::Text: {
        std::string t = v.text.substr(0, v.text.find_last_not_of(' ') + 1);
        return t.empty() ? std::string() : "t" + t;
    }
    default: return "v" + ValueText(v, FieldType::Unknown);
    }
}

// The key of `fields` (0-based) of `row`; nullopt when every one is blank.
std::optional<std::string> LinkKey(const Record& row, const std::vector<std::size_t>& fields)
{
    std::string key;
    bool blank = true;
    for (std::size_t f : fields) {
        std::string part = f < row.size() ? LinkKeyPart(row[f]) : std::string();
        blank = blank && part.empty();
        key += part + '\x1f';
    }
    if (blank) return std::nullopt;
    return key;
}

std::string ShownLinkValues(const Record& row, const std::vector<std::size_t>& fields, const TableSchema* s)
{
    std::vector<std::string> parts;
    for (std::size_t f : fields) {
        const Value& v = f < row.size() ? row[f] : Value();
        if (v.isNull()) {
            parts.push_back("(blank)");
        } else if (v.kind == Value::Kind::Text || v.kind == Value::Kind::Decimal) {
            parts.push_back(v.text);
        } else {
            parts.push_back(ValueText(v, s && f < s->fields.size() ? s->fields[f].type : FieldType::Unknown));
        }
    }
    return Joined(parts);
}

template <typename Fn>
void ForEachRow(TableFile& t, Fn fn)
{
    const std::uint64_t n = t.rowCount();
    std::uint64_t number = 0;
    for (std::uint64_t first = 0; first < n; first += 1024)
        for (const Record& r : t.readRows(first, 1024)) fn(r, ++number);
}

// "KEY = v" from the key fields of a keyed table, else "record N".
std::string RecordId(const Record& row, std::uint64_t number, const std::vector<std::string>& names,
                     const std::vector<FieldType>& types, std::size_t keyFields)
{
    if (keyFields == 0) return "record " + std::to_string(number);
    std::string id;
    for (std::size_t k = 0; k < keyFields && k < row.size(); ++k)
        id += (id.empty() ? "" : ", ") + names[k] + " = " +
              (row[k].isNull() ? std::string("(blank)")
                               : row[k].kind == Value::Kind::Text || row[k].kind == Value::Kind::Decimal
                                     ? row[k].text
                                     : ValueText(row[k], types[k]));
    return id;
}

// The integrity entries of a dBASE 7 table as its header holds them (tags included), in order.
std::vector<dbase::RiProperty> IntegrityRulesOf(TableFile& t)
{
    DirectorySource source(DirectoryOf(t.path()));
    Bytes header;
    const dbase::DbfHeader h = dbase::ReadDbfHeader(source, t.fileName(), &header);
    if (h.level != 7 || h.propertiesLength == 0) return {};
    return dbase::ParseFieldProperties(ByteSpan(header).subspan(h.propertiesOffset, h.propertiesLength),
                                       h.propertiesOffset, h, t.path())
        .rules;
}

// The same table whatever the letter case.
std::string TableKey(const std::string& name) { return FoldCase(DbaseLinkedTableFile(name)); }

IntegrityEntry EntryOf(const dbase::RiProperty& r)
{
    IntegrityEntry e;
    e.master = r.kind == 0x07;
    e.name = r.name;
    e.otherTable = r.otherTable;
    e.thisTag = r.localTag;
    e.otherTag = r.foreignTag;
    e.cascadeUpdate = (r.behaviour & 0x10) != 0;
    e.cascadeDelete = (r.behaviour & 0x01) != 0;
    e.fieldCount = r.fieldCount;
    return e;
}

bool SameRule(const dbase::RiProperty& x, const dbase::RiProperty& y)
{
    return x.kind == y.kind && SameName(x.name, y.name) && TableKey(x.otherTable) == TableKey(y.otherTable) &&
           SameName(x.localTag, y.localTag) && SameName(x.foreignTag, y.foreignTag) && x.behaviour == y.behaviour &&
           x.fieldCount == y.fieldCount;
}

std::string Squeezed(const std::string& expression)
{
    std::string r;
    for (char c : expression)
        if (c != ' ') r += c;
    return FoldCase(r);
}

const IndexDef* TagOf(const TableSchema& s, const std::string& name)
{
    for (const auto& ix : s.indexes)
        if (SameName(ix.name, name)) return &ix;
    return nullptr;
}

// dBASE 7 keeps each link as an entry in both tables' headers, naming the other table and a tag
// of each table, whose keys are the linked fields. The table gets A's entries. A link added,
// removed or changed also changes the entry in the header of its other table in B: that table's
// header is rebuilt with its other properties as they were, and its records, memos and index stay
// byte for byte. A table whose links stay as they are keeps its entries, and then its link fields
// must stay as they are too (the other table's records point at their values).
void PlanDbaseLinks(TableFile& a, TableFile* b, const std::string& directoryB, TableSyncPlan& plan)
{
    using dbase::RiProperty;
    const std::string self = plan.tableName;
    TableDefinition& target = plan.target;
    const std::vector<RiProperty> wanted = IntegrityRulesOf(a);
    const std::vector<RiProperty> current = b ? IntegrityRulesOf(*b) : std::vector<RiProperty>{};
    auto text = [](const RiProperty& r) {
        return r.name + ": " + (r.kind == 0x08 ? "dependent of " : "master of ") + FileNamePart(r.otherTable) +
               " (tag " + r.localTag + " -> " + r.foreignTag + "), update " +
               ((r.behaviour & 0x10) ? "cascade" : "restrict") + ", delete " +
               ((r.behaviour & 0x01) ? "cascade" : "restrict");
    };
    auto findRule = [](const std::vector<RiProperty>& in, const RiProperty& r) {
        return std::find_if(in.begin(), in.end(),
                            [&](const RiProperty& c) { return c.kind == r.kind && SameName(c.name, r.name); });
    };
    std::vector<std::string> differences;
    for (const auto& w : wanted) {
        auto it = findRule(current, w);
        if (it == current.end())
            differences.push_back("link added: " + text(w));
        else if (!SameRule(*it, w))
            differences.push_back("link changed: " + text(*it) + " -> " + text(w));
    }
    for (const auto& c : current)
        if (findRule(wanted, c) == wanted.end()) differences.push_back("link removed: " + text(c));

    for (const auto& w : wanted)
        if (std::none_of(target.indexes.begin(), target.indexes.end(),
                         [&](const IndexSpec& ix) { return SameName(ix.name, w.localTag); })) {
            plan.refusedWhy = "link " + w.name + " needs the tag " + w.localTag + ", which A's table does not have";
            return;
        }

    if (differences.empty()) {
        // The same links: B's entries stay, in B's order, and so must the fields they link.
        const TableSchema& sb = b->schema();
        const TableDefinition before = StructureDefinitionOf(*b, *WritableFormatOf(sb));
        for (const auto& c : sb.constraints) {
            for (std::size_t k = 0; k < c.fieldCount && k < c.thisFields.size(); ++k) {
                const std::size_t j = c.thisFields[k] - 1u;
                if (j >= before.fields.size()) continue;
                const FieldSpec& old = before.fields[j];
                std::optional<std::size_t> now;
                for (std::size_t i = 0; i < plan.sourceFields.size(); ++i)
                    if (plan.sourceFields[i] && *plan.sourceFields[i] == j) now = i;
                if (!now) {
                    plan.refusedWhy = "link " + c.name + " uses the field " + old.name + ", which A's table does not have";
                    return;
                }
                const FieldSpec& f = target.fields[*now];
                if (f.type != old.type || f.size != old.size || f.decimals != old.decimals) {
                    plan.refusedWhy = "link " + c.name + " uses the field " + old.name +
                                      ", which changes while the link does not; its other table is not rewritten";
                    return;
                }
            }
        }
        for (const auto& r : current) target.integrityEntries.push_back(EntryOf(r));
        return;
    }
    plan.changes.insert(plan.changes.end(), differences.begin(), differences.end());

    auto links = std::make_shared<SyncLinkPlan>();
    Tables inA(DirectoryOf(a.path()), false), inB(directoryB, true);
    const std::vector<LinkView> views = ViewsOf(a.schema(), a.fileName(), inA);  // one per entry of `wanted`
    std::vector<std::string> targetNames;
    std::vector<FieldType> targetTypes;
    for (std::size_t i = 0; i < target.fields.size(); ++i) {
        targetNames.push_back(target.fields[i].name);
        targetTypes.push_back(i < a.schema().fields.size() ? a.schema().fields[i].type : FieldType::Unknown);
    }
    auto columns = [](const std::vector<std::string>& names, const std::vector<std::string>& fields) {
        std::vector<std::size_t> cols;
        for (const auto& n : names)
            for (std::size_t i = 0; i < fields.size(); ++i)
                if (SameName(fields[i], n)) {
                    cols.push_back(i);
                    break;
                }
        return cols;
    };
    auto refuseRecord = [&](const std::string& table, const std::string& record, const std::string& field,
                            const std::string& rule, const std::string& value) {
        ++plan.refusalCount;
        if (plan.refusals.size() < kListedRefusals) plan.refusals.push_back({table, record, field, rule, value});
    };
    // The table's records (as carried) whose link fields `mineCols` match no key of `masters`.
    auto checkCarried = [&](const RiProperty& w, const LinkView& v, const std::vector<std::size_t>& mineCols,
                            const std::unordered_set<std::string>& masters, const std::string& masterName) {
        std::uint64_t number = 0;
        plan.forEachCarried([&](const Record& r) {
            ++number;
            auto k = LinkKey(r, mineCols);
            if (!k || masters.count(*k)) return;
            refuseRecord(self, RecordId(r, number, targetNames, targetTypes, 0), Joined(v.mine, "; "),
                         "link " + w.name + ": no master record in " + masterName, ShownLinkValues(r, mineCols, nullptr));
        });
    };
    auto isSelf = [&](const std::string& other) { return TableKey(other) == TableKey(self) || TableKey(other) == TableKey(a.fileName()); };

    struct Other {
        TableFile* file = nullptr;
        std::vector<RiProperty> before, after;
    };
    std::map<std::string, Other> others;  // by TableKey
    auto otherOf = [&](const std::string& name, std::string* why) -> Other* {
        TableFile* f = inB.open(DbaseLinkedTableFile(name), why);
        if (!f) return nullptr;
        auto it = others.find(TableKey(f->fileName()));
        if (it == others.end()) {
            Other o;
            o.file = f;
            o.before = o.after = IntegrityRulesOf(*f);
            it = others.emplace(TableKey(f->fileName()), std::move(o)).first;
        }
        return &it->second;
    };
    auto blocked = [&](TableFile& o) -> std::string {
        const auto format = WritableFormatOf(o.schema());
        if (!format || *format != TableFormat::DBase7) return o.fileName() + " in B is not a dBASE 7 table";
        if (std::string why = EditRefusal(o); !why.empty()) return o.fileName() + " in B cannot be changed: " + why;
        return {};
    };
    // The entry the other table holds for link `w` of the table: the other end.
    auto mirror = [&](const RiProperty& w) {
        RiProperty m = w;
        m.kind = w.kind == 0x07 ? 0x08 : 0x07;
        m.otherTable = self;
        m.localTag = w.foreignTag;
        m.foreignTag = w.localTag;
        // The name as A's other table stores it, so that B compares alike.
        if (TableFile* oa = inA.open(DbaseLinkedTableFile(w.otherTable))) {
            try {
                for (const auto& r : IntegrityRulesOf(*oa))
                    if (r.kind == m.kind && SameName(r.name, w.name) && TableKey(r.otherTable) == TableKey(self))
                        m.otherTable = r.otherTable;
            } catch (const EngineError&) {
            }
        }
        return m;
    };
    // Puts `m` into `list` in place of the entry of its name and kind, or last.
    auto put = [&](std::vector<RiProperty>& list, const RiProperty& m) {
        for (auto& r : list)
            if (r.kind == m.kind && SameName(r.name, m.name) && TableKey(r.otherTable) == TableKey(self)) {
                r = m;
                return;
            }
        list.push_back(m);
    };

    std::vector<RiProperty> kept;  // the table's entries after the change
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const RiProperty& w = wanted[i];
        const LinkView& v = views[i];
        const std::vector<std::size_t> mineCols = columns(v.mine, targetNames);
        if (mineCols.size() != v.mine.size() || mineCols.empty()) {
            plan.refusedWhy = "link " + w.name + " names a field the table does not have";
            return;
        }
        if (isSelf(w.otherTable)) {
            // A link within the table: both entries in its own header; its records are its masters.
            const std::vector<std::size_t> theirCols = columns(v.theirs, targetNames);
            if (theirCols.size() != v.theirs.size()) {
                plan.refusedWhy = "link " + w.name + " names a field the table does not have";
                return;
            }
            if (w.kind == 0x08) {
                std::unordered_set<std::string> masters;
                plan.forEachCarried([&](const Record& r) {
                    if (auto k = LinkKey(r, theirCols)) masters.insert(*k);
                });
                checkCarried(w, v, mineCols, masters, self);
            }
            kept.push_back(w);
            continue;
        }
        std::string why;
        Other* o = otherOf(w.otherTable, &why);
        if (!o && inB.find(DbaseLinkedTableFile(w.otherTable))) {
            plan.refusedWhy = "link " + w.name + ": " + FileNamePart(w.otherTable) + " in B cannot be read: " + why;
            return;
        }
        std::vector<std::size_t> oCols;
        if (o) {
            if (std::string stop = blocked(*o->file); !stop.empty()) {
                plan.refusedWhy = "link " + w.name + ": " + stop;
                return;
            }
            // The other table in B must hold its end as A's does: the tag over the same key, and
            // the linked fields of the table's types.
            why.clear();
            const TableSchema& so = o->file->schema();
            const IndexDef* tag = TagOf(so, w.foreignTag);
            const IndexDef* tagInA = nullptr;
            if (TableFile* oa = inA.open(DbaseLinkedTableFile(w.otherTable))) tagInA = TagOf(oa->schema(), w.foreignTag);
            std::vector<std::string> oNames;
            for (const auto& f : so.fields) oNames.push_back(f.name);
            oCols = columns(v.theirs, oNames);
            if (!tag || (tagInA && Squeezed(tag->expression) != Squeezed(tagInA->expression))) {
                why = o->file->fileName() + " in B has no tag " + w.foreignTag + " like A's";
            } else if (oCols.size() != v.theirs.size()) {
                why = o->file->fileName() + " in B lacks a field of the link";
            } else {
                const TableDefinition od = StructureDefinitionOf(*o->file, TableFormat::DBase7);
                for (std::size_t k = 0; k < oCols.size() && why.empty(); ++k) {
                    const FieldSpec &m = target.fields[mineCols[k]], &t = od.fields[oCols[k]];
                    if (m.type != t.type || m.size != t.size || m.decimals != t.decimals)
                        why = o->file->fileName() + "'s field " + t.name + " in B is not of the type of " + self +
                              "'s " + m.name;
                }
            }
        }
        if (!o || !why.empty()) {
            if (w.kind == 0x08) {
                plan.refusedWhy = "link " + w.name + " needs its master " + FileNamePart(w.otherTable) + " in B: " + why +
                                  "; synchronise " + FileNamePart(w.otherTable) +
                                  " first (a run synchronises masters before their dependents)";
                return;
            }
            const std::string line = "link " + w.name + " from " + FileNamePart(w.otherTable) +
                                     ": left for the synchronisation of " + FileNamePart(w.otherTable) + " (" + why + ")";
            links->deferred.push_back(line);
            plan.changes.push_back(line);
            continue;
        }
        put(o->after, mirror(w));
        kept.push_back(w);
        const TableSchema& so = o->file->schema();
        std::vector<std::string> oNames;
        std::vector<FieldType> oTypes;
        for (const auto& f : so.fields) {
            oNames.push_back(f.name);
            oTypes.push_back(f.type);
        }
        if (w.kind == 0x08) {
            // The table's records against the master's.
            std::unordered_set<std::string> masters;
            ForEachRow(*o->file, [&](const Record& r, std::uint64_t) {
                if (auto k = LinkKey(r, oCols)) masters.insert(*k);
            });
            checkCarried(w, v, mineCols, masters, o->file->fileName());
        } else {
            // The dependent's records against the table's after the sync.
            std::unordered_set<std::string> masters;
            plan.forEachCarried([&](const Record& r) {
                if (auto k = LinkKey(r, mineCols)) masters.insert(*k);
            });
            ForEachRow(*o->file, [&](const Record& r, std::uint64_t number) {
                auto k = LinkKey(r, oCols);
                if (!k || masters.count(*k)) return;
                refuseRecord(o->file->fileName(), RecordId(r, number, oNames, oTypes, 0), Joined(v.theirs, "; "),
                             "link " + w.name + ": no master record in " + self, ShownLinkValues(r, oCols, &so));
            });
        }
    }
    // Links the table loses: their other ends go too.
    for (const auto& c : current) {
        if (findRule(wanted, c) != wanted.end() || isSelf(c.otherTable)) continue;
        std::string why;
        Other* o = otherOf(c.otherTable, &why);
        if (!o) {
            if (inB.find(DbaseLinkedTableFile(c.otherTable))) {
                plan.refusedWhy = "link " + c.name + ": " + FileNamePart(c.otherTable) + " in B cannot be read: " + why;
                return;
            }
            continue;
        }
        const std::uint8_t kind = c.kind == 0x07 ? 0x08 : 0x07;
        auto& list = o->after;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const RiProperty& r) {
                                      return r.kind == kind && SameName(r.name, c.name) &&
                                             TableKey(r.otherTable) == TableKey(self);
                                  }),
                   list.end());
    }

    for (auto& [key, o] : others) {
        bool same = o.before.size() == o.after.size();
        for (std::size_t i = 0; same && i < o.after.size(); ++i)
            same = SameRule(o.before[i], o.after[i]) && o.before[i].otherTable == o.after[i].otherTable;
        if (same) continue;
        if (std::string stop = blocked(*o.file); !stop.empty()) {
            plan.refusedWhy = "its links' other end: " + stop;
            return;
        }
        SyncDbaseHeaderChange t;
        t.tableName = o.file->fileName();
        for (const auto& r : o.after) t.entries.push_back(EntryOf(r));
        try {
            // What the write will do to its header, tried now.
            dbase::DbfHeader h;
            DbaseHeaderWithEntries(DirectorySource(DirectoryOf(o.file->path())), t.tableName, t.entries, h);
        } catch (const EngineError& e) {
            plan.refusedWhy = "its links' other end: " + std::string(e.what());
            return;
        }
        FileStamp(o.file->path(), t.size, t.mtimeNs);
        plan.changes.push_back("links of " + t.tableName + " change with it (the other end)");
        links->dbaseOthers.push_back(std::move(t));
    }
    for (const auto& r : kept) target.integrityEntries.push_back(EntryOf(r));
    plan.links = std::move(links);
}

}  // namespace

bool FileStamp(const std::string& path, std::int64_t& size, std::int64_t& mtimeNs)
{
    struct stat st{};
    size = mtimeNs = -1;
    if (::stat(path.c_str(), &st) != 0) return false;
    size = st.st_size;
    mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

void PlanSyncLinks(TableFile& a, TableFile* b, const std::string& directoryB, TableSyncPlan& plan)
{
    const TableSchema& sa = a.schema();
    const bool linksA = !sa.constraints.empty(), linksB = b && !b->schema().constraints.empty();
    if (!linksA && !linksB) return;
    if (plan.refused()) return;
    if (!IsParadoxFormat(sa)) {
        PlanDbaseLinks(a, b, directoryB, plan);
        return;
    }
    const std::string self = plan.tableName;  // as B stores it (A's name for a new table)
    const TableDefinition& target = plan.target;
    Tables inA(DirectoryOf(a.path()), false), inB(directoryB, true);
    auto links = std::make_shared<SyncLinkPlan>();

    // Target fields by name; the target has A's fields in A's order.
    std::vector<std::string> targetNames;
    std::vector<FieldType> targetTypes;
    for (const auto& f : target.fields) targetNames.push_back(f.name);
    for (std::size_t i = 0; i < target.fields.size(); ++i)
        targetTypes.push_back(i < sa.fields.size() ? sa.fields[i].type : FieldType::Unknown);
    auto targetField = [&](const std::string& name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < targetNames.size(); ++i)
            if (SameName(targetNames[i], name)) return i;
        return std::nullopt;
    };

    // Plan lines: A's links of the table against B's, by kind, name and other table.
    const std::vector<LinkView> wanted = ViewsOf(sa, a.fileName(), inA);
    const std::vector<LinkView> current = b ? ViewsOf(b->schema(), b->fileName(), inB) : std::vector<LinkView>{};
    for (const auto& w : wanted) {
        auto it = std::find_if(current.begin(), current.end(), [&](const LinkView& c) { return c.key() == w.key(); });
        if (it == current.end())
            plan.changes.push_back("link added: " + w.text(self));
        else if (FoldCase(it->text(self)) != FoldCase(w.text(self)) || it->cascade != w.cascade)
            plan.changes.push_back("link changed: " + it->text(self) + " -> " + w.text(self));
    }
    for (const auto& c : current)
        if (std::none_of(wanted.begin(), wanted.end(), [&](const LinkView& w) { return w.key() == c.key(); }))
            plan.changes.push_back("link removed: " + c.text(self));

    // The other tables of B whose links change: every table at the other end of a link of the
    // table in B or in A (not the table itself).
    struct Other {
        TableFile* file = nullptr;
        std::vector<ValLink> childLinks, masterLinks;  // all of its links after the change
        std::vector<ValLink> before[2];
        std::vector<bool> stale[2];  // entries that pointed at this table and are not kept (yet)
        // A link to this table takes the place of the one of its name it replaces (the order of
        // a .VAL's entries stays), else the place it has in A (`place`), else goes last.
        void put(bool child, ValLink l, std::optional<std::size_t> place)
        {
            auto& list = child ? childLinks : masterLinks;
            auto& gone = stale[child ? 0 : 1];
            for (std::size_t i = 0; i < list.size(); ++i)
                if (gone[i] && SameName(list[i].name, l.name)) {
                    list[i] = std::move(l);
                    gone[i] = false;
                    return;
                }
            const std::size_t at = place ? std::min(*place, list.size()) : list.size();
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(l));
            gone.insert(gone.begin() + static_cast<std::ptrdiff_t>(at), false);
        }
        void dropStale()
        {
            for (int k = 0; k < 2; ++k) {
                auto& list = k == 0 ? childLinks : masterLinks;
                std::vector<ValLink> kept;
                for (std::size_t i = 0; i < list.size(); ++i)
                    if (!stale[k][i]) kept.push_back(std::move(list[i]));
                list = std::move(kept);
            }
        }
    };
    std::map<std::string, Other> others;  // by folded stored name
    auto otherOf = [&](const std::string& name, std::string* why) -> Other* {
        TableFile* f = inB.open(name, why);
        if (!f) return nullptr;
        auto key = FoldCase(f->fileName());
        auto it = others.find(key);
        if (it == others.end()) {
            Other o;
            o.file = f;
            ValLinksOf(*f, inB, o.before[0], o.before[1]);
            // Its links to this table go; the ones the table keeps come back below.
            o.childLinks = o.before[0];
            o.masterLinks = o.before[1];
            for (const auto& l : o.before[0]) o.stale[0].push_back(SameName(FileNamePart(l.masterTable), self));
            for (const auto& l : o.before[1]) o.stale[1].push_back(SameName(FileNamePart(l.childTable), self));
            it = others.emplace(key, std::move(o)).first;
        }
        return &it->second;
    };
    for (const auto& c : current)
        if (!SameName(c.other, self)) otherOf(c.other, nullptr);

    // Why the .VAL of the other table `o` cannot be rewritten (whichever end it holds); empty
    // when it can. Such a table refuses the sync rather than waiting for its own.
    auto blocked = [&](TableFile& o) -> std::string {
        const TableSchema& so = o.schema();
        const std::string on = o.fileName();
        if (!IsParadoxFormat(so)) return on + " in B is not a Paradox table";
        if (std::string why = EditRefusal(o); !why.empty()) return on + " in B cannot be changed: " + why;
        for (const auto& n : so.notices)
            if (n.find("out of date") != std::string::npos) return on + " in B: " + n;
        for (const auto& c : so.checks)
            if (!c.lookupTable.empty())
                return on + " in B has a table lookup among its validity checks, which is not rewritten";
        return {};
    };
    // Why the other table `o` cannot hold its end of link `w` yet (its fields, key or index are
    // not A's); empty when it can.
    auto unfit = [&](const LinkView& w, TableFile& o, std::vector<std::size_t>& oFields) -> std::string {
        const TableSchema& so = o.schema();
        const std::string on = o.fileName();
        if (w.theirs.empty() || w.theirs.size() > 16) return "the link has " + std::to_string(w.theirs.size()) + " fields";
        const TableDefinition od = StructureDefinitionOf(o, *WritableFormatOf(so));
        for (std::size_t k = 0; k < w.theirs.size(); ++k) {
            std::optional<std::size_t> j;
            for (std::size_t i = 0; i < so.fields.size(); ++i)
                if (SameName(so.fields[i].name, w.theirs[k])) j = i;
            if (!j) return on + " in B has no field " + w.theirs[k];
            auto mine = targetField(w.mine[k]);
            if (!mine) return self + " gets no field " + w.mine[k];
            const FieldSpec &m = target.fields[*mine], &t = od.fields[*j];
            const bool pair = m.type == t.type || (m.type == 'I' && t.type == '+') || (m.type == '+' && t.type == 'I');
            if (!pair || m.size != t.size)
                return on + "'s field " + so.fields[*j].name + " in B is not of the type of " + self + "'s " + m.name;
            oFields.push_back(*j);
        }
        if (w.dependent) {
            // A master's links point at its key (its .VAL lists one set of key fields for all).
            std::size_t keyed = 0;
            for (const auto& f : so.fields) keyed += f.keyField ? 1 : 0;
            if (keyed == 0) return on + " in B has no key";
            for (std::size_t k = 0; k < oFields.size(); ++k)
                if (oFields[k] != k || k >= keyed)
                    return on + "'s key in B does not begin with " + Joined(w.theirs);
            return {};
        }
        // A dependent needs a maintained, case-sensitive index over the link's fields.
        std::vector<std::string> names;
        for (std::size_t j : oFields) names.push_back(FoldCase(so.fields[j].name));
        for (const auto& ix : so.indexes) {
            if ((ix.options & ixPrimary) || (ix.options & ixCaseInsensitive) || !ix.maintained) continue;
            std::vector<std::string> fields;
            for (const auto& name : SplitIndexFields(ix.fields)) fields.push_back(FoldCase(name));
            if (fields == names) return {};
        }
        return on + " in B has no maintained index over " + Joined(w.theirs);
    };

    auto refuseRecord = [&](const std::string& table, const std::string& record, const std::string& field,
                            const std::string& rule, const std::string& value) {
        ++plan.refusalCount;
        if (plan.refusals.size() < kListedRefusals) plan.refusals.push_back({table, record, field, rule, value});
    };
    const std::size_t keyFields = static_cast<std::size_t>(std::max(target.keyFields, 0));
    auto targetColumns = [&](const std::vector<std::string>& names) {
        std::vector<std::size_t> cols;
        for (const auto& n : names)
            if (auto c = targetField(n)) cols.push_back(*c);
        return cols;
    };
    // Records of the dependent (`childRows` of the table, or the other table `childFile`) whose
    // link fields match no master key in `masters`.
    auto checkTargetRows = [&](const LinkView& w, const std::vector<std::size_t>& childCols,
                               const std::unordered_set<std::string>& masters, const std::string& masterName) {
        std::uint64_t number = 0;
        plan.forEachCarried([&](const Record& r) {
            ++number;
            auto k = LinkKey(r, childCols);
            if (!k || masters.count(*k)) return;
            refuseRecord(self, RecordId(r, number, targetNames, targetTypes, keyFields), Joined(w.mine, "; "),
                         "link " + w.name + ": no master record in " + masterName, ShownLinkValues(r, childCols, nullptr));
        });
    };

    for (const auto& w : wanted) {
        const std::vector<std::size_t> mineCols = targetColumns(w.mine);
        if (mineCols.size() != w.mine.size()) {
            plan.refusedWhy = "link " + w.name + " names a field the table does not have";
            return;
        }
        ValLink l;
        l.name = w.name;
        l.cascade = w.cascade;
        if (SameName(w.other, a.fileName())) {
            // A link within the table: both ends in its own .VAL.
            const std::vector<std::size_t> theirCols = targetColumns(w.theirs);
            if (theirCols.size() != w.theirs.size()) {
                plan.refusedWhy = "link " + w.name + " names a field the table does not have";
                return;
            }
            l.childTable = l.masterTable = w.other;
            const auto& childCols = w.dependent ? mineCols : theirCols;
            const auto& masterCols = w.dependent ? theirCols : mineCols;
            for (auto c : childCols) l.childFields.push_back(static_cast<std::uint16_t>(c + 1));
            for (auto c : masterCols) l.masterFields.push_back(static_cast<std::uint16_t>(c + 1));
            l.childFieldName = l.childFields.size() == 1 ? targetNames[childCols[0]] : l.name;
            (w.dependent ? links->childLinks : links->masterLinks).push_back(l);
            if (w.dependent) {
                std::unordered_set<std::string> masters;
                plan.forEachCarried([&](const Record& r) {
                    if (auto k = LinkKey(r, masterCols)) masters.insert(*k);
                });
                checkTargetRows(w, childCols, masters, self);
            }
            continue;
        }
        std::string why;
        Other* o = otherOf(w.other, &why);
        if (!o && inB.find(w.other)) {
            plan.refusedWhy = "link " + w.name + ": " + w.other + " in B cannot be read: " + why;
            return;
        }
        if (o) {
            if (std::string stop = blocked(*o->file); !stop.empty()) {
                plan.refusedWhy = "link " + w.name + ": " + stop;
                return;
            }
        }
        std::vector<std::size_t> oFields;
        if (o) why = unfit(w, *o->file, oFields);
        if (!why.empty()) {
            if (w.dependent) {
                plan.refusedWhy = "link " + w.name + " needs its master " + w.other + " in B: " + why +
                                  "; synchronise " + w.other + " first (a run synchronises masters before their "
                                  "dependents)";
                return;
            }
            const std::string line = "link " + w.name + " from " + w.other + ": left for the synchronisation of " +
                                     w.other + " (" + why + ")";
            links->deferred.push_back(line);
            plan.changes.push_back(line);
            continue;
        }
        // The name each end stores for the other: as A's tables store it, so that B compares alike.
        // Also where A's other table lists it among its links of that kind.
        std::string selfAsStored = self;
        std::optional<std::size_t> placeInA;
        if (TableFile* oa = inA.open(w.other)) {
            std::size_t index = 0;
            for (const auto& c : oa->schema().constraints) {
                if ((c.kind == rintDependent) == w.dependent) continue;
                if (SameName(c.name, w.name) && SameName(FileNamePart(c.otherTable), a.fileName())) {
                    selfAsStored = FileNamePart(c.otherTable);
                    placeInA = index;
                }
                ++index;
            }
        }
        const TableSchema& so = o->file->schema();
        if (w.dependent) {
            l.childTable = selfAsStored;
            l.masterTable = w.other;
            for (auto c : mineCols) l.childFields.push_back(static_cast<std::uint16_t>(c + 1));
            for (auto j : oFields) l.masterFields.push_back(static_cast<std::uint16_t>(j + 1));
            l.childFieldName = l.childFields.size() == 1 ? targetNames[mineCols[0]] : l.name;
            links->childLinks.push_back(l);
            ValLink there = l;
            there.masterTable = o->file->fileName();
            o->put(false, there, placeInA);
            // The table's records against the master's.
            std::unordered_set<std::string> masters;
            ForEachRow(*o->file, [&](const Record& r, std::uint64_t) {
                if (auto k = LinkKey(r, oFields)) masters.insert(*k);
            });
            checkTargetRows(w, mineCols, masters, o->file->fileName());
        } else {
            l.childTable = w.other;
            l.masterTable = selfAsStored;
            for (auto j : oFields) l.childFields.push_back(static_cast<std::uint16_t>(j + 1));
            for (auto c : mineCols) l.masterFields.push_back(static_cast<std::uint16_t>(c + 1));
            l.childFieldName = l.childFields.size() == 1 ? so.fields[oFields[0]].name : l.name;
            links->masterLinks.push_back(l);
            ValLink there = l;
            there.childTable = o->file->fileName();
            o->put(true, there, placeInA);
            // The dependent's records against the table's records after the sync.
            std::unordered_set<std::string> masters;
            plan.forEachCarried([&](const Record& r) {
                if (auto k = LinkKey(r, mineCols)) masters.insert(*k);
            });
            std::vector<std::string> oNames;
            std::vector<FieldType> oTypes;
            std::size_t oKey = 0;
            for (const auto& f : so.fields) {
                oNames.push_back(f.name);
                oTypes.push_back(f.type);
                oKey += f.keyField ? 1 : 0;
            }
            ForEachRow(*o->file, [&](const Record& r, std::uint64_t number) {
                auto k = LinkKey(r, oFields);
                if (!k || masters.count(*k)) return;
                refuseRecord(o->file->fileName(), RecordId(r, number, oNames, oTypes, oKey), Joined(w.theirs, "; "),
                             "link " + w.name + ": no master record in " + self, ShownLinkValues(r, oFields, &so));
            });
        }
    }

    links->writeVal = !links->childLinks.empty() || !links->masterLinks.empty();
    for (auto& [key, o] : others) {
        o.dropStale();
        if (SameLinks(o.childLinks, o.before[0]) && SameLinks(o.masterLinks, o.before[1])) continue;
        if (std::string stop = blocked(*o.file); !stop.empty()) {
            plan.refusedWhy = "its links' other end: " + stop;
            return;
        }
        SyncLinkedTable t;
        t.tableName = o.file->fileName();
        t.checks = CheckSpecsOf(o.file->schema());
        t.childLinks = o.childLinks;
        t.masterLinks = o.masterLinks;
        const std::string path = o.file->path();
        FileStamp(path, t.dbSize, t.dbMtimeNs);
        auto val = inB.find(BaseName(t.tableName) + ".VAL");
        if (val) FileStamp(inB.directory() + "/" + *val, t.valSize, t.valMtimeNs);
        plan.changes.push_back("links of " + t.tableName + " change with it (the other end)");
        links->others.push_back(std::move(t));
    }
    plan.links = std::move(links);
}

Bytes DbaseHeaderWithEntries(const FileSource& source, const std::string& tableName,
                             const std::vector<IntegrityEntry>& entries, dbase::DbfHeader& h)
{
    Bytes header;
    h = dbase::ReadDbfHeader(source, tableName, &header);
    const std::string path = source.pathOf(tableName);
    auto fail = [&](const std::string& why) -> void {
        throw EngineError::unsupported("rebuilding the field properties of the header (" + why + ")", path);
    };
    for (const IntegrityEntry& e : entries) RequireTableName(DbaseLinkedTableFile(e.otherTable));
    const std::size_t start = 68 + 48 * h.fields.size() + 1;  // after the terminator
    if (h.level != 7 || header.size() != h.headerLength || start > header.size() || header[start - 1] != 0x0D)
        fail("not a dBASE 7 header");
    const std::size_t area = header.size() - start;

    // The old block's standard and custom properties, with their values.
    struct Part {
        Bytes entry;                    // the descriptor, its offsets rewritten below
        std::vector<Bytes> values;      // the data it points at, in the order of `slots`
        std::vector<std::size_t> slots; // where in the descriptor each offset/size pair sits
    };
    std::vector<Part> standard, custom;
    std::size_t oldSize = 0;
    if (area >= 16) {
        const std::uint8_t* b = header.data() + start;
        const std::size_t ns = GetU16le(b), stdOff = GetU16le(b + 2), nc = GetU16le(b + 4), cusOff = GetU16le(b + 6);
        oldSize = GetU16le(b + 14);
        if (ns || nc || GetU16le(b + 8)) {
            if (oldSize > area || oldSize < 16) fail("its size is outside the header");
        } else {
            oldSize = std::min<std::size_t>(oldSize, area);
        }
        auto take = [&](std::vector<Part>& out, std::size_t count, std::size_t offset, std::size_t size,
                        std::vector<std::size_t> slots) {
            if (!count) return;
            if (offset < 16 || offset + count * size > oldSize) fail("a descriptor array lies outside the block");
            for (std::size_t i = 0; i < count; ++i) {
                Part p;
                p.entry.assign(b + offset + i * size, b + offset + (i + 1) * size);
                for (std::size_t slot : slots) {
                    const std::size_t at = GetU16le(&p.entry[slot]), len = GetU16le(&p.entry[slot + 2]);
                    if (len && (at < 16 || at + len > oldSize)) fail("a value lies outside the block");
                    p.values.emplace_back(b + at, b + at + (len ? len : 0));
                }
                p.slots = slots;
                out.push_back(std::move(p));
            }
        };
        take(standard, ns, stdOff, 15, {11});
        take(custom, nc, cusOff, 14, {6, 10});
    }

    // The new block: the descriptors, then the integrity entries, then the data, as the table
    // writer lays it out.
    const std::size_t stdOff = 16, cusOff = stdOff + 15 * standard.size(), riOff = cusOff + 14 * custom.size();
    const std::size_t dataOff = riOff + 22 * entries.size();
    Bytes block(dataOff, 0);
    auto putData = [&](const Bytes& v) {
        const std::size_t at = block.size();
        block.insert(block.end(), v.begin(), v.end());
        return at;
    };
    auto place = [&](std::vector<Part>& parts, std::size_t offset, std::size_t size) {
        for (std::size_t i = 0; i < parts.size(); ++i) {
            Part& p = parts[i];
            for (std::size_t k = 0; k < p.slots.size(); ++k)
                if (!p.values[k].empty()) PutU16le(&p.entry[p.slots[k]], static_cast<std::uint16_t>(putData(p.values[k])));
            std::copy(p.entry.begin(), p.entry.end(), block.begin() + static_cast<std::ptrdiff_t>(offset + i * size));
        }
    };
    place(standard, stdOff, 15);
    place(custom, cusOff, 14);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const IntegrityEntry& e = entries[i];
        std::uint16_t at[4], len[4];
        const std::string* texts[4] = {&e.name, &e.otherTable, &e.thisTag, &e.otherTag};
        for (int k = 0; k < 4; ++k) {
            Bytes t = FromUtf8(*texts[k], h.codePage);
            t.push_back(0);
            len[k] = static_cast<std::uint16_t>(t.size());
            at[k] = static_cast<std::uint16_t>(putData(t));
        }
        std::uint8_t* d = block.data() + riOff + 22 * i;
        d[0] = e.master ? 0x07 : 0x08;
        PutU16le(d + 1, static_cast<std::uint16_t>(i + 1));
        PutU16le(d + 3, at[0]);
        PutU16le(d + 5, len[0]);
        PutU16le(d + 7, at[1]);
        PutU16le(d + 9, len[1]);
        d[11] = static_cast<std::uint8_t>((e.cascadeUpdate ? 0x10 : 0) | (e.cascadeDelete ? 0x01 : 0));
        PutU16le(d + 12, e.fieldCount);
        PutU16le(d + 14, at[2]);
        PutU16le(d + 16, len[2]);
        PutU16le(d + 18, at[3]);
        PutU16le(d + 20, len[3]);
    }
    if (block.size() > 60000) fail("the properties grow past what a header holds");
    PutU16le(block.data() + 0, static_cast<std::uint16_t>(standard.size()));
    PutU16le(block.data() + 2, static_cast<std::uint16_t>(stdOff));
    PutU16le(block.data() + 4, static_cast<std::uint16_t>(custom.size()));
    PutU16le(block.data() + 6, static_cast<std::uint16_t>(cusOff));
    PutU16le(block.data() + 8, static_cast<std::uint16_t>(entries.size()));
    PutU16le(block.data() + 10, static_cast<std::uint16_t>(riOff));
    PutU16le(block.data() + 12, static_cast<std::uint16_t>(dataOff));
    PutU16le(block.data() + 14, static_cast<std::uint16_t>(block.size()));

    // The area after the terminator: as long as before when the block fits it (the records do
    // not move), else as long as the block; dBASE pads it to 512-byte units ending in 0x1A, and a
    // padded area stays padded.
    const bool padded = area > oldSize && header.back() == 0x1A;
    std::size_t newArea = block.size() <= area ? area : block.size();
    if (padded && newArea == block.size()) newArea = (block.size() / 512 + 1) * 512;
    if (start + newArea > 0xFFFF) fail("the header grows past 64 KiB");
    Bytes out(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(start));
    out.resize(start + newArea, 0);
    std::copy(block.begin(), block.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
    if (padded) out.back() = 0x1A;
    PutU16le(out.data() + 8, static_cast<std::uint16_t>(out.size()));
    return out;
}

void WriteDbaseHeaderChange(const std::string& directory, const std::string& staging,
                            const SyncDbaseHeaderChange& change)
{
    DirectorySource source(directory);
    dbase::DbfHeader h;
    const Bytes out = DbaseHeaderWithEntries(source, change.tableName, change.entries, h);
    const std::string path = source.pathOf(change.tableName);

    // The records and what follows them, as they are.
    const std::string target = PathInFolder(staging, change.tableName);
    std::ofstream o(target, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    const std::uint64_t size = source.size(change.tableName);
    for (std::uint64_t at = h.headerLength; at < size;) {
        const Bytes chunk = source.read(change.tableName, at, static_cast<std::size_t>(std::min<std::uint64_t>(size - at, 1u << 20)));
        if (chunk.empty()) throw EngineError::damagedAt("table", "the file ends early", at, path);
        o.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        at += chunk.size();
    }
    o.close();
    if (!o) throw EngineError::io("Writing the file", errno, target);
}

std::vector<std::string> OrderTablesForLinks(const std::string& databaseA, const std::vector<std::string>& tables)
{
    // The masters each table depends on, among `tables`.
    std::vector<std::vector<std::size_t>> masters(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        try {
            Table t;
            t.setDatabaseName(databaseA);
            t.setTableName(tables[i]);
            t.open();
            for (const auto& c : t.file().schema().constraints) {
                if (c.kind != rintDependent) continue;
                for (std::size_t j = 0; j < tables.size(); ++j)
                    if (j != i && SameName(tables[j], FileNamePart(c.otherTable))) masters[i].push_back(j);
            }
        } catch (const std::exception&) {
            // Its plan reports it.
        }
    }
    std::vector<std::string> out;
    std::vector<bool> placed(tables.size(), false);
    while (out.size() < tables.size()) {
        std::optional<std::size_t> next;
        for (std::size_t i = 0; i < tables.size() && !next; ++i) {
            if (placed[i]) continue;
            if (std::all_of(masters[i].begin(), masters[i].end(), [&](std::size_t m) { return placed[m]; })) next = i;
        }
        if (!next)  // a cycle: the first left goes
            for (std::size_t i = 0; i < tables.size() && !next; ++i)
                if (!placed[i]) next = i;
        placed[*next] = true;
        out.push_back(tables[*next]);
    }
    return out;
}

}  // namespace orvanta::engine
