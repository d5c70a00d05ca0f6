#include "engine/paradox/db_patch.h"

#include "engine/paradox/layouts.h"
#include "engine/storage/file_io.h"

namespace orvanta::engine::paradox {

void CarryChangeCounter(const std::string& original, const std::string& rebuilt)
{
    Bytes counter = ReadFileBytes(original, header::kChangeCount2, 1);
    if (counter.empty()) counter.push_back(0);
    WriteFileBytes(rebuilt, header::kChangeCount2, counter);
}

std::uint32_t AutoIncrementOf(const std::string& path)
{
    const Bytes b = ReadFileBytes(path, header::kAutoIncrement, 4);
    return b.size() == 4 ? GetU32le(b.data()) : 0;
}

void RaiseAutoIncrement(const std::string& rebuilt, std::uint32_t value)
{
    if (value <= AutoIncrementOf(rebuilt)) return;
    Bytes b(4);
    PutU32le(b.data(), value);
    WriteFileBytes(rebuilt, header::kAutoIncrement, b);
}

}  // namespace orvanta::engine::paradox
