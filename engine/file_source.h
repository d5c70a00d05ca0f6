#pragma once
// Where table files come from: a directory on disk, or a name -> bytes map in memory (tests
// and fuzzers). Drivers only ever read through this interface.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/byte_cursor.h"

namespace orvanta::engine {

class FileSource {
public:
    virtual ~FileSource() = default;

    // Every file name in the database, as stored.
    virtual std::vector<std::string> names() const = 0;
    // The stored name of `name`: the exact name if it exists, else the first name equal to it
    // without regard to ASCII letter case (companions on disk mix case freely).
    virtual std::optional<std::string> find(const std::string& name) const;
    // The stored names whose base name (before the last '.') equals `baseName` without regard to
    // ASCII letter case: a table's companion files.
    virtual std::vector<std::string> namesWithBase(const std::string& baseName) const;
    virtual std::uint64_t size(const std::string& name) const = 0;
    // Up to `length` bytes from `offset`; fewer when the file ends first.
    virtual Bytes read(const std::string& name, std::uint64_t offset, std::size_t length) const = 0;
    // The whole file; a file larger than `limit` is refused as damaged (no unbounded allocation).
    Bytes readAll(const std::string& name, std::uint64_t limit = 64u << 20) const;
    // Full path for messages.
    virtual std::string pathOf(const std::string& name) const = 0;
    // The directory on disk, or empty for a source that is not one.
    virtual std::string directory() const { return {}; }
    // Forget cached listings (after files were added or removed).
    virtual void refresh() const {}
    // Re-reads the listing when the directory changed since it was read (one stat).
    virtual void refreshIfChanged() const {}
};

// A directory on disk. The listing is cached; refresh() re-reads it.
class DirectorySource : public FileSource {
public:
    explicit DirectorySource(std::string dir);  // throws NotFound when not a readable directory
    ~DirectorySource() override;

    std::vector<std::string> names() const override;
    std::optional<std::string> find(const std::string& name) const override;
    std::vector<std::string> namesWithBase(const std::string& baseName) const override;
    std::uint64_t size(const std::string& name) const override;
    Bytes read(const std::string& name, std::uint64_t offset, std::size_t length) const override;
    std::string pathOf(const std::string& name) const override;
    std::string directory() const override { return dir_; }
    void refresh() const override;
    void refreshIfChanged() const override;

private:
    struct OpenFile {
        std::string name;
        int fd = -1;
        std::uint64_t size = 0;
        Bytes head;  // the file's first bytes, read once: headers are read in many small pieces
    };
    OpenFile& file(const std::string& name) const;
    void closeAll() const;
    void ensureListing() const;

    std::string dir_;
    mutable std::mutex mutex_;
    mutable bool listed_ = false;
    mutable std::int64_t listedMtimeNs_ = 0;
    mutable std::vector<std::string> names_;
    mutable std::unordered_set<std::string> exact_;
    mutable std::unordered_map<std::string, std::string> folded_;  // lower-case -> first stored name
    mutable std::unordered_map<std::string, std::vector<std::string>> byBase_;  // lower-case base -> names
    // Open files, most recently used first, at most kMaxOpenFiles of them: a comparison of
    // thousands of tables must not run out of file descriptors. A file replaced on disk changes
    // the directory, which refreshIfChanged() notices and then drops them all.
    static constexpr std::size_t kMaxOpenFiles = 48;
    static constexpr std::size_t kHeadBytes = 8192;
    mutable std::list<OpenFile> fds_;
};

// Files held in memory; the "path" of a file is "mem:" + name.
class MemorySource : public FileSource {
public:
    MemorySource() = default;
    explicit MemorySource(std::map<std::string, Bytes> files) : files_(std::move(files)) {}
    void put(const std::string& name, Bytes data) { files_[name] = std::move(data); }

    std::vector<std::string> names() const override;
    std::uint64_t size(const std::string& name) const override;
    Bytes read(const std::string& name, std::uint64_t offset, std::size_t length) const override;
    std::string pathOf(const std::string& name) const override { return "mem:" + name; }

private:
    const Bytes& file(const std::string& name) const;
    std::map<std::string, Bytes> files_;
};

std::string AsciiLower(std::string s);
bool EqualsIgnoreAsciiCase(const std::string& a, const std::string& b);
// "orders.db" -> "orders"; extension without the dot -> "db"
std::string BaseName(const std::string& fileName);
std::string Extension(const std::string& fileName);
// The text after the last '/', '\\' or ':' (a table path as stored in descriptors).
std::string FileNamePart(const std::string& path);

}  // namespace orvanta::engine
