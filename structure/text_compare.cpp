#include "structure/text_compare.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include "engine/base/case_fold.h"

namespace orvanta::structure {

std::string FoldCase(const std::string& text) { return engine::FoldCase(text); }

bool SameTextIgnoreCase(const std::string& a, const std::string& b) { return FoldCase(a) == FoldCase(b); }

int CompareTextIgnoreCase(const std::string& a, const std::string& b)
{
    // Folded keys are valid UTF-8 apart from kept malformed bytes, and UTF-8 byte order is code
    // point order, so a plain byte comparison orders them by character.
    int c = FoldCase(a).compare(FoldCase(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int IndexOfText(const std::vector<std::string>& list, const std::string& text)
{
    const std::string key = FoldCase(text);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (FoldCase(list[i]) == key) return static_cast<int>(i);
    return -1;
}

std::string CollationLocale()
{
    // The variables in the order the C library gives them precedence for collation.
    for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(var);
        if (value == nullptr || *value == '\0') continue;
        std::string name(value);
        name = name.substr(0, name.find_first_of(".@"));  // "de_DE.UTF-8@euro" -> "de_DE"
        if (name == "C" || name == "POSIX") return std::string();
        return name;
    }
    return std::string();
}

void SortTextList(std::vector<std::string>& list) { SortTextList(list, CollationLocale()); }

void SortTextList(std::vector<std::string>& list, const std::string& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCollator, void (*)(UCollator*)> collator(ucol_open(locale.c_str(), &status), ucol_close);
    if (U_FAILURE(status)) collator.reset();
    // Secondary strength: letters and their accents count, letter case does not.
    if (collator) ucol_setStrength(collator.get(), UCOL_SECONDARY);
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(list.size());
    for (auto& s : list) keyed.emplace_back(FoldCase(s), std::move(s));
    std::sort(keyed.begin(), keyed.end(), [&](const auto& x, const auto& y) {
        if (collator) {
            UErrorCode st = U_ZERO_ERROR;
            const UCollationResult r =
                ucol_strcollUTF8(collator.get(), x.second.data(), static_cast<int32_t>(x.second.size()),
                                 y.second.data(), static_cast<int32_t>(y.second.size()), &st);
            if (U_SUCCESS(st) && r != UCOL_EQUAL) return r == UCOL_LESS;
        }
        // Equal under the collation (or no collator): the folded text, then the bytes, decide, so
        // the order never depends on the order the entries came in.
        if (x.first != y.first) return x.first < y.first;
        return x.second < y.second;
    });
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = std::move(keyed[i].second);
}

}  // namespace orvanta::structure
