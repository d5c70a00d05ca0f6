#include "engine/sync/paradox_links.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>

#include "engine/access/table_edit.h"
#include "engine/base/case_fold.h"
#include "engine/base/table_name.h"
#include "engine/model/schema_definition.h"
#include "engine/paradox/val_writer.h"
#include "engine/storage/file_source.h"
#include "engine/storage/file_system.h"
#include "engine/sync/link_tables.h"

namespace orvanta::engine {
namespace {

using paradox::build::ValLink;

// A table's links as its .VAL holds them.
void ValLinksOf(TableFile& t, OpenedTables& others, std::vector<ValLink>& child, std::vector<ValLink>& master)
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

}  // namespace

void PlanParadoxLinks(TableFile& a, TableFile* b, const std::string& directoryB, TableSyncPlan& plan)
{
    const TableSchema& sa = a.schema();
    const std::string self = plan.tableName;  // as B stores it (A's name for a new table)
    const TableDefinition& target = plan.target;
    OpenedTables inA(DirectoryOf(a.path()), false), inB(directoryB, true);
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
        if (!IsParadoxTable(so)) return on + " in B is not a Paradox table";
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
        if (auto level = WritableFormatOf(so); level && (*level == TableFormat::Paradox3 || *level == TableFormat::Paradox35))
            return on + " in B is a " + so.format + " table, which holds no links";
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
            links->deferredTo.push_back(w.other);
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

}  // namespace orvanta::engine
