#pragma once
// The copies a sync keeps of the files it replaces.
#include <string>

namespace orvanta::engine {

// A new, not yet existing folder "orvanta-backup-YYYYMMDD-HHMMSS" (local time) in `directory`.
std::string NewBackupFolder(const std::string& directory);
// Copies every file of `tableName` in `directory` (its base name, any extension) into `backup`,
// creating it when missing. Throws EngineError naming the file that could not be copied.
void BackUpTableFiles(const std::string& directory, const std::string& tableName, const std::string& backup);

}  // namespace orvanta::engine
