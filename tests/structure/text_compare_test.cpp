// Case-insensitive text handling under the user's locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "structure/text_compare.h"

namespace orvanta::structure {
namespace {

// The helpers read the user's locale once; give them a UTF-8 one before any test runs, as a
// user's desktop session would.
const bool kLocaleSet = [] { return ::setenv("LC_ALL", "C.UTF-8", 1) == 0; }();

TEST(FoldCaseTest, EqualityIgnoringCaseBeyondAscii)
{
    ASSERT_TRUE(kLocaleSet);
    struct Case {
        const char* name;
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"ASCII", "ORDERS.DB", "orders.db", true},
        {"Latin-1 letters", "\xC3\x84rger.DB", "\xC3\xA4RGER.db", true},
        {"Cyrillic", "\xD0\x96\xD0\xA3\xD0\x9A", "\xD0\xB6\xD1\x83\xD0\xBA", true},
        {"different letters", "fk1.db", "fk2.db", false},
        {"accent is not case", "e.db", "\xC3\xA9.db", false},
        {"blank matters", "a b", "ab", false},
        {"malformed bytes kept as they are", "\xFF" "A", "\xFF" "a", true},
        {"malformed byte is not the character", "\xC4", "\xC3\xA4", false},
        {"truncated sequence", "x\xC3", "X\xC3", true},
        {"empty", "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SameTextIgnoreCase(c.a, c.b), c.same);
        EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.same);
        EXPECT_EQ(CompareTextIgnoreCase(c.a, c.b) == 0, c.same);
    }
}

TEST(CompareTextIgnoreCaseTest, OrdersByFoldedCharacters)
{
    EXPECT_LT(CompareTextIgnoreCase("a", "B"), 0);
    EXPECT_GT(CompareTextIgnoreCase("b", "A"), 0);
    EXPECT_LT(CompareTextIgnoreCase("fk1.db", "FK_multiple.db"), 0);  // '1' < '_' in any case
    EXPECT_LT(CompareTextIgnoreCase("abc", "ABCD"), 0);
    // Folding happens before comparing: "Z" sorts after "a", not before it as in byte order.
    EXPECT_GT(CompareTextIgnoreCase("Z", "a"), 0);
}

TEST(IndexOfTextTest, FirstMatchIgnoringCaseOrMinusOne)
{
    const std::vector<std::string> list = {"orders.db", "Items.DBF", "ORDERS.DB", "\xC3\xA4.db"};
    EXPECT_EQ(IndexOfText(list, "ORDERS.db"), 0);
    EXPECT_EQ(IndexOfText(list, "items.dbf"), 1);
    EXPECT_EQ(IndexOfText(list, "\xC3\x84.DB"), 3);
    EXPECT_EQ(IndexOfText(list, "orders"), -1);
    EXPECT_EQ(IndexOfText({}, "x"), -1);
}

TEST(SortTextListTest, SortsIgnoringCaseAndKeepsEveryEntry)
{
    std::vector<std::string> list = {"two.db", "C.DB", "b.db", "A.db", "a.DB", "\xC3\x84.db", "case.db"};
    SortTextList(list);
    ASSERT_EQ(list.size(), 7u);
    // A.db and a.DB are equal ignoring case; either may come first.
    EXPECT_TRUE((list[0] == "A.db" && list[1] == "a.DB") || (list[0] == "a.DB" && list[1] == "A.db"));
    const std::vector<std::string> rest(list.begin() + 2, list.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"b.db", "C.DB", "case.db", "two.db", "\xC3\x84.db"}));
}

}  // namespace
}  // namespace orvanta::structure
