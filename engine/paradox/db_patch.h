#pragma once
// Header bytes of a written .DB that a change carries over from the table it replaces.
#include <cstdint>
#include <string>

namespace orvanta::engine::paradox {

// Gives the freshly written table `rebuilt` the change counter (0x2E) of `original`: the .VAL
// that stays beside it names that counter in its first byte.
void CarryChangeCounter(const std::string& original, const std::string& rebuilt);

// The last autoincrement value the header of the table file at `path` records; 0 when the file
// is too short to hold it.
std::uint32_t AutoIncrementOf(const std::string& path);
// Raises that value in the freshly written table `rebuilt` to `value` when it is lower: a
// rebuilt table never numbers records again with values its original gave out.
void RaiseAutoIncrement(const std::string& rebuilt, std::uint32_t value);

}  // namespace orvanta::engine::paradox
