#include "engine/file_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvanta::engine {

std::string AsciiLower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool EqualsIgnoreAsciiCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

std::string BaseName(const std::string& fileName)
{
    auto dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

std::string Extension(const std::string& fileName)
{
    auto dot = fileName.rfind('.');
    return dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
}

std::string FileNamePart(const std::string& path)
{
    auto cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::optional<std::string> FileSource::find(const std::string& name) const
{
    std::vector<std::string> all = names();
    if (std::find(all.begin(), all.end(), name) != all.end()) return name;
    for (const auto& n : all)
        if (EqualsIgnoreAsciiCase(n, name)) return n;
    return std::nullopt;
}

std::vector<std::string> FileSource::namesWithBase(const std::string& baseName) const
{
    std::vector<std::string> out;
    const std::string want = AsciiLower(baseName);
    for (const auto& n : names())
        if (AsciiLower(BaseName(n)) == want) out.push_back(n);
    return out;
}

Bytes FileSource::readAll(const std::string& name, std::uint64_t limit) const
{
    std::uint64_t n = size(name);
    if (n > limit)
        throw EngineError::damaged("file", "size " + std::to_string(n) + " exceeds the limit of " +
                                               std::to_string(limit) + " bytes",
                                   pathOf(name));
    return read(name, 0, static_cast<std::size_t>(n));
}

// ---- DirectorySource

DirectorySource::DirectorySource(std::string dir) : dir_(std::move(dir))
{
    while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
    struct stat st{};
    if (::stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw EngineError::notFound("Directory", dir_);
}

DirectorySource::~DirectorySource() { closeAll(); }

void DirectorySource::closeAll() const
{
    for (auto& f : fds_) ::close(f.fd);
    fds_.clear();
}

void DirectorySource::ensureListing() const
{
    if (listed_) return;
    struct stat st{};
    if (::stat(dir_.c_str(), &st) == 0)
        listedMtimeNs_ = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    DIR* d = ::opendir(dir_.c_str());
    if (!d) throw EngineError::io("Reading the directory", errno, dir_);
    names_.clear();
    exact_.clear();
    folded_.clear();
    byBase_.clear();
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        names_.push_back(n);
    }
    ::closedir(d);
    std::sort(names_.begin(), names_.end());
    for (const auto& n : names_) {
        exact_.insert(n);
        folded_.emplace(AsciiLower(n), n);
        byBase_[AsciiLower(BaseName(n))].push_back(n);
    }
    listed_ = true;
}

std::vector<std::string> DirectorySource::names() const
{
    std::lock_guard lock(mutex_);
    ensureListing();
    return names_;
}

std::optional<std::string> DirectorySource::find(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    ensureListing();
    if (exact_.count(name)) return name;
    auto it = folded_.find(AsciiLower(name));
    if (it == folded_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> DirectorySource::namesWithBase(const std::string& baseName) const
{
    std::lock_guard lock(mutex_);
    ensureListing();
    auto it = byBase_.find(AsciiLower(baseName));
    return it == byBase_.end() ? std::vector<std::string>() : it->second;
}

void DirectorySource::refreshIfChanged() const
{
    std::lock_guard lock(mutex_);
    if (!listed_) return;
    struct stat st{};
    if (::stat(dir_.c_str(), &st) != 0) return;
    std::int64_t now = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (now != listedMtimeNs_) {
        listed_ = false;
        closeAll();
    }
}

void DirectorySource::refresh() const
{
    std::lock_guard lock(mutex_);
    listed_ = false;
    closeAll();
}

std::string DirectorySource::pathOf(const std::string& name) const
{
    return dir_ == "/" ? "/" + name : dir_ + "/" + name;
}

DirectorySource::OpenFile& DirectorySource::file(const std::string& name) const
{
    for (auto it = fds_.begin(); it != fds_.end(); ++it)
        if (it->name == name) {
            if (it != fds_.begin()) fds_.splice(fds_.begin(), fds_, it);
            return fds_.front();
        }
    std::string p = pathOf(name);
    int f = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0) {
        if (errno == ENOENT) throw EngineError::notFound("File", p);
        throw EngineError::io("Opening", errno, p);
    }
    struct stat st{};
    if (::fstat(f, &st) != 0) {
        int err = errno;
        ::close(f);
        throw EngineError::io("Reading", err, p);
    }
    OpenFile entry{name, f, static_cast<std::uint64_t>(st.st_size), {}};
    fds_.push_front(std::move(entry));
    while (fds_.size() > kMaxOpenFiles) {
        ::close(fds_.back().fd);
        fds_.pop_back();
    }
    return fds_.front();
}

std::uint64_t DirectorySource::size(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    return file(name).size;
}

Bytes DirectorySource::read(const std::string& name, std::uint64_t offset, std::size_t length) const
{
    std::lock_guard lock(mutex_);
    OpenFile& f = file(name);
    auto preadAll = [&](std::uint8_t* out, std::size_t n, std::uint64_t at) {
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = ::pread(f.fd, out + got, n - got, static_cast<off_t>(at + got));
            if (r < 0) {
                if (errno == EINTR) continue;
                throw EngineError::io("Reading", errno, pathOf(name));
            }
            if (r == 0) break;
            got += static_cast<std::size_t>(r);
        }
        return got;
    };
    if (offset + length <= kHeadBytes) {
        if (f.head.empty() && f.size > 0) {
            f.head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(f.size, kHeadBytes)));
            f.head.resize(preadAll(f.head.data(), f.head.size(), 0));
        }
        if (offset >= f.head.size()) return {};
        std::size_t n = std::min<std::size_t>(length, f.head.size() - static_cast<std::size_t>(offset));
        return Bytes(f.head.begin() + static_cast<std::ptrdiff_t>(offset),
                     f.head.begin() + static_cast<std::ptrdiff_t>(offset + n));
    }
    Bytes out(length);
    out.resize(preadAll(out.data(), length, offset));
    return out;
}

// ---- MemorySource

std::vector<std::string> MemorySource::names() const
{
    std::vector<std::string> out;
    for (const auto& [n, b] : files_) out.push_back(n);
    return out;
}

const Bytes& MemorySource::file(const std::string& name) const
{
    auto it = files_.find(name);
    if (it == files_.end()) throw EngineError::notFound("File", pathOf(name));
    return it->second;
}

std::uint64_t MemorySource::size(const std::string& name) const { return file(name).size(); }

Bytes MemorySource::read(const std::string& name, std::uint64_t offset, std::size_t length) const
{
    const Bytes& b = file(name);
    if (offset >= b.size()) return {};
    std::size_t n = std::min<std::uint64_t>(length, b.size() - offset);
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(offset), b.begin() + static_cast<std::ptrdiff_t>(offset + n));
}

}  // namespace orvanta::engine
