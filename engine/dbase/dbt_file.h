#pragma once
// The .DBT memo file of a dBASE table, in the III layout (text ended by 0x1A, 512-byte blocks)
// or the IV layout (block header FF FF 08 00 + length, block size from the file header).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/storage/file_source.h"

namespace orvanta::engine::dbase {

class DbtFile {
public:
    DbtFile(std::shared_ptr<const FileSource> source, std::string storedName, bool ivLayout);

    std::uint32_t blockSize() const { return blockSize_; }
    // Data length of the memo starting at `block` (header bytes not counted).
    std::uint64_t length(std::uint64_t block);
    Bytes read(std::uint64_t block);

private:
    std::uint64_t blockOffset(std::uint64_t block) const;

    std::shared_ptr<const FileSource> source_;
    std::string name_;
    std::string path_;
    bool iv_;
    std::uint64_t fileSize_ = 0;
    std::uint32_t blockSize_ = 512;
    std::unordered_map<std::uint64_t, std::uint64_t> lengths_;
    std::map<std::uint64_t, std::uint64_t> scannedTo_;  // III: scan start -> where its memo ends
};

}  // namespace orvanta::engine::dbase
