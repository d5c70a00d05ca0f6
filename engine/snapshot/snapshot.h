#pragma once
// Structure snapshots: one JSON file holding the structure of every table a database listed when
// it was taken (docs/snapshot.md describes the format). A snapshot serves as a read-only
// database: a SnapshotSource lists its tables, and opening one gives a table file that answers
// with the stored structure and holds no records.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"
#include "engine/model/table_file.h"

namespace orvanta::engine {

// The format version this program writes. A reader takes any minor version of its own major
// version (unknown members are ignored) and refuses a newer major version.
inline constexpr int kSnapshotMajorVersion = 1;
inline constexpr int kSnapshotMinorVersion = 0;
// The value of the document's "format" member.
inline constexpr const char* kSnapshotFormatName = "orvanta-snapshot";
// A snapshot file larger than this is refused as damaged rather than read into memory.
inline constexpr std::uint64_t kSnapshotSizeLimit = 1ull << 30;

// Texts a validity check shows in the dialogs, kept beside its raw areas for people and reports.
struct SnapshotCheckTexts {
    std::string minimum, maximum, defaultValue;
};

struct SnapshotTable {
    std::string fileName;         // as the directory stored it ("ORDERS.DB")
    std::uint64_t recordCount = 0;
    TableSchema schema;
    std::vector<SnapshotCheckTexts> checkTexts;  // parallel to schema.checks (may be shorter)
    // Set when the table could not be read when the snapshot was taken: opening it fails again
    // with the same kind and message.
    bool failed = false;
    ErrorKind errorKind = ErrorKind::Damaged;
    std::string errorMessage;
};

struct Snapshot {
    int majorVersion = kSnapshotMajorVersion;
    int minorVersion = kSnapshotMinorVersion;
    std::string program;      // "Orvanta 1.0"
    std::string sourcePath;   // the directory that was read
    std::string sourceAlias;  // the alias it was reached by, empty for a directory
    std::string taken;        // UTC time, ISO 8601 ("2026-12-15T10:30:00Z")
    double seconds = 0;       // how long taking it took
    std::vector<SnapshotTable> tables;  // in the order the database listed them

    // Where the snapshot was read from (not stored in the file); used in messages.
    std::string path;
};

// The snapshot as its JSON text (UTF-8, one table per line).
std::string SnapshotJson(const Snapshot& snapshot);
// Writes the JSON to `path` atomically: a temporary file beside it, flushed, then renamed over
// it. Throws EngineError (Io) naming the file.
void WriteSnapshotFile(const Snapshot& snapshot, const std::string& path);

// Reads a snapshot from its JSON text. `path` names it in messages. Throws EngineError: Damaged
// for text that is not a snapshot of this format (with what is wrong and where), Unsupported for
// a newer major version.
Snapshot ParseSnapshot(std::string_view text, const std::string& path);
// Reads the snapshot file at `path`; the last few snapshots read are kept and served again while
// the file is unchanged (same device, inode, size and modification time).
std::shared_ptr<const Snapshot> LoadSnapshot(const std::string& path);

// The database at `path`: a directory, or a structure snapshot file, which serves as a read-only
// database. Throws NotFound for a path that is neither, EngineError for a snapshot that cannot be
// read. Connections and the session reach databases through it.
std::shared_ptr<const FileSource> SourceAt(const std::string& path);

// True for a table opened from a snapshot: it is known by its structure alone and has no records.
bool IsSnapshotTable(const TableFile& table);

// True when `path` names a regular file whose name ends in ".json": such a database is a
// snapshot. Other files (a table file typed by mistake) stay "Directory does not exist".
bool IsSnapshotPath(const std::string& path);
// True when `name` looks like a snapshot file: its extension is ".json" (letter case ignored).
bool HasSnapshotExtension(const std::string& name);

// A snapshot as a database: its names are the stored table file names.
class SnapshotSource : public FileSource {
public:
    explicit SnapshotSource(std::shared_ptr<const Snapshot> snapshot);

    std::vector<std::string> names() const override;
    std::optional<std::string> find(const std::string& name) const override;
    std::vector<std::string> namesWithBase(const std::string& baseName) const override;
    std::uint64_t size(const std::string& name) const override;
    Bytes read(const std::string& name, std::uint64_t offset, std::size_t length) const override;
    // "<snapshot file>:<table>" (the snapshot holds no files of its own).
    std::string pathOf(const std::string& name) const override;
    // The snapshot file: shown where a database's directory is shown.
    std::string directory() const override { return snapshot_->path; }

    const Snapshot& snapshot() const { return *snapshot_; }
    // Opens the stored table `storedName` (as find() returned it).
    std::unique_ptr<TableFile> openTable(const std::string& storedName) const;

private:
    std::shared_ptr<const Snapshot> snapshot_;
    std::unordered_map<std::string, std::size_t> exact_;   // file name -> table
    std::unordered_map<std::string, std::size_t> folded_;  // case-folded file name -> first table
};

}  // namespace orvanta::engine
