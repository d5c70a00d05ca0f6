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
    SortTextList(list, "");
    // A.db and a.DB are equal ignoring case; they come in a fixed order of their own.
    EXPECT_EQ(list, (std::vector<std::string>{"A.db", "a.DB", "\xC3\x84.db", "b.db", "C.DB", "case.db", "two.db"}));
    std::vector<std::string> again = {"a.DB", "case.db", "C.DB", "two.db", "b.db", "\xC3\x84.db", "A.db"};
    SortTextList(again, "");
    EXPECT_EQ(again, list);
}

// The user's alphabetical order, not the order of the character codes: umlauts stand among the
// plain letters in German and after "z" in Swedish.
TEST(SortTextListTest, FollowsTheCollationOfTheLocale)
{
    const std::vector<std::string> names = {"zebra.db", "\xC3\x9C" "berweisung.db", "\xC3\x84rger.db", "apfel.DB",
                                            "Oslo.db", "\xC3\x96l.db"};
    struct Case {
        const char* locale;
        std::vector<std::string> expected;
    } cases[] = {
        {"de_DE", {"apfel.DB", "\xC3\x84rger.db", "\xC3\x96l.db", "Oslo.db", "\xC3\x9C" "berweisung.db", "zebra.db"}},
        {"sv_SE", {"apfel.DB", "Oslo.db", "\xC3\x9C" "berweisung.db", "zebra.db", "\xC3\x84rger.db", "\xC3\x96l.db"}},
        {"", {"apfel.DB", "\xC3\x84rger.db", "\xC3\x96l.db", "Oslo.db", "\xC3\x9C" "berweisung.db", "zebra.db"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> list = names;
        SortTextList(list, c.locale);
        EXPECT_EQ(list, c.expected) << c.locale;
    }
}

TEST(SortTextListTest, TakesTheLocaleFromTheEnvironment)
{
    struct Env {
        const char* lcAll;
        const char* lcCollate;
        const char* lang;
        const char* expected;
    } cases[] = {
        {"sv_SE.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", "sv_SE"},
        {nullptr, "de_DE.UTF-8@euro", "sv_SE.UTF-8", "de_DE"},
        {nullptr, nullptr, "fr_CA.UTF-8", "fr_CA"},
        {"C", nullptr, "de_DE.UTF-8", ""},
        {nullptr, "POSIX", nullptr, ""},
        {nullptr, nullptr, nullptr, ""},
    };
    const char* vars[] = {"LC_ALL", "LC_COLLATE", "LANG"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* v = std::getenv(vars[i]);
        had[i] = v != nullptr;
        if (v) saved[i] = v;
    }
    for (const auto& c : cases) {
        const char* values[] = {c.lcAll, c.lcCollate, c.lang};
        for (int i = 0; i < 3; ++i) {
            if (values[i]) ::setenv(vars[i], values[i], 1);
            else ::unsetenv(vars[i]);
        }
        EXPECT_EQ(CollationLocale(), c.expected);
    }
    // Swedish from the environment puts the umlaut after z.
    ::setenv("LC_ALL", "sv_SE.UTF-8", 1);
    std::vector<std::string> list = {"\xC3\x84rger.db", "zebra.db"};
    SortTextList(list);
    EXPECT_EQ(list, (std::vector<std::string>{"zebra.db", "\xC3\x84rger.db"}));
    for (int i = 0; i < 3; ++i) {
        if (had[i]) ::setenv(vars[i], saved[i].c_str(), 1);
        else ::unsetenv(vars[i]);
    }
}

}  // namespace
}  // namespace orvanta::structure
