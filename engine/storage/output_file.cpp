#include "engine/storage/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/base/engine_error.h"
#include "engine/storage/folder_path.h"

namespace orvanta::engine {

namespace {

constexpr std::size_t kOutputBuffer = 1u << 18;

// The temporary name of `path` in its directory: no reader takes it for a table or companion.
std::string TemporaryName(const std::string& path)
{
    static std::atomic<std::uint64_t> serial{0};
    const std::size_t slash = path.find_last_of('/');
    const std::size_t at = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, at) + "." + path.substr(at) + ".orvanta-" + std::to_string(::getpid()) + "-" +
           std::to_string(++serial) + ".tmp";
}

}  // namespace

OutputFile::OutputFile(const std::string& folder, const std::string& name)
    : path_(PathInFolder(folder, name)), temp_(TemporaryName(path_))
{
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw EngineError::io("Creating the file", errno, path_);
    buffer_.reserve(kOutputBuffer);
}

OutputFile::~OutputFile()
{
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty() && !renamed_) ::unlink(temp_.c_str());
}

void OutputFile::fail(const char* action, int err)
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw EngineError::io(action, err, path_);
}

void OutputFile::flush()
{
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t w = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done, off_t(flushed_ + done));
        if (w < 0) {
            if (errno == EINTR) continue;
            fail("Writing the file", errno);
        }
        done += std::size_t(w);
    }
    flushed_ += buffer_.size();
    buffer_.clear();
}

void OutputFile::append(const std::uint8_t* data, std::size_t n)
{
    size_ += n;
    if (fd_ < 0) return;
    while (n > 0) {
        const std::size_t take = std::min(n, kOutputBuffer - buffer_.size());
        buffer_.insert(buffer_.end(), data, data + take);
        data += take;
        n -= take;
        if (buffer_.size() == kOutputBuffer) flush();
    }
}

void OutputFile::zeros(std::size_t n)
{
    static const std::uint8_t kZeros[4096] = {};
    while (n > 0) {
        const std::size_t take = std::min(n, sizeof kZeros);
        append(kZeros, take);
        n -= take;
    }
}

void OutputFile::patch(std::uint64_t offset, const std::uint8_t* data, std::size_t n)
{
    if (fd_ < 0) return;
    // The part still in the buffer is changed there, the rest in the file.
    while (n > 0 && offset < flushed_) {
        const std::size_t take = std::size_t(std::min<std::uint64_t>(n, flushed_ - offset));
        const ssize_t w = ::pwrite(fd_, data, take, off_t(offset));
        if (w < 0) {
            if (errno == EINTR) continue;
            fail("Writing the file", errno);
        }
        data += w;
        n -= std::size_t(w);
        offset += std::uint64_t(w);
    }
    if (n > 0) std::memcpy(buffer_.data() + (offset - flushed_), data, n);
}

void OutputFile::close()
{
    if (fd_ < 0) return;
    flush();
    // No fsync: these are freshly created tables (fixtures, demo, benchmark sets of thousands of
    // tables), and the rename alone keeps a reader from seeing half a file.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw EngineError::io("Writing the file", errno, path_);
}

void OutputFile::rename()
{
    if (temp_.empty()) return;
    close();
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) throw EngineError::io("Renaming the file", errno, path_);
    renamed_ = true;
}

}  // namespace orvanta::engine
