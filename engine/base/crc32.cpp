#include "engine/base/crc32.h"

#include <array>

namespace orvanta::engine {

std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* p, std::size_t n)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::uint32_t Crc32(std::string_view data)
{
    return Crc32Update(0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

}  // namespace orvanta::engine
