#include "engine/dbase/dbf_patch.h"

#include <algorithm>

#include "engine/dbase/layouts.h"
#include "engine/storage/file_io.h"

namespace orvanta::engine::dbase {

void KeepOriginalHeader(const std::string& original, const std::string& folder, const std::string& name)
{
    const std::string rebuilt = folder + "/" + name;
    // Short files read as zeros, as a header read into a zeroed buffer would.
    auto head = [](const std::string& path, std::size_t n) {
        Bytes b = ReadFileBytes(path, 0, n);
        b.resize(n, 0);
        return b;
    };
    const Bytes newHead = head(rebuilt, dbf::kFirstDescriptor);
    auto u16 = [](const Bytes& h, std::size_t o) { return static_cast<std::size_t>(h[o] | (h[o + 1] << 8)); };
    const std::size_t oldLength = u16(head(original, dbf::kFirstDescriptor), dbf::kHeaderLength);
    const std::size_t newLength = u16(newHead, dbf::kHeaderLength);
    Bytes header = head(original, std::max(oldLength, dbf::kFirstDescriptor));
    std::copy(newHead.begin() + dbf::kLastUpdate, newHead.begin() + dbf::kHeaderLength,
              header.begin() + dbf::kLastUpdate);  // date and record count
    header[dbf::kProductionMdx] = newHead[dbf::kProductionMdx];
    const Bytes body = ReadFileTail(rebuilt, newLength);
    header.insert(header.end(), body.begin(), body.end());
    WriteWholeFile(folder, name, header);
}

}  // namespace orvanta::engine::dbase
