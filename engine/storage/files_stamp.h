#pragma once
// What a table's files look like from outside, to tell whether another program changed them
// while they were read: each file's identity, size and modification time, and the first bytes of
// the table file, which hold its record count and change counter (a file system with a coarse
// clock may leave the time as it was).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/byte_cursor.h"

namespace orvanta::engine {

class FileSource;

// How many times a table is opened in all while its files keep changing under the reads
// (OpenTableFile).
inline constexpr int kReadAttempts = 4;

struct FilesStamp {
    struct File {
        std::string name;
        std::uint64_t dev = 0, ino = 0, size = 0;
        std::int64_t mtimeNs = 0;
        bool operator==(const File&) const = default;
    };
    std::vector<File> files;  // in the order given; a missing file has ino 0
    Bytes head;               // the first bytes of the first file
    bool operator==(const FilesStamp&) const = default;
};

// The stamp of `names` (stored names in `directory`, the table file first).
FilesStamp StampFiles(const std::string& directory, const std::vector<std::string>& names);

// The stamp of the files of table `storedName` of `source` (the table file and every file
// sharing its base name, as the source lists them); empty for a source that is no directory.
FilesStamp StampTableFiles(const FileSource& source, const std::string& storedName);

}  // namespace orvanta::engine
