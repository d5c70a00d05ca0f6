#pragma once
#include <cstdint>
#include <string>

#include "engine/base/byte_cursor.h"

namespace orvanta::engine {

// An output file of the table writers, written front to back through a buffer under a temporary
// name next to `folder`/`name` (hidden, and unique to the process and the file), and given its
// name only by rename(): until then (and after any error) the directory shows none of it. The
// destructor removes the temporary file unless it was renamed. A default-made one discards its
// bytes and only counts them (a dry run).
class OutputFile {
public:
    OutputFile() = default;
    // Throws EngineError unless `name` is a plain file name whose path lies in `folder`
    // (folder_path.h).
    OutputFile(const std::string& folder, const std::string& name);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void append(const std::uint8_t* data, std::size_t n);
    void append(const Bytes& b) { append(b.data(), b.size()); }
    void zeros(std::size_t n);
    // Overwrites bytes already appended.
    void patch(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
    void patch(std::uint64_t offset, const Bytes& b) { patch(offset, b.data(), b.size()); }
    std::uint64_t size() const { return size_; }
    const std::string& path() const { return path_; }
    // Writes what is buffered and closes the temporary file.
    void close();
    // Gives the closed file its name, replacing any file of that name.
    void rename();

private:
    void flush();
    [[noreturn]] void fail(const char* action, int err);

    std::string path_, temp_;
    int fd_ = -1;
    Bytes buffer_;
    std::uint64_t flushed_ = 0;  // bytes in the file; the buffer holds the ones after them
    std::uint64_t size_ = 0;
    bool renamed_ = false;
};

}  // namespace orvanta::engine
