#pragma once
// Header bytes of a written .DB that a change carries over from the table it replaces.
#include <string>

namespace orvanta::engine::paradox {

// Gives the freshly written table `rebuilt` the change counter (0x2E) of `original`: the .VAL
// that stays beside it names that counter in its first byte.
void CarryChangeCounter(const std::string& original, const std::string& rebuilt);

}  // namespace orvanta::engine::paradox
