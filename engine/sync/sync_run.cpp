#include "engine/sync/sync_run.h"

#include <exception>
#include <optional>

#include "engine/base/case_fold.h"
#include "engine/access/session.h"
#include "engine/access/table_edit.h"
#include "engine/sync/backups.h"
#include "engine/sync/sync_links.h"
#include "engine/sync/table_apply.h"
#include "engine/sync/table_plan.h"

namespace orvanta::engine {

SyncRun::SyncRun(SyncRequest request, SyncCallbacks callbacks)
    : request_(std::move(request)), callbacks_(std::move(callbacks))
{
}

std::string SyncRun::nameInB(const std::string& nameA) const
{
    for (const auto& t : request_.tablesB)
        if (FoldCase(t) == FoldCase(nameA)) return t;
    return {};
}

bool SyncRun::plan()
{
    directoryB_ = Session::defaultSession().sourceFor(request_.databaseB)->directory();
    // Masters before their dependents: a dependent's links need its master in B.
    const std::vector<std::string> ordered = OrderTablesForLinks(request_.databaseA, request_.tables);
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        if (cancelled()) return false;
        if (callbacks_.progress) callbacks_.progress(false, i, ordered.size(), ordered[i]);
        SyncOutcome t;
        t.nameA = t.name = ordered[i];
        try {
            std::string nameB = nameInB(ordered[i]);
            if (!nameB.empty()) t.name = nameB;
            // Leftovers of a change that was cut short go first (a sync of a new table, say); a
            // table that completing it brought into B is planned as the table it now is.
            RecoverInterruptedChange(directoryB_, t.name);
            if (nameB.empty()) {
                const auto source = Session::defaultSession().sourceFor(request_.databaseB);
                source->refresh();
                if (auto stored = source->find(t.nameA)) nameB = t.name = *stored;
            }
            t.plan = PlanTableSyncOf(request_.databaseA, t.nameA, request_.databaseB, nameB, request_.options);
            t.planned = true;
            if (!t.plan.hasWork() && request_.leftOutWithoutWork.count(t.nameA)) continue;
        } catch (const std::exception& e) {
            t.status = "failed";
            t.reason = e.what();
            t.plan = {};
            t.plan.tableName = t.nameA;
            t.plan.refusedWhy = e.what();
        }
        outcomes_.push_back(std::move(t));
    }
    return true;
}

// A table with links may have changed with an earlier table of this run (the other end of a
// link), or waited for it (its master missing): it is planned again before it is written.
void SyncRun::replan(SyncOutcome& t)
{
    const bool linkRefusal = t.plan.refusedWhy.rfind("link ", 0) == 0;
    TableSyncPlan again =
        PlanTableSyncOf(request_.databaseA, t.nameA, request_.databaseB, nameInB(t.nameA), request_.options);
    if (request_.keepToShownPlans) {
        if (!again.refused() && again.losses != (linkRefusal ? std::vector<std::string>{} : t.plan.losses)) {
            t.status = "failed";
            t.reason = "it changed since the preview; run Make B like A again to see its plan";
            return;
        }
        if (again.refused() && !t.plan.refused()) {
            t.status = "failed";
            t.reason = "refused now: " + (again.refusedWhy.empty() ? std::string("records break A's rules") : again.refusedWhy);
            return;
        }
    }
    t.plan = std::move(again);
    t.replanned = true;
}

void SyncRun::judge(SyncOutcome& t)
{
    const TableSyncPlan& p = t.plan;
    if (p.refused()) {
        t.status = "refused";
        t.reason = p.refusedWhy.empty() ? "records break A's rules; nothing written" : p.refusedWhy;
    } else if (p.losesData() && !request_.allowDataLoss) {
        t.status = "refused";
        t.reason = "data would be lost; run with --allow-data-loss to accept it; nothing written";
    } else if (!p.hasWork()) {
        t.status = "same, nothing to do";
    } else if (request_.dryRun) {
        t.status = p.create ? "would create" : "would change";
        // A link left for the sync of a table this run does not take stays unwritten: the run
        // would end the table "partly synchronised", and the preview says so.
        if (p.links)
            for (const auto& other : p.links->deferredTo) {
                bool taken = false;
                for (const auto& name : request_.tables) taken = taken || SameName(name, other);
                if (taken) continue;
                t.status = "would be partly synchronised";
                t.reason = "links wait for the synchronisation of " + other + ", which this run does not take: see the plan";
                break;
            }
    } else {
        write(t);
    }
}

void SyncRun::write(SyncOutcome& t)
{
    const TableSyncPlan& p = t.plan;
    const std::vector<std::string> linked = p.linkedTables();
    if (!p.create || !linked.empty()) {
        if (request_.backup.empty()) request_.backup = NewBackupFolder(directoryB_);
        backup_ = request_.backup;
        // A table the run already changed was backed up as it was before the run.
        auto backUp = [&](const std::string& table) {
            if (backedUp_.insert(FoldCase(table)).second) BackUpTableFiles(directoryB_, table, backup_);
        };
        if (!p.create) backUp(t.name);
        for (const auto& other : linked) backUp(other);
        backupMade_ = true;
    }
    ApplyTableSync(directoryB_, p);
    wrote_ = true;
    Session::defaultSession().sourceFor(request_.databaseB)->refresh();
    t.status = p.create ? "created" : "synchronised";
    if (callbacks_.sameStructure && !callbacks_.sameStructure(t.nameA)) {
        if (p.links && !p.links->deferred.empty()) {
            waiting_.push_back(static_cast<std::size_t>(&t - outcomes_.data()));
        } else {
            t.status = "failed";
            t.reason = "written, but the comparison still finds differences";
        }
    }
}

bool SyncRun::apply()
{
    bool finished = true;
    for (std::size_t i = 0; i < outcomes_.size(); ++i) {
        SyncOutcome& t = outcomes_[i];
        if (!t.planned) continue;  // it failed when planned
        if (cancelled()) {
            finished = false;
            break;
        }
        if (callbacks_.progress) callbacks_.progress(true, i, outcomes_.size(), t.name);
        try {
            const bool linkRefusal = t.plan.refusedWhy.rfind("link ", 0) == 0;
            if (wrote_ && (t.plan.links || linkRefusal)) {
                replan(t);
                if (!t.status.empty()) continue;
            }
            judge(t);
        } catch (const std::exception& e) {
            t.status = "failed";
            t.reason = e.what();
        }
    }
    // Links a master left for its dependent's sync later in the run are there now, or not.
    for (std::size_t i : waiting_) {
        SyncOutcome& t = outcomes_[i];
        Session::defaultSession().sourceFor(request_.databaseB)->refresh();
        bool same = false;
        try {
            same = callbacks_.sameStructure(t.name);
        } catch (const std::exception&) {
        }
        if (!same) {
            t.status = "partly synchronised";
            t.reason = "links wait for the synchronisation of their other table: see the plan";
        }
    }
    // A table planned again that now has nothing to do is left out as when first planned.
    std::erase_if(outcomes_, [&](const SyncOutcome& t) {
        return t.replanned && t.status == "same, nothing to do" && request_.leftOutWithoutWork.count(t.nameA);
    });
    return finished;
}

}  // namespace orvanta::engine
