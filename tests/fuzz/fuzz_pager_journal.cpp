// The page journal scanner on arbitrary bytes: it either gives a plan whose every record lies
// inside the journal and inside its file's old size, or nullopt; nothing may escape or crash.
#include <cstdint>
#include <cstring>

#include "engine/storage/pager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvanta::engine;
    JournalSource source = [&](std::uint64_t offset, std::uint8_t* out, std::size_t n) {
        if (offset > size || n > size - offset) return false;
        std::memcpy(out, data + offset, n);
        return true;
    };
    std::optional<JournalPlan> plan = ScanJournal(source, size);
    if (!plan) return 0;
    for (const auto& r : plan->records) {
        if (r.file >= plan->files.size()) __builtin_trap();
        if (r.journalOffset > size || r.length > size - r.journalOffset) __builtin_trap();
        if (r.offset + r.length > plan->files[r.file].size) __builtin_trap();
    }
    for (const auto& f : plan->files)
        if (f.name.empty() || f.name.find('/') != std::string::npos) __builtin_trap();
    return 0;
}
