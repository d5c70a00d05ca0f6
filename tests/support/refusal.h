#pragma once
// What an engine call refused: the EngineError's message, or empty when it went through.
#include <functional>
#include <string>

#include "engine/base/engine_error.h"

namespace orvanta::test {

inline std::string Refusal(const std::function<void()>& change)
{
    try {
        change();
    } catch (const orvanta::engine::EngineError& e) {
        return e.what();
    }
    return {};
}

}  // namespace orvanta::test
