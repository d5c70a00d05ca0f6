#pragma once
// Changing a table's files so that a kill at any moment leaves them before or after the change:
// new files are staged beside the table and swapped in under a move journal; a record changed
// where it lies is written under an undo journal. Both journals live beside the table
// (<table>.ojn, <table>.oju), and opening the table again completes or undoes what a dead
// process left.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/byte_cursor.h"
#include "engine/storage/file_source.h"

namespace orvanta::engine {

// Replaces files of `directory` by those `build` writes into the empty folder it is given (a
// staging folder beside the tables, named after `primary`), as one change that a kill leaves
// before or after: the staged files take the stored spelling of the files they replace and are
// flushed, a journal naming every file to move in and every file to remove is written, and then
// carried out. A file of the directory for which `replaced` is true and that the build did not
// write is removed. Each table of `others` gets a marker journal (written before the real one)
// pointing at `primary`, so that opening any of them completes or discards the whole change.
void ReplaceFiles(const std::string& directory, const std::string& primary, const std::vector<std::string>& others,
                  const std::function<void(const std::string& staging)>& build,
                  const std::function<bool(const std::string& existing)>& replaced);

// The largest stretch of bytes an undo journal holds (a record is at most 65535 bytes).
inline constexpr std::size_t kMaxUndoLength = 1u << 16;
// Reads `bytes.size()` bytes at `offset` of the file open as `fd`; false when they are not all there.
bool ReadForUndo(int fd, Bytes& bytes, std::uint64_t offset);
// Overwrites `oldBytes` at `offset` of table `tableName` (open as `fd`, locked, at `path`) with
// `newBytes` of the same length, under an undo journal that a kill leaves for the next open to
// play back.
void WriteUnderUndoJournal(const std::string& directory, const std::string& tableName, int fd,
                           const std::string& path, std::uint64_t offset, const Bytes& oldBytes,
                           const Bytes& newBytes);

// Completes, undoes or discards an interrupted change of `tableName` in `directory`. Called before a
// table is opened; cheap when there is nothing to do.
void RecoverInterruptedChange(const std::string& directory, const std::string& tableName);
// Whether `source`'s listing shows leftovers of an interrupted change of `tableName` (no I/O).
bool HasInterruptedChange(const FileSource& source, const std::string& tableName);

// Tests only: called in ReplaceFiles once the journal is complete, before any file moves.
void SetReplaceHookForTests(void (*hook)());

}  // namespace orvanta::engine
