#include "engine/storage/files_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/storage/file_source.h"

namespace orvanta::engine {

namespace {
constexpr std::size_t kHeadBytes = 128;  // past every header's counters (Paradox 0x00-0x7F, dBASE 0x00-0x1F)
}

FilesStamp StampFiles(const std::string& directory, const std::vector<std::string>& names)
{
    FilesStamp stamp;
    for (std::size_t i = 0; i < names.size(); ++i) {
        FilesStamp::File f;
        f.name = names[i];
        const std::string path = directory + "/" + names[i];
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st{};
            if (::fstat(fd, &st) == 0) {
                f.dev = st.st_dev;
                f.ino = st.st_ino;
                f.size = static_cast<std::uint64_t>(st.st_size);
                f.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            }
            if (i == 0) {
                stamp.head.resize(kHeadBytes);
                const ssize_t n = ::pread(fd, stamp.head.data(), stamp.head.size(), 0);
                stamp.head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            }
            ::close(fd);  // this process holds no lock on these files here
        }
        stamp.files.push_back(std::move(f));
    }
    return stamp;
}

FilesStamp StampTableFiles(const FileSource& source, const std::string& storedName)
{
    const std::string directory = source.directory();
    if (directory.empty()) return {};
    // Companions in name order: two stamps compare alike whatever order the listing gave them in.
    std::vector<std::string> companions;
    for (auto& n : source.namesWithBase(BaseName(storedName)))
        if (n != storedName) companions.push_back(std::move(n));
    std::sort(companions.begin(), companions.end());
    std::vector<std::string> names{storedName};
    names.insert(names.end(), companions.begin(), companions.end());
    return StampFiles(directory, names);
}

}  // namespace orvanta::engine
