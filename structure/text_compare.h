#pragma once
// Text comparisons that ignore letter case under the user's locale (lookups in text lists,
// sorting table names, matching names between databases). Direct tests of two texts stay exact.
#include <string>
#include <vector>

namespace orvanta::structure {

// The case-folded key of a UTF-8 text under the user's locale: two texts are equal ignoring
// case exactly when their keys are equal (usable in hash maps).
std::string FoldCase(const std::string& text);
bool SameTextIgnoreCase(const std::string& a, const std::string& b);
// <0, 0, >0 ignoring case under the user's locale.
int CompareTextIgnoreCase(const std::string& a, const std::string& b);
// Index of the first entry equal to `text` ignoring case, -1 when absent.
int IndexOfText(const std::vector<std::string>& list, const std::string& text);
// Sorts ignoring case (the order of equal entries is not kept).
void SortTextList(std::vector<std::string>& list);

}  // namespace orvanta::structure
