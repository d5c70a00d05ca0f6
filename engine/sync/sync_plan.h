#pragma once
// What a sync of one table will do, as planned before anything is written: the plan types and
// the records it refuses. PlanTableSync (table_plan.h) makes a plan, ApplyTableSync
// (table_apply.h) writes it, SyncPlanLines (plan_text.h) shows it.
//
// B's table gets the structure of the same table in A while keeping its records. The new table
// has A's fields in A's order with A's types and sizes, A's primary key, secondary indexes or
// tags and validity checks. Fields are paired by name, letter case ignored; each of B's values is
// converted to its new field's type and size and kept when it converts exactly. What the
// comparison does not cover stays B's: code page, format level (raised only when A's fields or
// indexes need a higher one), autoincrement counter (never lowered).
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
#include "engine/paradox/val_writer.h"

namespace orvanta::engine {

// One record a sync would refuse: the table, the record (its key, or "record N"), the field(s),
// the rule it breaks and the value.
struct SyncRefusal {
    std::string table, record, field, rule, value;
};

inline constexpr std::size_t kListedRefusals = 20;

// Another table of B whose .VAL changes with the synchronised table.
struct SyncLinkedTable {
    std::string tableName;  // as B stores it
    std::vector<CheckSpec> checks;  // its own, kept
    std::vector<paradox::build::ValLink> childLinks, masterLinks;  // all of its links after the change
    // Its table file and .VAL as planned (size and modification time, -1 when missing): the write
    // refuses a table that changed since.
    std::int64_t dbSize = -1, dbMtimeNs = -1, valSize = -1, valMtimeNs = -1;
};

// A dBASE 7 table of B at the other end of a link that changes: its header's integrity entries
// are replaced; its records, memos and index stay byte for byte.
struct SyncDbaseHeaderChange {
    std::string tableName;                // as B stores it
    std::vector<IntegrityEntry> entries;  // all of its links after the change, in order
    // Its table file as planned: the write refuses a table that changed since.
    std::int64_t size = -1, mtimeNs = -1;
};

struct SyncLinkPlan {
    bool writeVal = false;  // the table's .VAL is built here (it has links after the change)
    std::vector<paradox::build::ValLink> childLinks, masterLinks;  // the table's own, in its new numbering
    std::vector<SyncLinkedTable> others;
    std::vector<std::string> deferred;  // links left for the other table's sync, one line each
    std::vector<std::string> deferredTo;  // those other tables, as A names them
    std::vector<SyncDbaseHeaderChange> dbaseOthers;
};

struct TableSyncPlan {
    std::string tableName;             // as B stores it; A's name for a table only in A
    bool create = false;               // the table is only in A: it is created empty
    std::vector<std::string> changes;  // one line per change: fields, key, indexes, checks, format
    std::vector<std::string> losses;   // one line per loss: dropped field, values cut or not converted
    std::uint64_t records = 0;         // B's records, all carried over (those marked deleted too)
    std::uint64_t recordsDeleted = 0;  // of them, dBASE records marked deleted: carried with their flag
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
    std::vector<std::string> linkedTables() const
    {
        std::vector<std::string> out;
        if (links) {
            for (const auto& o : links->others) out.push_back(o.tableName);
            for (const auto& o : links->dbaseOthers) out.push_back(o.tableName);
        }
        return out;
    }
};

// How a plan treats what the comparison does not count as a difference.
struct SyncOptions {
    // A field whose name differs from A's only in letter case is renamed to A's form. Without it
    // the field keeps B's name: the comparison ignores that case, so a plan does not count it
    // as a change either.
    bool renameCase = false;
};

}  // namespace orvanta::engine
