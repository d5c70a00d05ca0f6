#include "engine/sync/table_plan.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>

#include "engine/access/session.h"
#include "engine/access/table.h"
#include "engine/access/table_edit.h"
#include "engine/base/case_fold.h"
#include "engine/base/engine_error.h"
#include "engine/base/table_name.h"
#include "engine/dbase/dbf_patch.h"
#include "engine/model/schema_definition.h"
#include "engine/opener/table_opener.h"
#include "engine/paradox/db_patch.h"
#include "engine/paradox/px_build.h"
#include "engine/storage/file_system.h"
#include "engine/sync/plan_text.h"
#include "engine/sync/record_checks.h"
#include "engine/sync/sync_links.h"
#include "engine/sync/value_convert.h"

namespace orvanta::engine {
namespace {

// Levels compare within one family only.
int LevelOf(TableFormat f)
{
    switch (f) {
    case TableFormat::Paradox3: return 30;
    case TableFormat::Paradox35: return 35;
    case TableFormat::Paradox4: return 40;
    case TableFormat::Paradox5: return 50;
    case TableFormat::Paradox7: return 70;
    case TableFormat::DBase3: return 3;
    case TableFormat::DBase4: return 4;
    case TableFormat::DBase7: return 7;
    }
    return 0;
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

}  // namespace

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
    auto formatA = WritableFormatOf(sa);
    if (!formatA) return refuse("tables of A's kind (" + sa.format + ") cannot be written");
    std::optional<TableFormat> formatB;
    if (b) {
        if (std::string why = EditRefusal(*b); !why.empty()) return refuse("B's table cannot be changed: " + why);
        formatB = WritableFormatOf(b->schema());
        if (!formatB || IsParadoxFormat(*formatB) != IsParadoxFormat(*formatA))
            return refuse("B's table (" + b->schema().format + ") is not of A's kind (" + sa.format + ")");
        FileStamp(b->path(), plan.plannedSize, plan.plannedMtimeNs);
    }
    const bool paradox = IsParadoxFormat(*formatA);

    // The target: A's structure at B's level (raised when A's fields need more), in B's code page.
    // A table only in A is made as A stores it, a password-protected one with A's password.
    TableDefinition target = StructureDefinitionOf(a, *formatA);
    target.tableName = plan.tableName;
    target.checks = CheckSpecsOf(sa);
    target.timestamp = static_cast<std::uint32_t>(std::time(nullptr));
    TableFormat level = formatB ? *formatB : *formatA;
    if (formatB) {
        target.codePage = b->schema().codePage;
        target.storage = b->storageProperties();  // block sizes and sort order stay B's
        TableFormat needed = paradox ? TableFormat::Paradox3 : TableFormat::DBase3;
        auto atLeast = [&](TableFormat f) {
            if (LevelOf(f) > LevelOf(needed)) needed = f;
        };
        for (const auto& f : target.fields) {
            if (paradox && std::string("MBFOG").find(f.type) != std::string::npos) atLeast(TableFormat::Paradox4);
            if (paradox && std::string("ITL@+#Y").find(f.type) != std::string::npos) atLeast(TableFormat::Paradox5);
            if (!paradox && std::string("I+O@").find(f.type) != std::string::npos) needed = TableFormat::DBase7;
            if (!paradox && std::string("FBG").find(f.type) != std::string::npos && LevelOf(needed) < 4)
                needed = TableFormat::DBase4;
        }
        for (const auto& ix : target.indexes) {
            // Paradox 3.x indexes are unnamed, on one field and case-sensitive (.Xnn).
            if (paradox && (!ix.name.empty() || ix.fields.size() != 1 || ix.caseInsensitive))
                atLeast(TableFormat::Paradox4);
            if (paradox && (ix.unique || ix.descending)) atLeast(TableFormat::Paradox7);
        }
        // Links live in the .VAL layout of level 4.
        if (paradox && !sa.constraints.empty()) atLeast(TableFormat::Paradox4);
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
        const std::vector<CheckSpec> oldChecks = CheckSpecsOf(*sb);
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
            plan.paradoxAutoInc = paradox::AutoIncrementOf(b->path());
        } else if (level == TableFormat::DBase7 && *formatB == TableFormat::DBase7) {
            plan.dbaseAutoNext.assign(n, 0);
            for (std::size_t i = 0; i < n; ++i)
                if (pairOf[i] && target.fields[i].type == '+' && sb->fields[*pairOf[i]].physType == '+')
                    plan.dbaseAutoNext[i] = dbase::AutoIncrementNextOf(b->path(), *pairOf[i]);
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

    // Values of the fields B's table does not have: their defaults in A.
    std::vector<std::optional<Value>> defaults(n);
    for (const auto& c : target.checks)
        for (std::size_t i = 0; i < n; ++i)
            if (SameName(target.fields[i].name, c.field) && c.defaultValue) defaults[i] = c.defaultValue;

    // A table that already has A's structure and no links is not rewritten: its records need no
    // pass (those that predate a rule of its own do not refuse it).
    const bool unchanged = b && plan.changes.empty() && sa.constraints.empty() && b->schema().constraints.empty();
    if (unchanged) {
        plan.records = b->storedRecordCount();
        plan.recordsDeleted = plan.records - b->rowCount();
    }
    if (b && !unchanged) CheckRecords(*b, target, pairOf, defaults, types, *writable, plan);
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

}  // namespace orvanta::engine
