#include "engine/sync/dbase_links.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_set>

#include "engine/access/table_edit.h"
#include "engine/base/case_fold.h"
#include "engine/base/engine_error.h"
#include "engine/base/table_name.h"
#include "engine/dbase/dbf_file.h"
#include "engine/dbase/dbf_patch.h"
#include "engine/dbase/properties.h"
#include "engine/model/schema_definition.h"
#include "engine/storage/file_source.h"
#include "engine/storage/file_system.h"
#include "engine/sync/link_tables.h"

namespace orvanta::engine {
namespace {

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

}  // namespace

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
    OpenedTables inA(DirectoryOf(a.path()), false), inB(directoryB, true);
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
            links->deferredTo.push_back(FileNamePart(w.otherTable));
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
            dbase::HeaderWithIntegrityEntries(DirectorySource(DirectoryOf(o.file->path())), t.tableName, t.entries, h);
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

}  // namespace orvanta::engine
