#pragma once
// Whether a program of the Paradox engine uses a table. That engine does not lock the table file
// itself: it coordinates its users through lock files in the table's directory, whose layout is
// not public, so the engine cannot take part in that protocol and stays out of its way instead.
// It never creates, changes or deletes those files.
#include <optional>
#include <string>

namespace orvanta::engine {

// The stored name of the Paradox engine's lock file that shows the table `tableName` of
// `directory` in use: PDOXUSRS.LCK or PARADOX.LCK (the directory's) or <TABLE>.LCK (the table's
// own), in any letter case, looked for in that order in the directory as it is now. Nullopt when
// there is none, or when the table is not a Paradox table (.DB): other tables are locked through
// the file itself.
std::optional<std::string> ParadoxLockFileOf(const std::string& directory, const std::string& tableName);

// The one check every write to a table goes through before it takes the table's lock (a
// TableFileLock, a Pager attaching a table file with its lock, ReplaceFiles for each table it
// replaces): throws Locked, "CUSTOMER.DB is in use by a program of the Paradox engine (lock file
// PDOXUSRS.LCK in /data/dev). Close the programs ...", when ParadoxLockFileOf finds a lock file
// for the table at `tablePath`. A table that does not exist yet is judged by the directory's
// lock files: a program of that engine is using the directory it would be created in.
void RefuseWriteWhileInUse(const std::string& tablePath);
// The same refusal as text (for notices and plans); empty when the table may be written.
std::string InUseRefusal(const std::string& tablePath);

}  // namespace orvanta::engine
