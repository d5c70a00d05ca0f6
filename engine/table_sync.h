#pragma once
// Giving a table of database B the structure of the same table in database A while keeping B's
// records: planned and checked in full first (PlanTableSync), then written as one change that a
// kill leaves before or after (ApplyTableSync).
//
// The new table has A's fields in A's order with A's types and sizes, A's primary key, secondary
// indexes or tags and validity checks. Fields are paired by name, letter case ignored; each of
// B's values is converted to its new field's type and size and kept when it converts exactly.
// What the comparison does not cover stays B's: code page, format level (raised only when A's
// fields or indexes need a higher one), autoincrement counter (never lowered).
//
// A plan lists what is lost (a dropped field, a cut value, a value that cannot be converted) and
// what is refused: records that would break A's key or a unique index (duplicates, blank keys)
// or A's validity checks. A refused table is not written.
//
// Referential integrity links: B's table gets A's links, and the other table of each link in B
// its other end, in the same change (sync_links.h: the order of masters and dependents, and the
// records a link refuses).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/table_definition.h"
#include "engine/model/table_file.h"

namespace orvanta::engine {

// One record a sync would refuse: the table, the record (its key, or "record N"), the field(s),
// the rule it breaks and the value.
struct SyncLinkPlan;

struct SyncRefusal {
    std::string table, record, field, rule, value;
};

inline constexpr std::size_t kListedRefusals = 20;

struct TableSyncPlan {
    std::string tableName;             // as B stores it; A's name for a table only in A
    bool create = false;               // the table is only in A: it is created empty
    std::vector<std::string> changes;  // one line per change: fields, key, indexes, checks, format
    std::vector<std::string> losses;   // one line per loss: dropped field, values cut or not converted
    std::uint64_t records = 0;         // B's records, all carried over
    std::uint64_t recordsAffected = 0; // records with a value that is converted, cut, lost or new
    std::vector<SyncRefusal> refusals; // the first kListedRefusals records refused
    std::uint64_t refusalCount = 0;    // all of them
    std::string refusedWhy;            // why the whole table cannot be synchronised; empty when it can

    bool refused() const { return !refusedWhy.empty() || refusalCount > 0; }
    bool losesData() const { return !losses.empty(); }
    bool hasWork() const { return create || !changes.empty(); }

    // What ApplyTableSync writes: the target's structure, and B's records read from B again and
    // carried over field by field: per target field, B's field its value comes from, or none (A's
    // default, blank, or the next number of a new autoincrement field).
    TableDefinition target;
    std::vector<std::optional<std::size_t>> sourceFields;
    std::vector<std::optional<Value>> newFieldValues;
    // While the plan is made, for the checks of a table with links: calls `take` with each of B's
    // records as carried over, read from B again on each call. Null in a finished plan, which
    // keeps no record.
    std::function<void(const std::function<void(const Record&)>& take)> forEachCarried;
    // Carried over from B after the write: Paradox header counter, dBASE 7 per-field next values
    // (by target field), 0 when none.
    std::uint32_t paradoxAutoInc = 0;
    std::vector<std::uint32_t> dbaseAutoNext;
    // B's table file as planned (size and modification time): the write refuses a table that
    // changed since.
    std::int64_t plannedSize = -1, plannedMtimeNs = -1;
    // The links after the write and the other tables of B whose links change with it; null when
    // the table has no links in A or B.
    std::shared_ptr<const SyncLinkPlan> links;
    // The other tables of B the write changes too (the other ends of its links), as B stores them.
    std::vector<std::string> linkedTables() const;
};

// How a plan treats what the comparison does not count as a difference.
struct SyncOptions {
    // A field whose name differs from A's only in letter case is renamed to A's form. Without it
    // the field keeps B's name: the comparison ignores that case, so a plan does not count it
    // as a change either.
    bool renameCase = false;
};

// Plans B's table `b` (nullptr when the table is only in A) after A's table `a`. Reads every
// record of B (and of the other tables of its links). `directoryB`: B's directory, needed for a
// table only in A with links (else taken from `b`). Throws EngineError when a table cannot be read.
TableSyncPlan PlanTableSync(TableFile& a, TableFile* b, const std::string& directoryB = {}, SyncOptions options = {});

// PlanTableSync on the tables named `tableA` in the database registered (or aliased) as
// `databaseA` and `tableB` in `databaseB` (empty: the table is only in A), each opened as a Table
// (so an interrupted change is completed or discarded first) and closed again before it returns.
TableSyncPlan PlanTableSyncOf(const std::string& databaseA, const std::string& tableA, const std::string& databaseB,
                              const std::string& tableB, SyncOptions options = {});

// Writes `plan` (not refused; any loss accepted by the caller) into `directoryB`, with B's table
// file, and the other tables of its links, locked against other writers: one journaled change
// over all of their files. Throws EngineError (Locked when another program holds a table, Invalid
// when a table changed since it was planned); nothing is changed then.
void ApplyTableSync(const std::string& directoryB, const TableSyncPlan& plan);

// "Paradox 7", "dBASE IV", ...
std::string TableFormatName(TableFormat format);

// The plan as lines for people: the changes, the records, the data loss and the refusals
// (each refused record tab-separated: table, record, field, rule, value), indented by two.
std::vector<std::string> SyncPlanLines(const TableSyncPlan& plan);

// A new, not yet existing folder "orvanta-backup-YYYYMMDD-HHMMSS" (local time) in `directory`.
std::string NewBackupFolder(const std::string& directory);
// Copies every file of `tableName` in `directory` (its base name, any extension) into `backup`,
// creating it when missing. Throws EngineError naming the file that could not be copied.
void BackUpTableFiles(const std::string& directory, const std::string& tableName, const std::string& backup);

}  // namespace orvanta::engine
