#pragma once
// Locks on table files: the exclusive lock every change takes on a table file, and whether
// another holds one.
#include <string>

namespace orvanta::engine {

// The exclusive lock every change takes on a table file: owned by the open file description
// (fcntl F_OFD_SETLK) where the system has such locks, else by the process. Another descriptor of
// the file, in this process or another, cannot take it too, and closing an unrelated descriptor
// of the file does not drop it. Released when `fd` (and its duplicates) are closed.
bool TryLockFile(int fd);
// Whether a descriptor other than the caller's own holds a lock on the file at `path` (false
// when the file cannot be opened).
bool FileLockedByOther(const std::string& path);
// Whether the lock that keeps the caller's descriptor `fd` from locking its file belongs to
// another program rather than to a change of this engine: a lock on part of the file (a record or
// table lock of a Paradox, dBASE, Clipper or FoxPro program, as a file server passes them on) or
// a lock owned by a process. A change of this engine locks the whole file through its open file
// description, and ends within moments; another program's lock may stay for as long as its user
// keeps a record open, so a writer refuses at once instead of waiting for it.
bool LockedByAnotherProgram(int fd);
bool LockedByAnotherProgram(const std::string& path);  // false when the file cannot be opened

// An exclusive POSIX lock on a table file against other writers, held while the object lives.
// Throws ReadOnly when the file cannot be opened for writing, Locked when another program holds it
// or uses it by the Paradox engine's lock files (in_use.h).
// `take`: false when the caller's change already holds the table's lock (only the descriptor).
class TableFileLock {
public:
    explicit TableFileLock(const std::string& path, bool take = true);
    TableFileLock(const TableFileLock&) = delete;
    TableFileLock& operator=(const TableFileLock&) = delete;
    ~TableFileLock();
    // Reads and writes of the locked file go through this descriptor: closing any other
    // descriptor of the file would release the lock.
    int fd() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace orvanta::engine
