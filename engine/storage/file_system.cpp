#include "engine/storage/file_system.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "engine/base/engine_error.h"
#include "engine/storage/folder_path.h"

namespace orvanta::engine {

namespace fs = std::filesystem;

PathStatus StatusOf(const std::string& path)
{
    PathStatus s;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.directory = S_ISDIR(st.st_mode);
    s.regularFile = S_ISREG(st.st_mode);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    return s;
}

bool IsDirectory(const std::string& path) { return StatusOf(path).directory; }
bool IsRegularFile(const std::string& path) { return StatusOf(path).regularFile; }
bool PathExists(const std::string& path) { return StatusOf(path).exists; }

bool FileStamp(const std::string& path, std::int64_t& size, std::int64_t& mtimeNs)
{
    size = mtimeNs = -1;
    const PathStatus s = StatusOf(path);
    if (!s.exists) return false;
    size = static_cast<std::int64_t>(s.size);
    mtimeNs = s.mtimeNs;
    return true;
}

namespace {

// Reads `directory` entry by entry: `take(name, type)` with the listing's d_type.
template <typename Take>
void ReadDirectory(const std::string& directory, Take take)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) throw EngineError::notFound("Directory", directory);
        throw EngineError::io("Reading the directory", err, directory);
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) throw EngineError::io("Reading the directory", errno, directory);
            return;
        }
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        take(std::move(name), entry->d_type);
    }
}

}  // namespace

std::vector<std::string> ListFiles(const std::string& directory, const std::function<bool(const std::string&)>& wanted)
{
    std::vector<std::string> names;
    ReadDirectory(directory, [&](std::string name, unsigned char type) {
        if (wanted && !wanted(name)) return;
        // The listing tells a plain file from a directory on most file systems; only where it
        // cannot (DT_UNKNOWN) or for a link, which may point at a directory, is the file asked.
        if (type != DT_REG) {
            if (type != DT_UNKNOWN && type != DT_LNK) return;
            const std::string full = directory + (directory.back() == '/' ? "" : "/") + name;
            if (!IsRegularFile(full)) return;
        }
        names.push_back(std::move(name));
    });
    return names;
}

void CopyFileTo(const std::string& from, const std::string& to, const std::string& action)
{
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) throw EngineError::io(action, ec.value(), from);
}

void RemoveFilesOf(const std::string& directory, const std::function<bool(const std::string&)>& which, bool mustRemove,
                   const std::string& action)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        if (!which(entry.path().filename().string())) continue;
        CheckInFolder(entry.path().string(), directory);
        std::error_code rm;
        fs::remove(entry.path(), rm);
        if (rm && mustRemove) throw EngineError::io(action, rm.value(), entry.path().string());
    }
}

std::string SystemTemporaryFolder()
{
    std::error_code ec;
    return fs::temp_directory_path(ec).string();
}

TemporaryFolder::TemporaryFolder(const std::string& name) : path_((fs::path(SystemTemporaryFolder()) / name).string())
{
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace orvanta::engine
