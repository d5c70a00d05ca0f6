#include "engine/sync/backups.h"

#include <ctime>

#include "engine/base/table_name.h"
#include "engine/storage/file_io.h"
#include "engine/storage/file_source.h"
#include "engine/storage/file_system.h"
#include "engine/storage/folder_path.h"

namespace orvanta::engine {

std::string NewBackupFolder(const std::string& directory)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = directory + "/orvanta-backup-" + stamp;
    std::string path = base;
    for (int i = 2; PathExists(path); ++i) path = base + "-" + std::to_string(i);
    return path;
}

void BackUpTableFiles(const std::string& directory, const std::string& tableName, const std::string& backup)
{
    RequireTableName(tableName);
    MakeDirectories(backup, "Creating");
    const std::vector<std::string> files = ListFiles(directory, [&](const std::string& name) {
        return EqualsIgnoreAsciiCase(BaseName(name), BaseName(tableName));
    });
    for (const std::string& name : files)
        CopyFileTo(directory + (directory.back() == '/' ? "" : "/") + name, PathInFolder(backup, name), "Backing up");
}

}  // namespace orvanta::engine
