// The engine configuration parser on arbitrary text: it either gives aliases or throws
// EngineError naming the line; nothing else may escape.
#include <cstdint>
#include <string>

#include "engine/config.h"
#include "engine/base/engine_error.h"
#include "engine/base/text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        orvanta::engine::EngineConfig cfg = orvanta::engine::EngineConfig::Parse(text, "/fuzz/engine.conf");
        for (const auto& a : cfg.aliases)
            if (a.name.empty() || a.path.empty() || (!a.codePage.empty() && !orvanta::engine::CodePageKnown(a.codePage)))
                __builtin_trap();
    } catch (const orvanta::engine::EngineError&) {
    }
    return 0;
}
