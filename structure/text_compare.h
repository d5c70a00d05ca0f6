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
// Sorts ignoring case in the alphabetical order of the user's locale (its collation: "Ärger"
// stands among the A's in German, after "zebra" in Swedish). Under the C locale, or one the
// collation data does not know, the language-neutral Unicode order is used. Entries equal
// ignoring case come in a fixed order of their own.
void SortTextList(std::vector<std::string>& list);
// The same under the named locale ("de_DE", "sv"; empty: language-neutral).
void SortTextList(std::vector<std::string>& list, const std::string& locale);
// The locale whose collation sorts lists: LC_ALL, else LC_COLLATE, else LANG, without its
// encoding and modifier; empty for C, POSIX or none.
std::string CollationLocale();

}  // namespace orvanta::structure
