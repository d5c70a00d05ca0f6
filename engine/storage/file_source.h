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
#include <vector>

#include "engine/base/byte_cursor.h"

namespace orvanta::engine {

class FileSource {
public:
    virtual ~FileSource() = default;

    // Every file name in the database, as stored.
    virtual std::vector<std::string> names() const = 0;
    // The stored name of `name`: the exact name if it exists, else the first name equal to it
    // ignoring letter case (every letter, under the user's locale, as table names are matched),
    // else the first equal to it ignoring ASCII case only. Companions on disk mix case freely.
    virtual std::optional<std::string> find(const std::string& name) const;
    // The stored names whose base name (before the last '.') equals `baseName` ignoring letter
    // case as find() does: a table's companion files.
    virtual std::vector<std::string> namesWithBase(const std::string& baseName) const;
    // The stored names whose extension (after the last '.') equals `extension` ignoring ASCII case.
    virtual std::vector<std::string> namesWithExtension(const std::string& extension) const;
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
    // Whether the files sit on a network file system, where every open and read waits on the
    // network: readers then keep more reads in flight.
    virtual bool remote() const { return false; }
    // A source over the same files whose descriptors are its own: each file is opened on first
    // use and closed when the returned source goes. An open table reads through one, so it sees
    // the files as they are when it opens them and no descriptor outlives it. Null for a source
    // that holds no descriptors. ForOneUse() is the way to call it.
    virtual std::shared_ptr<const FileSource> withOwnFiles() const { return nullptr; }

    // The code page (an iconv name) the database's tables are in when a table stores none
    // (Paradox 3.x; dBASE without a known language driver); empty means CP437.
    const std::string& fallbackCodePage() const { return fallbackCodePage_; }
    void setFallbackCodePage(std::string codePage) { fallbackCodePage_ = std::move(codePage); }
    // fallbackCodePage(), or CP437 when it is empty.
    std::string codePageForUnmarkedTables() const { return fallbackCodePage_.empty() ? "CP437" : fallbackCodePage_; }

private:
    std::string fallbackCodePage_;
};

// The source one open table reads through: `source->withOwnFiles()` (or `source` itself when it
// holds no descriptors), with each file's first 4 KiB read once and served from memory, since the
// drivers read headers in many small pieces. A file that ends within those bytes needs no size
// query of its own.
std::shared_ptr<const FileSource> ForOneUse(const std::shared_ptr<const FileSource>& source);

// A directory on disk. Its listing is cached and shared with the sources withOwnFiles() makes;
// refreshIfChanged() re-reads it when the directory changed. Files are opened on first use and
// kept open (a bounded number) until refresh() or the source goes; each read is one pread.
class DirectorySource : public FileSource {
public:
    explicit DirectorySource(std::string dir);  // throws NotFound when not a readable directory
    ~DirectorySource() override;

    std::vector<std::string> names() const override;
    std::optional<std::string> find(const std::string& name) const override;
    std::vector<std::string> namesWithBase(const std::string& baseName) const override;
    std::vector<std::string> namesWithExtension(const std::string& extension) const override;
    std::uint64_t size(const std::string& name) const override;
    Bytes read(const std::string& name, std::uint64_t offset, std::size_t length) const override;
    std::string pathOf(const std::string& name) const override;
    std::string directory() const override;
    bool remote() const override;
    void refresh() const override;
    void refreshIfChanged() const override;
    std::shared_ptr<const FileSource> withOwnFiles() const override;

    // How many files this source holds open now.
    std::size_t openFileCount() const;

    struct Listing;  // the names of the directory, shared by a source and its own-files sources

private:
    explicit DirectorySource(std::shared_ptr<Listing> listing);
    struct OpenFile {
        std::string name;
        int fd = -1;
        bool sizeKnown = false;
        std::uint64_t size = 0;
    };
    OpenFile& file(const std::string& name) const;
    void closeAll() const;

    std::shared_ptr<Listing> listing_;
    mutable std::mutex mutex_;  // guards fds_
    // Open files, most recently used first, at most kMaxOpenFiles of them: a source used for
    // thousands of tables must not run out of file descriptors.
    static constexpr std::size_t kMaxOpenFiles = 48;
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
// True when `a` and `b` are equal ignoring the case of ASCII letters only.
bool EqualsIgnoreAsciiCase(const std::string& a, const std::string& b);
// "orders.db" -> "orders"; extension without the dot -> "db"
std::string BaseName(const std::string& fileName);
std::string Extension(const std::string& fileName);
// The text after the last '/', '\\' or ':' (a table path as stored in descriptors).
std::string FileNamePart(const std::string& path);

}  // namespace orvanta::engine
