#pragma once
// The one rounding of decimal numbers written as digits: half away from zero, exactly, whatever
// the number of digits (the writers' numeric and BCD fields, and the sync's conversions).
#include <cstddef>
#include <string>

namespace orvanta::engine {

// The number whole.frac (digit strings without sign; either may be empty) rounded half away from
// zero to `places` fraction digits, as one digit string: the whole part's digits (one more, a
// leading '1', when the rounding carries out of them) and then exactly `places` fraction digits.
std::string RoundDecimalDigits(const std::string& whole, const std::string& frac, std::size_t places);

}  // namespace orvanta::engine
