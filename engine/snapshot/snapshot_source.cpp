#include "engine/snapshot/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "engine/base/case_fold.h"
#include "engine/storage/file_system.h"

namespace orvanta::engine {

namespace {

// ---- The table a snapshot opens

class SnapshotTableFile : public TableFile {
public:
    SnapshotTableFile(std::shared_ptr<const Snapshot> snapshot, const SnapshotTable& table, std::string path)
        : snapshot_(std::move(snapshot)), table_(table), path_(std::move(path))
    {
    }
    const TableSchema& schema() const override { return table_.schema; }
    std::uint64_t recordCount() const override { return table_.recordCount; }
    std::uint64_t rowCount() override { return 0; }
    Record readRow(std::uint64_t) override { throw EngineError::invalid(NoRecords()); }
    Bytes blobData(std::size_t, const Value&) override { throw EngineError::invalid(NoRecords()); }
    std::string fileName() const override { return table_.fileName; }
    bool holdsRecords() const override { return false; }
    std::string path() const override { return path_; }

private:
    std::string NoRecords() const { return "A structure snapshot holds no records: " + path_; }
    std::shared_ptr<const Snapshot> snapshot_;  // keeps table_ alive
    const SnapshotTable& table_;
    std::string path_;
};

struct CacheEntry {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0;
    std::shared_ptr<const Snapshot> snapshot;
};

std::int64_t MtimeNs(const struct stat& st)
{
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::shared_ptr<const Snapshot> LoadSnapshot(const std::string& path)
{
    static std::mutex mutex;
    static std::vector<CacheEntry> cache;  // most recent first

    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) {
        int err = errno;
        if (err == ENOENT || err == ENOTDIR) throw EngineError::notFound("Snapshot", path);
        throw EngineError::io("Reading the snapshot", err, path);
    }
    struct stat st{};
    if (::fstat(f.fd, &st) != 0) throw EngineError::io("Reading the snapshot", errno, path);
    if (!S_ISREG(st.st_mode)) throw EngineError::damaged("snapshot", "not a regular file", path);
    {
        std::lock_guard lock(mutex);
        for (auto it = cache.begin(); it != cache.end(); ++it)
            if (it->path == path && it->dev == st.st_dev && it->ino == st.st_ino && it->size == st.st_size &&
                it->mtimeNs == MtimeNs(st)) {
                auto found = it->snapshot;
                std::rotate(cache.begin(), it, it + 1);
                return found;
            }
    }
    if (static_cast<std::uint64_t>(st.st_size) > kSnapshotSizeLimit)
        throw EngineError::damaged("snapshot", "larger than " + std::to_string(kSnapshotSizeLimit >> 20) + " MiB", path);
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::read(f.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EngineError::io("Reading the snapshot", errno, path);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    auto snapshot = std::make_shared<const Snapshot>(ParseSnapshot(text, path));
    std::lock_guard lock(mutex);
    cache.erase(std::remove_if(cache.begin(), cache.end(), [&](const CacheEntry& e) { return e.path == path; }),
                cache.end());
    cache.insert(cache.begin(), CacheEntry{path, st.st_dev, st.st_ino, st.st_size, MtimeNs(st), snapshot});
    if (cache.size() > 4) cache.pop_back();
    return snapshot;
}

std::shared_ptr<const FileSource> SourceAt(const std::string& path)
{
    if (IsSnapshotPath(path)) return std::make_shared<SnapshotSource>(LoadSnapshot(path));
    return std::make_shared<DirectorySource>(path);
}

bool IsSnapshotTable(const TableFile& table) { return dynamic_cast<const SnapshotTableFile*>(&table) != nullptr; }

bool IsSnapshotPath(const std::string& path) { return HasSnapshotExtension(path) && IsRegularFile(path); }

bool HasSnapshotExtension(const std::string& name) { return AsciiLower(Extension(name)) == "json"; }

// ---- SnapshotSource

SnapshotSource::SnapshotSource(std::shared_ptr<const Snapshot> snapshot) : snapshot_(std::move(snapshot))
{
    const auto& tables = snapshot_->tables;
    exact_.reserve(tables.size());
    folded_.reserve(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        exact_.emplace(tables[i].fileName, i);
        folded_.emplace(FoldCase(tables[i].fileName), i);
    }
}

std::vector<std::string> SnapshotSource::names() const
{
    std::vector<std::string> out;
    out.reserve(snapshot_->tables.size());
    for (const auto& t : snapshot_->tables) out.push_back(t.fileName);
    return out;
}

std::optional<std::string> SnapshotSource::find(const std::string& name) const
{
    if (auto it = exact_.find(name); it != exact_.end()) return snapshot_->tables[it->second].fileName;
    // Letter case folds as in a directory's listing (Übersicht.DB is übersicht.db).
    if (auto it = folded_.find(FoldCase(name)); it != folded_.end()) return snapshot_->tables[it->second].fileName;
    return std::nullopt;
}

std::vector<std::string> SnapshotSource::namesWithBase(const std::string& baseName) const
{
    std::vector<std::string> out;
    const std::string want = FoldCase(baseName);
    for (const auto& t : snapshot_->tables)
        if (FoldCase(BaseName(t.fileName)) == want) out.push_back(t.fileName);
    return out;
}

std::uint64_t SnapshotSource::size(const std::string&) const { return 0; }

Bytes SnapshotSource::read(const std::string& name, std::uint64_t, std::size_t) const
{
    throw EngineError::invalid("A structure snapshot holds no files: " + pathOf(name));
}

std::string SnapshotSource::pathOf(const std::string& name) const { return snapshot_->path + ":" + name; }

std::unique_ptr<TableFile> SnapshotSource::openTable(const std::string& storedName) const
{
    auto it = exact_.find(storedName);
    if (it == exact_.end()) throw EngineError::tableNotFound(pathOf(storedName));
    const SnapshotTable& t = snapshot_->tables[it->second];
    if (t.failed) throw EngineError(t.errorKind, t.errorMessage);
    return std::make_unique<SnapshotTableFile>(snapshot_, t, pathOf(t.fileName));
}

}  // namespace orvanta::engine
