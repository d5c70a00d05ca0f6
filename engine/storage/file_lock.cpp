#include "engine/storage/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/base/engine_error.h"
#include "engine/storage/in_use.h"

namespace orvanta::engine {

bool TryLockFile(int fd)
{
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINVAL) return false;
    fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
#endif
    return ::fcntl(fd, F_SETLK, &fl) == 0;
}

namespace {

// The lock that would keep a whole-file write lock through `fd` from being taken; false when none.
bool ConflictingLock(int fd, struct flock& fl)
{
    fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    int r = -1;
#ifdef F_OFD_GETLK
    // Sees locks of this process's other descriptors too (a process lock test would not).
    r = ::fcntl(fd, F_OFD_GETLK, &fl);
    if (r != 0 && errno == EINVAL) {
        fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        r = ::fcntl(fd, F_GETLK, &fl);
    }
#else
    r = ::fcntl(fd, F_GETLK, &fl);
#endif
    return r == 0 && fl.l_type != F_UNLCK;
}

}  // namespace

bool FileLockedByOther(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl{};
    const bool held = ConflictingLock(fd, fl);
    ::close(fd);
    return held;
}

bool LockedByAnotherProgram(int fd)
{
    struct flock fl{};
    if (!ConflictingLock(fd, fl)) return false;
    const bool wholeFile = fl.l_start == 0 && fl.l_len == 0;
    return !wholeFile || fl.l_pid > 0;
}

bool LockedByAnotherProgram(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool foreign = LockedByAnotherProgram(fd);
    ::close(fd);
    return foreign;
}

TableFileLock::TableFileLock(const std::string& path, bool take) : path_(path)
{
    if (take) RefuseWriteWhileInUse(path);
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw EngineError::readOnly(std::strerror(errno), path);
    if (!take) return;
    if (!TryLockFile(fd_)) {
        ::close(fd_);
        throw EngineError::locked("another program is using it", path);
    }
}

TableFileLock::~TableFileLock()
{
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace orvanta::engine
