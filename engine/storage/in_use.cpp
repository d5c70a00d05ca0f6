#include "engine/storage/in_use.h"

#include <dirent.h>

#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"

namespace orvanta::engine {
namespace {

// A file name without its directory, and the directory ("/" for a file at the root).
void SplitPath(const std::string& path, std::string& directory, std::string& name)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        directory = ".";
        name = path;
        return;
    }
    directory = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
}

// The refusal for a table the Paradox engine's lock files show in use; ErrorKind::Locked, as for
// any other program holding a table.
EngineError InUseByParadox(const std::string& tableName, const std::string& lockFile, const std::string& directory)
{
    return EngineError(ErrorKind::Locked,
                       tableName + " is in use by a program of the Paradox engine (lock file " + lockFile + " in " +
                           directory +
                           "). Close the programs that use this database and try again; if none is running, the lock "
                           "files were left by a crash and can be deleted.");
}

}  // namespace

std::optional<std::string> ParadoxLockFileOf(const std::string& directory, const std::string& tableName)
{
    if (AsciiLower(Extension(tableName)) != "db") return std::nullopt;
    // Read the directory afresh: a program may have started since any cached listing was made.
    DIR* d = ::opendir(directory.c_str());
    if (!d) return std::nullopt;  // the write itself then fails, naming the directory
    const std::string wanted[] = {"PDOXUSRS.LCK", "PARADOX.LCK", BaseName(tableName) + ".LCK"};
    std::optional<std::string> found[3];
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        for (std::size_t i = 0; i < 3; ++i)
            if (!found[i] && EqualsIgnoreAsciiCase(name, wanted[i])) found[i] = name;
    }
    ::closedir(d);
    for (const auto& f : found)
        if (f) return f;
    return std::nullopt;
}

std::string InUseRefusal(const std::string& tablePath)
{
    std::string directory, name;
    SplitPath(tablePath, directory, name);
    if (auto lock = ParadoxLockFileOf(directory, name)) return InUseByParadox(name, *lock, directory).what();
    return {};
}

void RefuseWriteWhileInUse(const std::string& tablePath)
{
    std::string directory, name;
    SplitPath(tablePath, directory, name);
    if (auto lock = ParadoxLockFileOf(directory, name)) throw InUseByParadox(name, *lock, directory);
}

}  // namespace orvanta::engine
