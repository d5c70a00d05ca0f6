#pragma once
// One change to the files of one or more tables in one directory, made page by page under a
// rollback journal, the way the engines that wrote these files change them.
//
// Drivers read and write through a Pager for the whole change. Writes are held in memory (the
// pages touched, never the table) until commit(). commit() first writes the original bytes of
// every page about to be overwritten, and every file's original size, to a journal beside the
// tables (`<first table's base name>.ojr`), flushes it and the directory, then writes the pages in
// place, flushes the files, and deletes the journal (flushing the directory again). A kill at any
// moment therefore leaves either a torn journal (nothing was overwritten yet: it is dropped) or a
// complete one (it is played back: every page gets its old bytes, every file its old size), or
// no journal (the change is done). Files are changed in place, never replaced: mode, owner,
// group and every byte the change did not write stay as they were.
//
// While a change is open it holds an exclusive POSIX (fcntl) lock on each attached file and on
// its journal; RecoverJournals() plays back only journals whose lock it can take (the
// change that wrote them is gone).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/byte_cursor.h"
#include "engine/storage/file_lock.h"

namespace orvanta::engine {

class Pager {
public:
    // Starts a change in `directory`. Nothing is written until commit().
    explicit Pager(std::string directory);
    Pager(const Pager&) = delete;
    Pager& operator=(const Pager&) = delete;
    ~Pager();  // an uncommitted change is dropped: the files were never touched

    // Adds a file (stored name) to the change; `pageSize` is the unit journaled (the format's block
    // size, 512 for a file with no blocks). Every file attached is locked whole (fcntl, exclusive)
    // until the pager goes. `lockIt`: a table file, which a program of the Paradox engine may be
    // using (in_use.h).
    // Throws Locked ("Table is in use: <path>") when another change holds the lock or a program of
    // the Paradox engine uses the table (in_use.h), NotFound or ReadOnly as the file allows.
    void attach(const std::string& storedName, std::size_t pageSize, bool lockIt = false);
    bool attached(const std::string& storedName) const;

    // The file as this change sees it: its bytes with this change's writes applied.
    Bytes read(const std::string& storedName, std::uint64_t offset, std::size_t length);
    std::uint64_t size(const std::string& storedName) const;
    // Writes `bytes` at `offset` (possibly past the end: the file grows).
    void write(const std::string& storedName, std::uint64_t offset, ByteSpan bytes);

    // A mark in the change, for an operation that may be refused half-way: rollBack() forgets
    // every write made since savepoint(), in every file; release() keeps them. Holds the earlier
    // bytes of the pages written since the mark only. One mark at a time.
    void savepoint();
    void rollBack();
    void release();

    // Makes the change durable as described above; after it the pager is spent.
    void commit();

    std::string pathOf(const std::string& storedName) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Plays back every complete journal in `directory` left by a change that is no longer running,
// and drops torn ones. Called before a table of `directory` is opened; one listing when there is
// nothing to do. Returns the journals played back (for the notice that says so).
// Throws ReadOnly naming the journal when a complete one cannot be played back (read-only medium).
std::vector<std::string> RecoverJournals(const std::string& directory);

// What recovery did to a table: a change cut short by a crash was undone or carried out. Noted by
// whoever recovers (opening a table, the next change) and kept for the notice that tells the user,
// until the table is next opened.
enum class RecoveryKind { RolledBack, Completed };
void NoteRecovery(const std::string& directory, const std::string& storedName, RecoveryKind kind);
// The notices of what recovery did to `tableName`'s files (its companions share its base name) in
// `directory` since they were last taken, e.g. "An interrupted change to ORDERS.DB was rolled back
// when the table was opened".
std::vector<std::string> TakeRecoveryNotices(const std::string& directory, const std::string& tableName);

// What a complete journal restores (recovery and the fuzz target read journals through this).
struct JournalPlan {
    struct File {
        std::string name;        // stored name, in the journal's directory
        std::uint64_t size = 0;  // the file's size before the change
    };
    struct Record {
        std::uint32_t file = 0;  // index into files
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        std::uint64_t journalOffset = 0;  // where the original bytes are in the journal
    };
    std::vector<File> files;
    std::vector<Record> records;
};
// Reads `length` bytes at `offset` of the journal into `out`; false when it cannot.
using JournalSource = std::function<bool(std::uint64_t offset, std::uint8_t* out, std::size_t length)>;
// The plan of a journal of `size` bytes, or nullopt when it is torn, damaged or not a journal.
// Reads the journal in order once and holds only the record list, never the page bytes.
std::optional<JournalPlan> ScanJournal(const JournalSource& source, std::uint64_t size);

// Tests only: called at the steps of commit() (1 journal flushed, 2 the first file's pages
// written, 3 every file written and flushed, journal still present), so a test can stop there.
void SetPagerStepHookForTests(void (*hook)(int step));

}  // namespace orvanta::engine
