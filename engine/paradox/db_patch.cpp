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

}  // namespace orvanta::engine::paradox
