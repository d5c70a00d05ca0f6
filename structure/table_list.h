#pragma once
// The table files of one database directory, and how the terminal tool finds that directory.
#include <string>
#include <vector>

namespace orvanta::structure {

// The names of the files in `directory` that are table names (engine/table_name.h: ending in
// ".db" or ".dbf", letter case ignored), as stored on disk, sorted ignoring case. Subdirectories,
// hidden files and names no table may have (a colon, a backslash, a control character) are left
// out. Throws EngineError naming the directory when it does not exist or cannot be read.
std::vector<std::string> ListTableFiles(const std::string& directory);

// Where a database named on a command line lives: an alias of the engine configuration (letter
// case ignored) wins over a directory of the same name.
struct DatabaseLocation {
    std::string alias;      // empty when `directory` was given directly
    std::string directory;
};
// Throws NotFound when `database` is neither an alias nor an existing directory; a configuration
// file that cannot be parsed throws its own error.
DatabaseLocation ResolveDatabase(const std::string& database);

}  // namespace orvanta::structure
