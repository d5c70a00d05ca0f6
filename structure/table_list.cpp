#include "structure/table_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"
#include "engine/access/session.h"
#include "engine/snapshot/snapshot.h"
#include "engine/base/table_name.h"
#include "structure/text_compare.h"

namespace orvanta::structure {

namespace {

bool IsDirectory(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> ListTableFiles(const std::string& directory)
{
    // A structure snapshot file lists the tables it holds, sorted the same way.
    if (engine::IsSnapshotPath(directory)) {
        std::vector<std::string> names;
        for (const auto& t : engine::LoadSnapshot(directory)->tables) names.push_back(t.fileName);
        SortTextList(names);
        return names;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir) {
        int err = errno;
        if (err == ENOENT || err == ENOTDIR) throw engine::EngineError::notFound("Directory", directory);
        throw engine::EngineError::io("Reading the directory", err, directory);
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) throw engine::EngineError::io("Reading the directory", errno, directory);
            break;
        }
        std::string name = entry->d_name;
        if (!engine::IsTableName(name)) continue;
        // The listing tells a plain file from a directory on most file systems; only where it
        // cannot (DT_UNKNOWN) or for a link, which may point at a directory, is the file asked.
        if (entry->d_type != DT_REG) {
            if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) continue;
            struct stat st{};
            std::string full = directory + (directory.back() == '/' ? "" : "/") + name;
            if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        }
        names.push_back(std::move(name));
    }
    SortTextList(names);
    return names;
}

DatabaseLocation ResolveDatabase(const std::string& database)
{
    const engine::EngineConfig& config = engine::Session::defaultSession().config();
    if (const engine::AliasDef* alias = config.find(database)) return {alias->name, alias->path};
    // A *.json file is taken for a structure snapshot (read when it is connected).
    if (IsDirectory(database) || engine::IsSnapshotPath(database)) return {"", database};
    if (database.find('/') != std::string::npos) throw engine::EngineError::notFound("Directory", database);
    throw engine::EngineError(engine::ErrorKind::NotFound, "Unknown alias or directory: " + database);
}

}  // namespace orvanta::structure
