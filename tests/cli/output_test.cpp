// The shared output forms of orvanta-cli.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/output.h"

namespace orvanta::cli {
namespace {

TEST(JsonStringTest, EscapesWhatJsonRequiresAndKeepsUtf8Valid)
{
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "C.DB", "\"C.DB\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"control characters", std::string("\x01\n\t\x1F", 4), "\"\\u0001\\u000A\\u0009\\u001F\""},
        {"NUL inside", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"DEL", "\x7F", "\"\\u007F\""},
        {"UTF-8 kept", "\xC3\x84rger \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC3\x84rger \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"stray byte", "a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"truncated sequence", "a\xC3", "\"a\xEF\xBF\xBD\""},
        {"overlong NUL", "\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"slash not escaped", "a/b", "\"a/b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JsonString(c.in), c.out);
    }
}

// Commas go only between siblings at each nesting level. The uint64 maximum prints in full, a grid
// becomes an array of string arrays, an empty grid becomes [], and the document ends with a
// newline.
TEST(JsonWriterTest, PlacesCommasInNestedContainers)
{
    std::ostringstream out;
    JsonWriter j(out);
    j.beginObject();
    j.key("a");
    j.beginArray();
    j.value(1);
    j.value(std::uint64_t{18446744073709551615u});
    j.endArray();
    j.key("b");
    j.beginObject();
    j.key("c");
    j.value("d");
    j.endObject();
    j.key("e");
    j.value(true);
    j.key("f");
    j.null();
    j.key("g");
    structure::Grid g;
    g.rows = {{"h", ""}, {"", "x"}};
    j.grid(g);
    j.key("empty");
    j.grid(structure::Grid{});
    j.endObject();
    EXPECT_EQ(out.str(),
              "{\"a\":[1,18446744073709551615],\"b\":{\"c\":\"d\"},\"e\":true,\"f\":null,"
              "\"g\":[[\"h\",\"\"],[\"\",\"x\"]],\"empty\":[]}\n");
}

// Width counts characters, not bytes: "Ärger" is six bytes but five characters, the same as
// "Field", so both get two spaces before the next column. An all-empty row becomes an empty line.
TEST(AlignedGridTest, PadsByCharactersAndTrimsLineEnds)
{
    structure::Grid g;
    g.rows = {{"Field", "Type", "Size"}, {"\xC3\x84rger", "String", ""}, {"", "", ""}, {"ID", "AutoInc", "4"}};
    std::ostringstream out;
    WriteAlignedGrid(out, g);
    EXPECT_EQ(out.str(),
              "Field  Type     Size\n"
              "\xC3\x84rger  String\n"
              "\n"
              "ID     AutoInc  4\n");
}

// Tabs, \n and \r inside a cell each become a space so a row stays on one line; empty cells still
// keep their separating tab.
TEST(TabRowsTest, OneLinePerRowEvenWithTabsAndBreaksInCells)
{
    structure::Grid g;
    g.rows = {{"Name", "Note"}, {"a\tb", "line1\nline2\r"}, {"", ""}};
    std::ostringstream out;
    WriteTabRows(out, g);
    EXPECT_EQ(out.str(), "Name\tNote\na b\tline1 line2 \n\t\n");
}

}  // namespace
}  // namespace orvanta::cli
