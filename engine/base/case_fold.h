#pragma once
// Letter case under the user's locale, for every letter (not only ASCII). One folding for the
// whole program: names that the comparison matched ignoring case are also the names the engine
// finds on disk, companions included.
#include <string>

namespace orvanta::engine {

// The case-folded key of a UTF-8 text under the user's locale: two texts are equal ignoring
// case exactly when their keys are equal (usable in hash maps). Malformed bytes are kept as they
// are and never equal a real character.
std::string FoldCase(const std::string& text);

// Whether two names (of tables, fields, indexes, links) are the same ignoring case.
inline bool SameName(const std::string& a, const std::string& b) { return FoldCase(a) == FoldCase(b); }

}  // namespace orvanta::engine
