#pragma once
// Field values reduced to byte strings that compare like the values: equal bytes for equal values
// and memcmp order for value order, whatever the field's type on either side. Records are matched
// and sorted on these bytes, and non-BLOb fields are compared with them.
//
// Numbers of every kind (integers, Float, Currency, BCD, dBASE N) become one exact decimal form:
// a Float counts as the shortest decimal that reads back as the same double, so 1.1 stored as a
// double equals "1.10" stored as text, and two doubles are equal only when they are the same
// double. Dates and date-times share one scale (a Date is midnight of its day); times, texts
// (UTF-8, after the code page conversion), byte strings and booleans each have their own.
#include <string>
#include <string_view>

#include "engine/base/value.h"

namespace orvanta::compare::data {

// Appends the comparable form of `v` to `out`; consecutive forms keep their order as a whole, so
// a key of several fields is the forms of its fields appended one after another.
// BLOb values are not comparable this way (they are compared by content).
void AppendComparable(std::string& out, const engine::Value& v);

// A decimal number split into sign, significant digits (no leading or trailing zeros) and the
// exponent of 0.d1d2d3...; zero has no digits. False for text that is not a number.
struct DecimalParts {
    bool negative = false;
    std::string digits;
    long long exponent = 0;
};
bool ParseDecimal(std::string_view text, DecimalParts& out);

}  // namespace orvanta::compare::data
