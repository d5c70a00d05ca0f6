#pragma once
// CRC-32 (the zlib polynomial), the one checksum of the engine's journals.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvanta::engine {

// The CRC-32 of `n` bytes at `p` continued from `crc` (0 to start).
std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* p, std::size_t n);
std::uint32_t Crc32(std::string_view data);

}  // namespace orvanta::engine
