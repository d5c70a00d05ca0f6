// The page layer and its rollback journal (see pager.h).
//
// Journal layout (all numbers little-endian):
//   "ORVANTA PAGER JOURNAL 1\n"                      24 bytes
//   u32 fileCount, then per file: u16 nameLength, name, u64 originalSize
//   u32 recordCount, then per record: u32 fileIndex, u64 offset, u32 length, the original bytes
//   u32 CRC-32 of everything before it, "DONE"
// A journal is played back only when it parses to its last byte and its checksum matches; any
// other journal was cut short while it was being written, before any table byte was touched.
#include "engine/storage/pager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/base/case_fold.h"
#include "engine/base/crc32.h"
#include "engine/base/engine_error.h"
#include "engine/storage/file_io.h"
#include "engine/storage/file_lock.h"
#include "engine/storage/in_use.h"
#include "engine/storage/file_source.h"
#include "engine/storage/folder_path.h"

namespace orvanta::engine {
namespace {

constexpr char kMagic[] = "ORVANTA PAGER JOURNAL 1\n";
constexpr std::size_t kMagicLength = sizeof kMagic - 1;
constexpr char kTrailer[] = "DONE";
constexpr std::size_t kMaxPageSize = 1u << 20;
constexpr std::size_t kMaxFiles = 4096;

void (*g_stepHook)(int) = nullptr;
void Step(int step)
{
    if (g_stepHook) g_stepHook(step);
}

bool SameFile(int fd, const std::string& path)
{
    struct stat a{}, b{};
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string JoinPath(const std::string& dir, const std::string& name)
{
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool IsJournalName(const std::string& name)
{
    return name.size() > 4 && AsciiLower(name.substr(name.size() - 4)) == ".ojr";
}

bool SafeName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Buffered sequential reading through a callback, with a running checksum.
class JournalReader {
public:
    JournalReader(const JournalSource& source, std::uint64_t size) : source_(source), size_(size) {}
    bool take(std::uint8_t* out, std::size_t n)
    {
        if (n > size_ - pos_) return false;
        if (!source_(pos_, out, n)) return false;
        crc_ = Crc32Update(crc_, out, n);
        pos_ += n;
        return true;
    }
    bool skip(std::uint64_t n)
    {
        if (n > size_ - pos_) return false;
        std::uint8_t buf[4096];
        while (n > 0) {
            std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof buf));
            if (!take(buf, step)) return false;
            n -= step;
        }
        return true;
    }
    bool u16(std::uint16_t& v)
    {
        std::uint8_t b[2];
        if (!take(b, 2)) return false;
        v = GetU16le(b);
        return true;
    }
    bool u32(std::uint32_t& v)
    {
        std::uint8_t b[4];
        if (!take(b, 4)) return false;
        v = GetU32le(b);
        return true;
    }
    bool u64(std::uint64_t& v)
    {
        std::uint32_t lo = 0, hi = 0;
        if (!u32(lo) || !u32(hi)) return false;
        v = lo | (std::uint64_t(hi) << 32);
        return true;
    }
    std::uint64_t pos() const { return pos_; }
    std::uint64_t size() const { return size_; }
    std::uint32_t crc() const { return crc_; }

private:
    const JournalSource& source_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    std::uint32_t crc_ = 0;
};

void PutU64le(Bytes& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void AppendU32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void AppendU16(Bytes& out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

// Plays back one journal whose lock this process holds. Returns whether it was complete.
bool PlayBack(const std::string& directory, const std::string& journalPath, int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0) throw EngineError::io("Reading", errno, journalPath);
    JournalSource source = [&](std::uint64_t offset, std::uint8_t* out, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            ssize_t r = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            done += static_cast<std::size_t>(r);
        }
        return true;
    };
    std::optional<JournalPlan> plan = ScanJournal(source, static_cast<std::uint64_t>(st.st_size));
    if (plan) {
        for (const auto& f : plan->files) NoteRecovery(directory, f.name, RecoveryKind::RolledBack);
        std::vector<int> fds(plan->files.size(), -1);
        std::vector<std::string> paths(plan->files.size());
        auto closeAll = [&] {
            for (int f : fds)
                if (f >= 0) ::close(f);
        };
        try {
            for (std::size_t i = 0; i < plan->files.size(); ++i) {
                paths[i] = JoinPath(directory, plan->files[i].name);
                fds[i] = ::open(paths[i].c_str(), O_RDWR | O_CLOEXEC);
                if (fds[i] < 0 && errno != ENOENT) throw EngineError::io("Opening", errno, paths[i]);
            }
            Bytes buf;
            for (const auto& r : plan->records) {
                if (fds[r.file] < 0) continue;
                buf.resize(r.length);
                if (!source(r.journalOffset, buf.data(), r.length)) throw EngineError::io("Reading", EIO, journalPath);
                WriteAt(fds[r.file], buf.data(), buf.size(), r.offset, paths[r.file]);
            }
            for (std::size_t i = 0; i < plan->files.size(); ++i) {
                if (fds[i] < 0) continue;
                struct stat fst{};
                if (::fstat(fds[i], &fst) == 0 && static_cast<std::uint64_t>(fst.st_size) != plan->files[i].size &&
                    ::ftruncate(fds[i], static_cast<off_t>(plan->files[i].size)) != 0)
                    throw EngineError::io("Truncating", errno, paths[i]);
                FlushData(fds[i], paths[i]);
            }
        } catch (...) {
            closeAll();
            throw;
        }
        closeAll();
    }
    if (::unlink(journalPath.c_str()) != 0 && errno != ENOENT) throw EngineError::io("Removing", errno, journalPath);
    FlushPath(directory, true);
    return plan.has_value();
}

}  // namespace

std::optional<JournalPlan> ScanJournal(const JournalSource& source, std::uint64_t size)
{
    JournalReader in(source, size);
    std::uint8_t magic[kMagicLength];
    if (!in.take(magic, kMagicLength) || std::memcmp(magic, kMagic, kMagicLength) != 0) return std::nullopt;
    JournalPlan plan;
    std::uint32_t fileCount = 0;
    if (!in.u32(fileCount) || fileCount == 0 || fileCount > kMaxFiles) return std::nullopt;
    for (std::uint32_t i = 0; i < fileCount; ++i) {
        std::uint16_t length = 0;
        if (!in.u16(length) || length == 0 || length > 255) return std::nullopt;
        std::string name(length, '\0');
        if (!in.take(reinterpret_cast<std::uint8_t*>(name.data()), length) || !SafeName(name)) return std::nullopt;
        JournalPlan::File f;
        f.name = std::move(name);
        if (!in.u64(f.size)) return std::nullopt;
        plan.files.push_back(std::move(f));
    }
    std::uint32_t recordCount = 0;
    if (!in.u32(recordCount)) return std::nullopt;
    // Every record takes at least its 16-byte head: a count the file cannot hold is not ours.
    if (recordCount > (in.size() - in.pos()) / 16) return std::nullopt;
    plan.records.reserve(recordCount);
    for (std::uint32_t i = 0; i < recordCount; ++i) {
        JournalPlan::Record r;
        if (!in.u32(r.file) || r.file >= plan.files.size() || !in.u64(r.offset) || !in.u32(r.length)) return std::nullopt;
        if (r.length == 0 || r.length > kMaxPageSize) return std::nullopt;
        // Only bytes the file had before the change are journaled.
        if (r.offset > plan.files[r.file].size || r.length > plan.files[r.file].size - r.offset) return std::nullopt;
        r.journalOffset = in.pos();
        if (!in.skip(r.length)) return std::nullopt;
        plan.records.push_back(r);
    }
    const std::uint32_t crc = in.crc();
    std::uint32_t stored = 0;
    std::uint8_t trailer[4];
    if (!in.u32(stored) || stored != crc || !in.take(trailer, 4) || std::memcmp(trailer, kTrailer, 4) != 0)
        return std::nullopt;
    if (in.pos() != in.size()) return std::nullopt;
    return plan;
}

struct Pager::Impl {
    struct File {
        std::string name;
        std::string path;
        int fd = -1;
        std::size_t pageSize = 512;
        std::uint64_t originalSize = 0;
        std::uint64_t size = 0;
        std::map<std::uint64_t, Bytes> dirty;  // page number -> the page as this change has it
    };
    std::string directory;
    std::vector<File> files;
    bool spent = false;
    // The savepoint: each file's size at the mark, and the pages written since as they were.
    struct Saved {
        std::size_t file;
        std::uint64_t page;
        std::optional<Bytes> bytes;  // nullopt: the page was not written before the mark
    };
    bool marked = false;
    std::vector<std::uint64_t> markSizes;
    std::vector<Saved> saved;
    std::set<std::pair<std::size_t, std::uint64_t>> savedPages;

    File& file(const std::string& name)
    {
        for (auto& f : files)
            if (f.name == name) return f;
        throw EngineError::invalid("File " + name + " is not part of this change");
    }
    const File& file(const std::string& name) const { return const_cast<Impl*>(this)->file(name); }

    // The page as the change sees it (zeros past the end of the file).
    Bytes loadPage(File& f, std::uint64_t page)
    {
        if (auto it = f.dirty.find(page); it != f.dirty.end()) return it->second;
        Bytes b(f.pageSize, 0);
        const std::uint64_t start = page * f.pageSize;
        if (start < f.originalSize) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(f.pageSize, f.originalSize - start));
            ReadExactlyAt(f.fd, b.data(), n, start, f.path);
        }
        return b;
    }

    void closeAll()
    {
        for (auto& f : files)
            if (f.fd >= 0) {
                ::close(f.fd);
                f.fd = -1;
            }
    }
};

Pager::Pager(std::string directory) : impl_(std::make_unique<Impl>())
{
    impl_->directory = std::move(directory);
}

Pager::~Pager()
{
    if (impl_) impl_->closeAll();
}

void Pager::attach(const std::string& storedName, std::size_t pageSize, bool lockIt)
{
    if (impl_->spent) throw EngineError::invalid("This change is already committed");
    if (attached(storedName)) return;
    if (!SafeName(storedName) || storedName.size() > 255) throw EngineError::invalid("Bad file name: " + storedName);
    if (pageSize == 0 || pageSize > kMaxPageSize) throw EngineError::invalid("Bad page size for " + storedName);
    Impl::File f;
    f.name = storedName;
    f.path = JoinPath(impl_->directory, storedName);
    f.pageSize = pageSize;
    if (lockIt) RefuseWriteWhileInUse(f.path);
    f.fd = ::open(f.path.c_str(), O_RDWR | O_CLOEXEC);
    if (f.fd < 0) {
        int err = errno;
        if (err == ENOENT) throw EngineError::notFound("File", f.path);
        if (err == EACCES || err == EROFS || err == EPERM) throw EngineError::readOnly(std::strerror(err), f.path);
        throw EngineError::io("Opening", err, f.path);
    }
    // Every file the change writes is locked whole until the change is over (the journal
    // removed): a program that locks records or tables through the same file server then waits
    // for it, as the change waits for none of theirs (it refuses instead).
    if (!TryLockFile(f.fd)) {
        const bool foreign = LockedByAnotherProgram(f.fd);
        ::close(f.fd);
        throw EngineError::locked(foreign ? "another program is using it" : "another change holds a lock on it", f.path);
    }
    struct stat st{};
    if (::fstat(f.fd, &st) != 0) {
        int err = errno;
        ::close(f.fd);
        throw EngineError::io("Reading", err, f.path);
    }
    // A file nobody may write is not written, whoever runs the change (see WriteRefusal).
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        ::close(f.fd);
        throw EngineError::readOnly(storedName + " has no write permission", f.path);
    }
    f.originalSize = f.size = static_cast<std::uint64_t>(st.st_size);
    impl_->files.push_back(std::move(f));
}

bool Pager::attached(const std::string& storedName) const
{
    for (const auto& f : impl_->files)
        if (f.name == storedName) return true;
    return false;
}

std::string Pager::pathOf(const std::string& storedName) const { return JoinPath(impl_->directory, storedName); }

std::uint64_t Pager::size(const std::string& storedName) const { return impl_->file(storedName).size; }

Bytes Pager::read(const std::string& storedName, std::uint64_t offset, std::size_t length)
{
    Impl::File& f = impl_->file(storedName);
    if (offset >= f.size) return {};
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, f.size - offset));
    Bytes out(length);
    std::size_t done = 0;
    while (done < length) {
        const std::uint64_t at = offset + done;
        const std::uint64_t page = at / f.pageSize;
        const std::size_t inPage = static_cast<std::size_t>(at % f.pageSize);
        const std::size_t n = std::min(length - done, f.pageSize - inPage);
        if (auto it = f.dirty.find(page); it != f.dirty.end()) {
            std::memcpy(out.data() + done, it->second.data() + inPage, n);
        } else {
            // A clean run: read it straight from the file, as far as the next dirty page.
            std::size_t run = n;
            while (done + run < length) {
                const std::uint64_t nextPage = (offset + done + run) / f.pageSize;
                if (f.dirty.count(nextPage)) break;
                run += std::min(length - done - run, f.pageSize);
            }
            std::memset(out.data() + done, 0, run);
            if (at < f.originalSize) {
                std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(run, f.originalSize - at));
                ReadExactlyAt(f.fd, out.data() + done, have, at, f.path);
            }
            done += run;
            continue;
        }
        done += n;
    }
    return out;
}

void Pager::write(const std::string& storedName, std::uint64_t offset, ByteSpan bytes)
{
    if (impl_->spent) throw EngineError::invalid("This change is already committed");
    Impl::File& f = impl_->file(storedName);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::uint64_t at = offset + done;
        const std::uint64_t page = at / f.pageSize;
        const std::size_t inPage = static_cast<std::size_t>(at % f.pageSize);
        const std::size_t n = std::min(bytes.size() - done, f.pageSize - inPage);
        auto it = f.dirty.find(page);
        if (impl_->marked) {
            const std::size_t index = static_cast<std::size_t>(&f - impl_->files.data());
            if (impl_->savedPages.insert({index, page}).second)
                impl_->saved.push_back({index, page, it == f.dirty.end() ? std::nullopt : std::optional<Bytes>(it->second)});
        }
        if (it == f.dirty.end()) it = f.dirty.emplace(page, impl_->loadPage(f, page)).first;
        std::memcpy(it->second.data() + inPage, bytes.data() + done, n);
        done += n;
    }
    f.size = std::max<std::uint64_t>(f.size, offset + bytes.size());
}

void Pager::savepoint()
{
    Impl& d = *impl_;
    d.marked = true;
    d.saved.clear();
    d.savedPages.clear();
    d.markSizes.clear();
    for (const auto& f : d.files) d.markSizes.push_back(f.size);
}

void Pager::rollBack()
{
    Impl& d = *impl_;
    if (!d.marked) return;
    for (auto& s : d.saved) {
        Impl::File& f = d.files[s.file];
        if (s.bytes) f.dirty[s.page] = std::move(*s.bytes);
        else f.dirty.erase(s.page);
    }
    for (std::size_t i = 0; i < d.files.size(); ++i)
        d.files[i].size = i < d.markSizes.size() ? d.markSizes[i] : d.files[i].originalSize;
    release();
}

void Pager::release()
{
    Impl& d = *impl_;
    d.marked = false;
    d.saved.clear();
    d.savedPages.clear();
    d.markSizes.clear();
}

void Pager::commit()
{
    if (impl_->spent) throw EngineError::invalid("This change is already committed");
    impl_->spent = true;
    Impl& d = *impl_;
    bool anything = false;
    for (const auto& f : d.files) anything = anything || !f.dirty.empty() || f.size != f.originalSize;
    if (!anything || d.files.empty()) {
        d.closeAll();
        return;
    }

    // 1. The journal: every file's size, and the original bytes of every page about to change.
    Bytes journal(kMagic, kMagic + kMagicLength);
    AppendU32(journal, static_cast<std::uint32_t>(d.files.size()));
    for (const auto& f : d.files) {
        AppendU16(journal, static_cast<std::uint16_t>(f.name.size()));
        journal.insert(journal.end(), f.name.begin(), f.name.end());
        PutU64le(journal, f.originalSize);
    }
    std::uint32_t records = 0;
    const std::size_t countAt = journal.size();
    AppendU32(journal, 0);
    for (std::size_t i = 0; i < d.files.size(); ++i) {
        const auto& f = d.files[i];
        for (const auto& [page, bytes] : f.dirty) {
            const std::uint64_t start = page * f.pageSize;
            if (start >= f.originalSize) continue;  // new space: the size in the journal undoes it
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(f.pageSize, f.originalSize - start));
            AppendU32(journal, static_cast<std::uint32_t>(i));
            PutU64le(journal, start);
            AppendU32(journal, static_cast<std::uint32_t>(n));
            const std::size_t at = journal.size();
            journal.resize(at + n);
            ReadExactlyAt(f.fd, journal.data() + at, n, start, f.path);
            ++records;
        }
    }
    PutU32le(journal.data() + countAt, records);
    AppendU32(journal, Crc32Update(0, journal.data(), journal.size()));
    journal.insert(journal.end(), kTrailer, kTrailer + 4);

    const std::string journalPath = PathInFolder(d.directory, BaseName(d.files.front().name) + ".ojr");
    struct stat tableStat{};
    mode_t mode = 0644;
    if (::fstat(d.files.front().fd, &tableStat) == 0) mode = tableStat.st_mode & 0666;
    int jfd = -1;
    for (int attempt = 0; jfd < 0; ++attempt) {
        if (attempt > 200) {
            d.closeAll();
            throw EngineError::locked("another change is finishing", journalPath);
        }
        jfd = ::open(journalPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (jfd < 0 && errno == EEXIST) {
            // A journal left by a change that died: play it back first, unless its change is alive.
            RecoverJournals(d.directory);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (jfd < 0) {
            int err = errno;
            d.closeAll();
            throw EngineError::io("Creating the journal", err, journalPath);
        }
        // Recovery in another process may have opened the new, still empty file and removed it.
        if (!TryLockFile(jfd) || !SameFile(jfd, journalPath)) {
            ::close(jfd);
            jfd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The umask narrowed the mode: give the journal the table's, so others who may write the
    // table may also recover it.
    (void)::fchmod(jfd, mode);

    auto dropJournal = [&] {
        ::unlink(journalPath.c_str());
        ::close(jfd);
        FlushPath(d.directory, true);
    };
    try {
        WriteAt(jfd, journal.data(), journal.size(), 0, journalPath);
        if (::fsync(jfd) != 0) throw EngineError::io("Flushing", errno, journalPath);
        FlushPath(d.directory, true);
    } catch (...) {
        try {
            dropJournal();
        } catch (...) {
        }
        d.closeAll();
        throw;
    }
    journal = Bytes();
    Step(1);

    // 2. The pages, in place; then the files are flushed and the journal removed.
    try {
        for (auto& f : d.files) {
            for (const auto& [page, bytes] : f.dirty) {
                const std::uint64_t start = page * f.pageSize;
                if (start >= f.size) continue;
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(f.pageSize, f.size - start));
                WriteAt(f.fd, bytes.data(), n, start, f.path);
            }
            if (&f == &d.files.front()) Step(2);
            if (f.size > f.originalSize) {
                struct stat fst{};
                if (::fstat(f.fd, &fst) == 0 && static_cast<std::uint64_t>(fst.st_size) < f.size &&
                    ::ftruncate(f.fd, static_cast<off_t>(f.size)) != 0)
                    throw EngineError::io("Growing", errno, f.path);
            }
            if (!f.dirty.empty() || f.size != f.originalSize) FlushData(f.fd, f.path);
        }
        Step(3);
    } catch (...) {
        // Put the old bytes back now; if even that fails, the journal stays for the next open.
        try {
            PlayBack(d.directory, journalPath, jfd);
        } catch (...) {
        }
        ::close(jfd);
        d.closeAll();
        throw;
    }
    try {
        dropJournal();
    } catch (...) {
        d.closeAll();
        throw;
    }
    d.closeAll();
}

void SetPagerStepHookForTests(void (*hook)(int step)) { g_stepHook = hook; }

namespace {

struct RecoveryLog {
    std::mutex lock;
    std::map<std::string, RecoveryKind> tables;  // directory, NUL, folded base name
};
RecoveryLog& Recoveries()
{
    static RecoveryLog log;
    return log;
}
std::string RecoveryKey(const std::string& directory, const std::string& fileName)
{
    std::string dir = directory;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + '\0' + FoldCase(BaseName(fileName));
}

}  // namespace

void NoteRecovery(const std::string& directory, const std::string& storedName, RecoveryKind kind)
{
    RecoveryLog& log = Recoveries();
    std::lock_guard guard(log.lock);
    log.tables[RecoveryKey(directory, storedName)] = kind;
}

std::vector<std::string> TakeRecoveryNotices(const std::string& directory, const std::string& tableName)
{
    RecoveryLog& log = Recoveries();
    std::lock_guard guard(log.lock);
    if (log.tables.empty()) return {};
    auto it = log.tables.find(RecoveryKey(directory, tableName));
    if (it == log.tables.end()) return {};
    const char* what = it->second == RecoveryKind::Completed ? "completed" : "rolled back";
    log.tables.erase(it);
    return {"An interrupted change to " + tableName + " was " + what + " when the table was opened"};
}

std::vector<std::string> RecoverJournals(const std::string& directory)
{
    std::vector<std::string> played;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return played;
    std::vector<std::string> journals;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (IsJournalName(name)) journals.push_back(name);
    }
    ::closedir(dir);
    std::sort(journals.begin(), journals.end());
    for (const auto& name : journals) {
        const std::string path = JoinPath(directory, name);
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue;
            // A journal we cannot write to cannot be played back: if it is complete, the table
            // is between two states and must not be read as it is.
            int rfd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (rfd < 0) continue;
            struct stat st{};
            bool complete = false;
            if (::fstat(rfd, &st) == 0) {
                JournalSource src = [&](std::uint64_t off, std::uint8_t* out, std::size_t n) {
                    return ::pread(rfd, out, n, static_cast<off_t>(off)) == static_cast<ssize_t>(n);
                };
                complete = ScanJournal(src, static_cast<std::uint64_t>(st.st_size)).has_value();
            }
            ::close(rfd);
            if (complete)
                throw EngineError::readOnly("an interrupted change must be undone, but its journal cannot be written",
                                            path);
            continue;
        }
        if (!TryLockFile(fd) || !SameFile(fd, path)) {  // its change is still running, or it is gone
            ::close(fd);
            continue;
        }
        try {
            if (PlayBack(directory, path, fd)) played.push_back(path);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    }
    return played;
}

}  // namespace orvanta::engine
