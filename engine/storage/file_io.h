#pragma once
// The engine's one set of low-level file loops: positioned reads and writes that carry on after
// a short transfer or an interrupted call, flushes of files and directories, and whole small
// files. Every failure is an EngineError (Io) naming the file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/base/byte_cursor.h"

namespace orvanta::engine {

// Reads until `n` bytes or the end of the file; returns how many were read.
std::size_t ReadAt(int fd, std::uint8_t* out, std::size_t n, std::uint64_t at, const std::string& path);
// Reads exactly `n` bytes; the end of the file before them is an Io error.
void ReadExactlyAt(int fd, std::uint8_t* out, std::size_t n, std::uint64_t at, const std::string& path);
// Writes all `n` bytes at `at`.
void WriteAt(int fd, const std::uint8_t* data, std::size_t n, std::uint64_t at, const std::string& path);

// Flushes the data of an open file (a file system that cannot flush, EINVAL, is let be).
void FlushData(int fd, const std::string& path);
// Opens and flushes a file, or a directory (the names in it: a rename or an unlink is durable
// once its directory is flushed).
void FlushPath(const std::string& path, bool directory);

// Up to `n` bytes of the file at `path` from `offset` (fewer at its end; none when it is missing).
Bytes ReadFileBytes(const std::string& path, std::uint64_t offset, std::size_t n);
// The file's bytes from `offset` to its end.
Bytes ReadFileTail(const std::string& path, std::uint64_t offset);
// Overwrites bytes of the existing file at `path`; every other byte stays.
void WriteFileBytes(const std::string& path, std::uint64_t offset, const Bytes& bytes);
// Writes a new file `name` in `folder` (under a temporary name, renamed over any file of that
// name). The path is checked to lie in the folder (folder_path.h).
void WriteWholeFile(const std::string& folder, const std::string& name, const Bytes& bytes);

// Writes `text` to the file `name` in `folder` as one step a kill leaves before or after: into
// `name`.tmp, flushed, renamed over `name`, and the folder flushed. Both paths are checked to lie
// in the folder (folder_path.h).
void ReplaceSmallFile(const std::string& folder, const std::string& name, const std::string& text);
// Writes `text` to `path` atomically: a temporary file beside it, flushed, renamed over it, and
// the directory flushed; the file gets `mode` when given (a file replaced keeps its own), else
// the usual 0644 less the umask. Throws EngineError "<action> failed (<reason>): <path>".
void WriteFileAtomically(const std::string& text, const std::string& path, const std::string& action,
                         std::optional<unsigned> mode = std::nullopt);

// Why `path` (a table file or its directory, called `what` in the answer) may not be written;
// empty when it may. A file or directory that nobody may write is left alone by everybody, also
// by a user the system would let through (root): its owner made it read-only on purpose.
std::string WriteRefusal(const std::string& path, const std::string& what);

// Creates `path` and any missing parents; an existing directory is fine. Throws Io "<action>
// failed (<reason>): <path>".
void MakeDirectories(const std::string& path, const std::string& action = "Creating the directory");

// The whole content of a small file; empty when it is missing or cannot be read.
std::string ReadSmallFile(const std::string& path);

}  // namespace orvanta::engine
