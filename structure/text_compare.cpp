#include "structure/text_compare.h"

#include <algorithm>
#include <utility>

#include "engine/case_fold.h"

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

void SortTextList(std::vector<std::string>& list)
{
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(list.size());
    for (auto& s : list) keyed.emplace_back(FoldCase(s), std::move(s));
    std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = std::move(keyed[i].second);
}

}  // namespace orvanta::structure
