#pragma once
// Conversion between a table's code page and UTF-8 (iconv). Unconvertible bytes never fail a
// read: they become U+FFFD.
#include <string>

#include "engine/base/byte_cursor.h"

namespace orvanta::engine {

// codePage: an iconv name ("CP850", "CP1252"); empty means CP437.
std::string ToUtf8(ByteSpan bytes, const std::string& codePage);
// Throws Invalid when the text has a character the code page cannot hold.
Bytes FromUtf8(const std::string& text, const std::string& codePage);
// "CP" + number, e.g. 850 -> "CP850"; 0 -> "CP437".
std::string CodePageName(unsigned number);
// Whether iconv can convert from `codePage` to UTF-8.
bool CodePageKnown(const std::string& codePage);

}  // namespace orvanta::engine
