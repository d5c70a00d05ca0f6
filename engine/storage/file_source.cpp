#include "engine/storage/file_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "engine/base/case_fold.h"
#include "engine/storage/file_io.h"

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
    const std::string key = FoldCase(name);
    for (const auto& n : all)
        if (FoldCase(n) == key) return n;
    for (const auto& n : all)
        if (EqualsIgnoreAsciiCase(n, name)) return n;
    return std::nullopt;
}

std::vector<std::string> FileSource::namesWithBase(const std::string& baseName) const
{
    std::vector<std::string> out;
    const std::string want = FoldCase(baseName);
    for (const auto& n : names())
        if (FoldCase(BaseName(n)) == want) out.push_back(n);
    if (out.empty()) {
        const std::string ascii = AsciiLower(baseName);
        for (const auto& n : names())
            if (AsciiLower(BaseName(n)) == ascii) out.push_back(n);
    }
    return out;
}

std::vector<std::string> FileSource::namesWithExtension(const std::string& extension) const
{
    std::vector<std::string> out;
    const std::string want = AsciiLower(extension);
    for (const auto& n : names())
        if (n.find('.') != std::string::npos && AsciiLower(Extension(n)) == want) out.push_back(n);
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

namespace {

std::int64_t Nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// A directory's modification time moves in clock ticks of a few milliseconds: a change made in
// the tick the listing was read leaves it unchanged. A listing read this soon after the
// directory's last change is therefore read again at the next check.
constexpr std::int64_t kRacyListingNs = 50'000'000;

}  // namespace

struct DirectorySource::Listing {
    std::string dir;
    std::mutex mutex;
    bool listed = false;
    bool racy = false;  // read too soon after the directory changed to trust its time
    std::int64_t mtimeNs = 0;
    std::vector<std::string> names;
    std::unordered_set<std::string> exact;
    std::unordered_map<std::string, std::string> folded;  // FoldCase -> first stored name
    std::unordered_map<std::string, std::string> ascii;   // AsciiLower -> first stored name
    std::unordered_map<std::string, std::vector<std::string>> byBase;       // FoldCase of the base
    std::unordered_map<std::string, std::vector<std::string>> byAsciiBase;  // AsciiLower of the base
    std::unordered_map<std::string, std::vector<std::string>> byExtension;  // AsciiLower of the extension

    // Called with `mutex` held.
    void ensure()
    {
        if (listed) return;
        struct stat st{};
        const bool statted = ::stat(dir.c_str(), &st) == 0;
        DIR* d = ::opendir(dir.c_str());
        if (!d) throw EngineError::io("Reading the directory", errno, dir);
        names.clear();
        exact.clear();
        folded.clear();
        ascii.clear();
        byBase.clear();
        byAsciiBase.clear();
        byExtension.clear();
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            names.push_back(std::move(n));
        }
        ::closedir(d);
        std::sort(names.begin(), names.end());
        exact.reserve(names.size());
        folded.reserve(names.size());
        byBase.reserve(names.size());
        for (const auto& n : names) {
            exact.insert(n);
            folded.emplace(FoldCase(n), n);
            ascii.emplace(AsciiLower(n), n);
            const std::string base = BaseName(n);
            byBase[FoldCase(base)].push_back(n);
            byAsciiBase[AsciiLower(base)].push_back(n);
            if (n.find('.') != std::string::npos) byExtension[AsciiLower(Extension(n))].push_back(n);
        }
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        mtimeNs = statted ? Nanoseconds(st.st_mtim) : 0;
        racy = !statted || Nanoseconds(now) - mtimeNs < kRacyListingNs;
        listed = true;
    }
};

DirectorySource::DirectorySource(std::string dir) : listing_(std::make_shared<Listing>())
{
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw EngineError::notFound("Directory", dir);
    listing_->dir = std::move(dir);
}

DirectorySource::DirectorySource(std::shared_ptr<Listing> listing) : listing_(std::move(listing)) {}

DirectorySource::~DirectorySource() { closeAll(); }

std::shared_ptr<const FileSource> DirectorySource::withOwnFiles() const
{
    auto own = std::shared_ptr<DirectorySource>(new DirectorySource(listing_));
    own->setFallbackCodePage(fallbackCodePage());
    return own;
}

std::size_t DirectorySource::openFileCount() const
{
    std::lock_guard lock(mutex_);
    return fds_.size();
}

void DirectorySource::closeAll() const
{
    for (auto& f : fds_) ::close(f.fd);
    fds_.clear();
}

std::string DirectorySource::directory() const { return listing_->dir; }

std::vector<std::string> DirectorySource::names() const
{
    std::lock_guard lock(listing_->mutex);
    listing_->ensure();
    return listing_->names;
}

std::optional<std::string> DirectorySource::find(const std::string& name) const
{
    Listing& l = *listing_;
    std::lock_guard lock(l.mutex);
    l.ensure();
    if (l.exact.count(name)) return name;
    if (auto it = l.folded.find(FoldCase(name)); it != l.folded.end()) return it->second;
    if (auto it = l.ascii.find(AsciiLower(name)); it != l.ascii.end()) return it->second;
    return std::nullopt;
}

std::vector<std::string> DirectorySource::namesWithBase(const std::string& baseName) const
{
    Listing& l = *listing_;
    std::lock_guard lock(l.mutex);
    l.ensure();
    if (auto it = l.byBase.find(FoldCase(baseName)); it != l.byBase.end()) return it->second;
    if (auto it = l.byAsciiBase.find(AsciiLower(baseName)); it != l.byAsciiBase.end()) return it->second;
    return {};
}

std::vector<std::string> DirectorySource::namesWithExtension(const std::string& extension) const
{
    Listing& l = *listing_;
    std::lock_guard lock(l.mutex);
    l.ensure();
    auto it = l.byExtension.find(AsciiLower(extension));
    return it == l.byExtension.end() ? std::vector<std::string>() : it->second;
}

void DirectorySource::refreshIfChanged() const
{
    Listing& l = *listing_;
    std::lock_guard lock(l.mutex);
    if (!l.listed) return;
    if (l.racy) {
        l.listed = false;
        return;
    }
    struct stat st{};
    if (::stat(l.dir.c_str(), &st) != 0 || Nanoseconds(st.st_mtim) != l.mtimeNs) l.listed = false;
}

void DirectorySource::refresh() const
{
    {
        std::lock_guard lock(listing_->mutex);
        listing_->listed = false;
    }
    std::lock_guard lock(mutex_);
    closeAll();
}

bool DirectorySource::remote() const
{
    struct statfs fs{};
    if (::statfs(directory().c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFE534D42UL:  // SMB2
    case 0xFF534D42UL:  // CIFS
    case 0x65735546UL:  // FUSE (sshfs and the like)
    case 0x5346414FUL:  // AFS
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // Ceph
    case 0x73757245UL:  // Coda
        return true;
    default:
        return false;
    }
}

std::string DirectorySource::pathOf(const std::string& name) const
{
    const std::string& dir = listing_->dir;
    return dir == "/" ? "/" + name : dir + "/" + name;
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
    OpenFile entry;
    entry.name = name;
    entry.fd = f;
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
    OpenFile& f = file(name);
    if (!f.sizeKnown) {
        struct stat st{};
        if (::fstat(f.fd, &st) != 0) throw EngineError::io("Reading", errno, pathOf(name));
        f.size = static_cast<std::uint64_t>(st.st_size);
        f.sizeKnown = true;
    }
    return f.size;
}

Bytes DirectorySource::read(const std::string& name, std::uint64_t offset, std::size_t length) const
{
    std::lock_guard lock(mutex_);
    const int fd = file(name).fd;
    Bytes out(length);
    out.resize(ReadAt(fd, out.data(), length, offset, pathOf(name)));
    return out;
}

// ---- Head cache: what one open table reads through

namespace {

class HeadCachedSource final : public FileSource {
public:
    explicit HeadCachedSource(std::shared_ptr<const FileSource> inner) : inner_(std::move(inner)) {}

    std::vector<std::string> names() const override { return inner_->names(); }
    std::optional<std::string> find(const std::string& name) const override { return inner_->find(name); }
    std::vector<std::string> namesWithBase(const std::string& baseName) const override
    {
        return inner_->namesWithBase(baseName);
    }
    std::vector<std::string> namesWithExtension(const std::string& extension) const override
    {
        return inner_->namesWithExtension(extension);
    }
    std::string pathOf(const std::string& name) const override { return inner_->pathOf(name); }
    std::string directory() const override { return inner_->directory(); }
    void refresh() const override
    {
        inner_->refresh();
        std::lock_guard lock(mutex_);
        heads_.clear();
    }
    void refreshIfChanged() const override { inner_->refreshIfChanged(); }
    bool remote() const override { return inner_->remote(); }
    std::shared_ptr<const FileSource> withOwnFiles() const override { return ForOneUse(inner_); }

    std::uint64_t size(const std::string& name) const override
    {
        {
            std::lock_guard lock(mutex_);
            const Head& h = head(name);
            if (h.bytes.size() < kHeadBytes) return h.bytes.size();
        }
        return inner_->size(name);
    }

    Bytes read(const std::string& name, std::uint64_t offset, std::size_t length) const override
    {
        if (offset + length > kHeadBytes) return inner_->read(name, offset, length);
        std::lock_guard lock(mutex_);
        const Bytes& b = head(name).bytes;
        if (offset >= b.size()) return {};
        const std::size_t n = std::min<std::size_t>(length, b.size() - static_cast<std::size_t>(offset));
        return Bytes(b.begin() + static_cast<std::ptrdiff_t>(offset), b.begin() + static_cast<std::ptrdiff_t>(offset + n));
    }

private:
    static constexpr std::size_t kHeadBytes = 4096;
    struct Head {
        Bytes bytes;
    };
    // Called with mutex_ held.
    const Head& head(const std::string& name) const
    {
        auto it = heads_.find(name);
        if (it == heads_.end()) it = heads_.emplace(name, Head{inner_->read(name, 0, kHeadBytes)}).first;
        return it->second;
    }

    std::shared_ptr<const FileSource> inner_;
    mutable std::mutex mutex_;
    mutable std::unordered_map<std::string, Head> heads_;
};

}  // namespace

std::shared_ptr<const FileSource> ForOneUse(const std::shared_ptr<const FileSource>& source)
{
    auto own = source->withOwnFiles();
    auto cached = std::make_shared<HeadCachedSource>(own ? own : source);
    cached->setFallbackCodePage(source->fallbackCodePage());
    return cached;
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
