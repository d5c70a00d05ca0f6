#include "engine/storage/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>

#include "engine/base/engine_error.h"
#include "engine/storage/folder_path.h"
#include "engine/storage/output_file.h"

namespace orvanta::engine {

std::size_t ReadAt(int fd, std::uint8_t* out, std::size_t n, std::uint64_t at, const std::string& path)
{
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(at + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw EngineError::io("Reading", errno, path);
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

void ReadExactlyAt(int fd, std::uint8_t* out, std::size_t n, std::uint64_t at, const std::string& path)
{
    if (ReadAt(fd, out, n, at, path) != n) throw EngineError::io("Reading", EIO, path);
}

namespace {

// Writes all `n` bytes at `at`; 0, or the errno of the call that failed.
int WriteAllAt(int fd, const std::uint8_t* data, std::size_t n, std::uint64_t at)
{
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::pwrite(fd, data + done, n - done, static_cast<off_t>(at + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : EIO;
        done += static_cast<std::size_t>(w);
    }
    return 0;
}

enum class Stage { Done, Write, Flush, Rename };
struct Outcome {
    Stage stage = Stage::Done;
    int err = 0;
};

// Writes `text` into a new file `temp` (with `mode` when given, else 0644 less the umask),
// flushes it and renames it over `path`, so that the file appears whole or not at all. A
// failure before the rename removes `temp`; after a failed rename it is left to the caller.
Outcome WriteAndRename(const std::string& temp, const std::string& path, const std::string& text,
                       std::optional<unsigned> mode)
{
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return {Stage::Write, errno};
    Outcome o;
    if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0)
        o = {Stage::Write, errno};
    else if (int err = WriteAllAt(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0))
        o = {Stage::Write, err};
    else if (::fsync(fd) != 0)
        o = {Stage::Flush, errno};
    ::close(fd);
    if (o.stage != Stage::Done) {
        ::unlink(temp.c_str());
        return o;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) return {Stage::Rename, errno};
    return o;
}

}  // namespace

void WriteAt(int fd, const std::uint8_t* data, std::size_t n, std::uint64_t at, const std::string& path)
{
    if (int err = WriteAllAt(fd, data, n, at)) throw EngineError::io("Writing", err, path);
}

void FlushData(int fd, const std::string& path)
{
    if (::fdatasync(fd) != 0 && errno != EINVAL) throw EngineError::io("Flushing", errno, path);
}

void FlushPath(const std::string& path, bool directory)
{
    int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) throw EngineError::io("Opening", errno, path);
    int r = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (r != 0 && err != EINVAL) throw EngineError::io("Flushing", err, path);
}

Bytes ReadFileBytes(const std::string& path, std::uint64_t offset, std::size_t n)
{
    Bytes out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    out.resize(n);
    try {
        out.resize(ReadAt(fd, out.data(), n, offset, path));
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return out;
}

Bytes ReadFileTail(const std::string& path, std::uint64_t offset)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= offset) return {};
    return ReadFileBytes(path, offset, static_cast<std::size_t>(static_cast<std::uint64_t>(st.st_size) - offset));
}

void WriteFileBytes(const std::string& path, std::uint64_t offset, const Bytes& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw EngineError::io("Writing", errno, path);
    try {
        WriteAt(fd, bytes.data(), bytes.size(), offset, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

void WriteWholeFile(const std::string& folder, const std::string& name, const Bytes& bytes)
{
    OutputFile out(folder, name);
    out.append(bytes);
    out.rename();
}

void ReplaceSmallFile(const std::string& folder, const std::string& name, const std::string& text)
{
    const std::string path = PathInFolder(folder, name), tmp = PathInFolder(folder, name + ".tmp");
    const Outcome o = WriteAndRename(tmp, path, text, std::nullopt);
    if (o.stage == Stage::Rename) throw EngineError::io("Writing", o.err, path);
    if (o.stage != Stage::Done) throw EngineError::io(o.stage == Stage::Flush ? "Flushing" : "Writing", o.err, tmp);
    FlushPath(folder.empty() ? "." : folder, true);
}

void WriteFileAtomically(const std::string& text, const std::string& path, const std::string& action,
                         std::optional<unsigned> mode)
{
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string temp = path + ".tmp-" + std::to_string(::getpid());
    const Outcome o = WriteAndRename(temp, path, text, mode);
    if (o.stage == Stage::Rename) ::unlink(temp.c_str());
    if (o.stage != Stage::Done) throw EngineError::io(action, o.err, path);
    // The rename itself must reach the disk before the file counts as written; a directory that
    // cannot be flushed is let be.
    try {
        FlushPath(dir, true);
    } catch (const EngineError&) {
    }
}

std::string WriteRefusal(const std::string& path, const std::string& what)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return what + " has no write permission";
    if (::access(path.c_str(), W_OK) != 0) {
        if (errno == EROFS) return what + " is on a read-only medium";
        return what + " may not be written by this user";
    }
    return {};
}

void MakeDirectories(const std::string& path, const std::string& action)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) throw EngineError::io(action, ec.value(), path);
}

std::string ReadSmallFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace orvanta::engine
