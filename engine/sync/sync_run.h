#pragma once
// One run of "make B like A" over several tables, the same for the window and for orvanta-cli:
// plan every table (after completing what an interrupted change left in B), masters before their
// dependents; then back up and write each table whose plan allows it, planning a table with
// links again when an earlier table of the run changed B, and checking afterwards that B's table
// now has A's structure. The front ends choose the tables, show the plans and say the outcome.
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/sync/sync_plan.h"

namespace orvanta::engine {

// What became of one table of a run.
struct SyncOutcome {
    std::string name;    // B's stored name when B has the table, else A's
    std::string nameA;   // A's name
    // "same, nothing to do", "would change", "would create", "synchronised", "created",
    // "partly synchronised", "refused", "failed"; empty while only planned.
    std::string status;
    std::string reason;  // why refused or failed
    TableSyncPlan plan;  // the plan written (or refused), planned again when it had to be
    bool planned = false;
    bool replanned = false;  // planned again before it was written
};

struct SyncRequest {
    std::string databaseA, databaseB;  // names of connected databases; B must be a directory
    std::vector<std::string> tables;   // A's names
    std::vector<std::string> tablesB;  // B's table files as listed, to find B's stored names
    // Tables a comparison found the same: planned too (a comparison does not see everything a
    // sync changes, such as the order of the fields), and left out when their plan has no work.
    std::set<std::string> leftOutWithoutWork;
    bool dryRun = false;          // plan only
    bool allowDataLoss = false;   // write plans that lose data
    // A table planned again is written only when it loses what the first plan showed (a preview
    // was accepted on the strength of it); otherwise the new plan stands on its own.
    bool keepToShownPlans = false;
    std::string backup;           // where replaced files go; empty: a new folder in B's directory
    SyncOptions options;          // how each table is planned (renames only in letter case)
};

struct SyncCallbacks {
    // Before each table is planned (writing false) or written (writing true).
    std::function<void(bool writing, std::size_t index, std::size_t total, const std::string& table)> progress;
    // Asked before each table; true stops the run there: a table is written whole or not at all.
    std::function<bool()> cancelled;
    // Whether B's table (A's name) has A's structure; asked after each table is written.
    std::function<bool(const std::string& tableA)> sameStructure;
};

class SyncRun {
public:
    SyncRun(SyncRequest request, SyncCallbacks callbacks);

    // Plans every table of the request; false when cancelled. Tables left out without work get
    // no outcome; a table that cannot be planned is refused with the reason.
    bool plan();
    // Writes (or, in a dry run, only judges) every planned table in order and gives each its
    // status. False when cancelled; the tables not reached keep an empty status.
    bool apply();

    const std::vector<SyncOutcome>& outcomes() const { return outcomes_; }
    // The backup folder, when any file was backed up into it.
    const std::string& backup() const { return backup_; }
    bool backupMade() const { return backupMade_; }
    // Whether any table was written.
    bool wrote() const { return wrote_; }

private:
    bool cancelled() const { return callbacks_.cancelled && callbacks_.cancelled(); }
    std::string nameInB(const std::string& nameA) const;
    void judge(SyncOutcome& t);
    void write(SyncOutcome& t);
    void replan(SyncOutcome& t);

    SyncRequest request_;
    SyncCallbacks callbacks_;
    std::string directoryB_;
    std::vector<SyncOutcome> outcomes_;
    std::vector<std::size_t> waiting_;  // written, with links left for a later table's sync
    std::set<std::string> backedUp_;
    std::string backup_;
    bool backupMade_ = false;
    bool wrote_ = false;
};

}  // namespace orvanta::engine
