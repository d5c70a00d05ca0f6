#pragma once
// What the dBASE driver's in-place writers read and write through: the files of one change,
// addressed by stored name and byte offset. In the engine it is the change's Pager (reads see the
// change's own writes, nothing reaches the disk before commit); tests use a map of buffers.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/byte_cursor.h"
#include "engine/storage/file_source.h"

namespace orvanta::engine::dbase {

class PageStore {
public:
    virtual ~PageStore() = default;
    // Up to `length` bytes from `offset`; fewer when the file ends first.
    virtual Bytes read(const std::string& name, std::uint64_t offset, std::size_t length) = 0;
    virtual std::uint64_t size(const std::string& name) = 0;
    // Writes `bytes` at `offset`; a write past the end grows the file.
    virtual void write(const std::string& name, std::uint64_t offset, ByteSpan bytes) = 0;
    // Full path for messages.
    virtual std::string pathOf(const std::string& name) const = 0;
};

// A read-only FileSource view of a PageStore, so the header readers see what the change sees.
class PageStoreSource : public FileSource {
public:
    PageStoreSource(PageStore& store, std::vector<std::string> names) : store_(store), names_(std::move(names)) {}
    std::vector<std::string> names() const override { return names_; }
    std::uint64_t size(const std::string& name) const override { return store_.size(name); }
    Bytes read(const std::string& name, std::uint64_t offset, std::size_t length) const override
    {
        return store_.read(name, offset, length);
    }
    std::string pathOf(const std::string& name) const override { return store_.pathOf(name); }

private:
    PageStore& store_;
    std::vector<std::string> names_;
};

}  // namespace orvanta::engine::dbase
