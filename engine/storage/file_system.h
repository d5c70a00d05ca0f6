#pragma once
// What the file system says about paths, and the few things done to whole files and folders that
// are no table's business: listings, copies, removals, the system's temporary folder. The rest
// of the program asks here rather than the system, so that one place knows the platform.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvanta::engine {

// A path as stat() sees it, links followed; `exists` false (and the rest zero) when it cannot be
// looked at.
struct PathStatus {
    bool exists = false;
    bool directory = false;
    bool regularFile = false;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::uint64_t device = 0, inode = 0;
};
PathStatus StatusOf(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
bool PathExists(const std::string& path);

// Size and modification time (ns) of `path`; false (both -1) when it does not exist.
bool FileStamp(const std::string& path, std::int64_t& size, std::int64_t& mtimeNs);

// The names of the plain files in `directory` (a link counts as what it points at) that `wanted`
// takes (all when it is empty), as stored, unsorted. Only a name that is wanted and whose kind
// the listing does not tell is looked at on its own. Throws NotFound "Directory does not exist"
// for a path that is no directory, Io when it cannot be read.
std::vector<std::string> ListFiles(const std::string& directory,
                                   const std::function<bool(const std::string& name)>& wanted = {});

// Copies the file `from` to `to`, replacing a file there. Throws Io "<action> failed (<reason>):
// <from>".
void CopyFileTo(const std::string& from, const std::string& to, const std::string& action);

// Removes each file of `directory` whose name `which` takes, after checking that it lies there
// (folder_path.h). With `mustRemove`, a file that cannot be removed throws Io "<action> failed";
// without, it is left and the rest still go. A directory that cannot be listed is let be.
void RemoveFilesOf(const std::string& directory, const std::function<bool(const std::string& name)>& which,
                   bool mustRemove, const std::string& action);

// The system's folder for temporary files ($TMPDIR, else /tmp); empty when there is none.
std::string SystemTemporaryFolder();

// A folder of the system's temporary folder named `name` (nothing is created), removed with all
// it holds when this goes.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& name);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace orvanta::engine
