#pragma once
// Repairing a table from its records: what CheckTable finds that the records determine (the
// primary and secondary indexes or tags, the header's record count and block chain, a memo file's
// free list) is rebuilt by writing the table's files anew from its records, the way an edit does
// when it cannot change the files in place: the files are backed up first, the table is locked,
// the new files are staged beside it and swapped in as one journaled change that a kill leaves
// before or after. Records are never dropped or invented: a record that cannot be read whole
// (a cut block chain, a value or memo that does not read) refuses the table unless `salvage`
// is set, which carries every readable record and lists what it left out.
#include <string>
#include <vector>

#include "engine/check/problem_list.h"

namespace orvanta::engine::check {

struct RepairOptions {
    bool dryRun = false;
    bool salvage = false;
    // Where the files are copied before anything changes; empty: a new folder
    // orvanta-backup-YYYYMMDD-HHMMSS in the database's directory.
    std::string backupDirectory;
};

enum class RepairOutcome { NothingToDo, Repaired, WouldRepair, Refused, Failed };

struct RepairReport {
    std::string table;
    RepairOutcome outcome = RepairOutcome::NothingToDo;
    std::vector<Problem> mended;   // what the rebuild mends (or would mend)
    std::vector<Problem> refusals; // why the table was refused
    std::vector<std::string> leftOut;  // --salvage: what was not carried
    std::string backup;            // the folder the files were copied to
    std::string failure;           // Failed: the engine's message
    std::uint64_t records = 0;     // records carried
};

// "nothing to do", "repaired", "would repair", "refused", "failed"
const char* OutcomeName(RepairOutcome outcome);

// Repairs `tableName` (as stored) in `directory`. Never throws for the table's state: a refusal or
// failure is in the report.
RepairReport RepairTable(const std::string& directory, const std::string& tableName, const RepairOptions& options);

}  // namespace orvanta::engine::check
