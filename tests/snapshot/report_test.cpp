// Comparison reports as a reader gets them: orvanta-cli writes the HTML and Markdown reports of a
// database pair whose table and field names hold < and &, and real parsers read them back
// (html5lib in strict mode for the HTML; cmark-gfm renders the Markdown with its table extension,
// html5lib reads the result).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "compare/core/report.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/cli/process.h"
#include "tests/database_compare/compare_fixture.h"

using namespace orvanta;

namespace {

const std::string kCli = ORVANTA_CLI;

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Capture(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char buf[4096];
    std::size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
    return out;
}

bool HaveTool(const std::string& check) { return std::system((check + " >/dev/null 2>&1").c_str()) == 0; }

// Parses an HTML file (strictly: any parse error fails) and prints "TAG <tag>" for every element
// kind and "TEXT <tag> <text>" for every element's whole text, one per line.
const char* kReadHtml = R"(import sys, html5lib
strict = sys.argv[2] == 'strict'
data = open(sys.argv[1], 'rb').read()
p = html5lib.HTMLParser(strict=strict, namespaceHTMLElements=False)
try:
    tree = p.parse(data) if strict else p.parseFragment(data)
except Exception as e:
    print('PARSE ERROR', e, p.errors)
    sys.exit(0)
for t in sorted({e.tag for e in tree.iter() if isinstance(e.tag, str)}):
    print('TAG', t)
for e in tree.iter():
    if isinstance(e.tag, str):
        print('TEXT', e.tag, ''.join(e.itertext()).replace('\n', ' '))
)";

struct Parsed {
    std::set<std::string> tags;
    std::multimap<std::string, std::string> texts;  // tag -> text
    std::string error;
    bool hasText(const std::string& tag, const std::string& text) const
    {
        auto [b, e] = texts.equal_range(tag);
        for (auto it = b; it != e; ++it)
            if (it->second == text) return true;
        return false;
    }
};

Parsed ParseHtml(const std::string& script, const std::string& file, bool strict)
{
    Parsed p;
    std::istringstream lines(Capture("/usr/bin/python3 " + script + " " + file + (strict ? " strict" : " fragment")));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("PARSE ERROR", 0) == 0) p.error = line;
        if (line.rfind("TAG ", 0) == 0) p.tags.insert(line.substr(4));
        if (line.rfind("TEXT ", 0) == 0) {
            auto sp = line.find(' ', 5);
            p.texts.emplace(line.substr(5, sp - 5), sp == std::string::npos ? "" : line.substr(sp + 1));
        }
    }
    return p;
}

// A: R&D.DB, <Q>.DB, SAME.DB, ONLY<A>&.DB; B: R&D.DB with a wider "P&L" and a field "X<Y>",
// <Q>.DB with another key, SAME.DB, B&<ONLY>.DB.
struct Pair {
    fixture::TempDir dir;
    std::string a = dir.sub("a"), b = dir.sub("b");
    Pair()
    {
        auto rd = [](std::uint16_t width, bool extra) {
            engine::TableData t;
            t.definition.tableName = "R&D.DB";
            t.definition.fields = {{"ID", 'I'}, {"P&L", 'A', width}};
            if (extra) t.definition.fields.push_back({"X<Y>", 'S'});
            t.definition.keyFields = 1;
            return t;
        };
        auto q = [](int keys) {
            engine::TableData t = fixture::Master("<Q>.DB");
            t.definition.keyFields = keys;
            return t;
        };
        engine::WriteTables(a, {rd(20, false), q(1), fixture::Master("SAME.DB"), fixture::Master("ONLY<A>&.DB")});
        engine::WriteTables(b, {rd(30, true), q(2), fixture::Master("SAME.DB"), fixture::Master("B&<ONLY>.DB")});
    }
};

}  // namespace

TEST(Report, HtmlIsWellFormedNamesEveryTableAndEscapesNames)
{
    if (!HaveTool("/usr/bin/python3 -c 'import html5lib'")) GTEST_SKIP() << "python3-html5lib is not installed";
    Pair p;
    const std::string script = p.dir.sub("read.py"), html = p.dir.sub("report.html"), one = p.dir.sub("one.html");
    std::ofstream(script) << kReadHtml;
    auto r = orvanta::testing::RunProcess(kCli, {"compare", p.a, p.b, "--html", html, "--same"}, {{"ORVANTA_ENGINE_CONFIG", "/none"}});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "\tComparison\t\nSAME.DB\t<-- same -->\tSAME.DB\n") << "the report leaves standard output alone";

    const std::string raw = Slurp(html);
    for (const char* escaped : {"R&amp;D.DB", "&lt;Q&gt;.DB", "P&amp;L", "X&lt;Y&gt;", "ONLY&lt;A&gt;&amp;.DB",
                                "B&amp;&lt;ONLY&gt;.DB"})
        EXPECT_NE(raw.find(escaped), std::string::npos) << escaped;
    EXPECT_EQ(raw.find("<Q>"), std::string::npos);
    EXPECT_EQ(raw.find("<script"), std::string::npos);
    EXPECT_EQ(raw.find("http"), std::string::npos) << "a report needs no outside file";

    Parsed doc = ParseHtml(script, html, true);
    ASSERT_EQ(doc.error, "");
    const std::set<std::string> allowed = {"html", "head", "meta", "title", "style", "body", "h1", "h2", "h3", "h4", "h5",
                                           "table", "tbody", "tr", "th", "td", "p", "span", "ul", "li", "section", "div",
                                           "footer"};
    for (const auto& t : doc.tags) EXPECT_TRUE(allowed.count(t)) << "unexpected element <" << t << ">";
    // The differing tables head their sections; the one-sided ones are listed.
    EXPECT_TRUE(doc.hasText("h3", "R&D.DB"));
    EXPECT_TRUE(doc.hasText("h3", "<Q>.DB"));
    EXPECT_FALSE(doc.hasText("h3", "SAME.DB"));
    EXPECT_TRUE(doc.hasText("li", "ONLY<A>&.DB"));
    EXPECT_TRUE(doc.hasText("li", "B&<ONLY>.DB"));
    // The field that differs, its detail title, and the field found in B only.
    EXPECT_TRUE(doc.hasText("td", "P&L"));
    EXPECT_TRUE(doc.hasText("h5", "Field P&L"));
    EXPECT_TRUE(doc.hasText("td", "X<Y>"));
    EXPECT_NE(raw.find("<tr class=\"diff\"><td>P&amp;L</td>"), std::string::npos) << "the differing row is marked";
    EXPECT_TRUE(doc.hasText("td", "2")) << "the summary counts the two differing tables";

    // compare-table writes the one table's report.
    r = orvanta::testing::RunProcess(kCli, {"compare-table", p.a, p.b, "R&D.DB", "--html", one}, {{"ORVANTA_ENGINE_CONFIG", "/none"}});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    Parsed table = ParseHtml(script, one, true);
    ASSERT_EQ(table.error, "");
    EXPECT_TRUE(table.hasText("h1", "Structure comparison of R&D.DB"));
    EXPECT_TRUE(table.hasText("td", "X<Y>"));
}

TEST(Report, MarkdownRendersTheSameContentWithNamesEscaped)
{
    if (!HaveTool("/usr/bin/python3 -c 'import html5lib'") || !HaveTool("command -v cmark-gfm"))
        GTEST_SKIP() << "python3-html5lib or cmark-gfm is not installed";
    Pair p;
    const std::string script = p.dir.sub("read.py"), md = p.dir.sub("report.md"), rendered = p.dir.sub("report.html");
    std::ofstream(script) << kReadHtml;
    auto r = orvanta::testing::RunProcess(kCli, {"compare", p.a, p.b, "--markdown", md}, {{"ORVANTA_ENGINE_CONFIG", "/none"}});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    ASSERT_EQ(std::system(("cmark-gfm -e table " + md + " > " + rendered).c_str()), 0);

    const std::string raw = Slurp(rendered);
    EXPECT_EQ(raw.find("<Q>"), std::string::npos) << "a name became markup";
    Parsed doc = ParseHtml(script, rendered, false);
    ASSERT_EQ(doc.error, "");
    const std::set<std::string> allowed = {"h1", "h2", "h3", "h4", "h5", "table", "thead", "tbody", "tr", "th",
                                           "td", "p", "strong", "em", "ul", "li", "DOCUMENT_FRAGMENT"};
    for (const auto& t : doc.tags) EXPECT_TRUE(allowed.count(t)) << "unexpected element <" << t << ">";
    EXPECT_TRUE(doc.hasText("h3", "R&D.DB"));
    EXPECT_TRUE(doc.hasText("h3", "<Q>.DB"));
    EXPECT_TRUE(doc.hasText("td", "ONLY<A>&.DB"));
    EXPECT_TRUE(doc.hasText("td", "B&<ONLY>.DB"));
    EXPECT_TRUE(doc.hasText("td", "X<Y>"));
    EXPECT_TRUE(doc.hasText("h5", "Field P&L"));
    EXPECT_TRUE(doc.hasText("td", "<-differ->"));
}

// The one escaper of both HTML reports, and the Markdown one that shares its character references.
TEST(Report, EscapersTurnMarkupAndControlCharactersIntoText)
{
    struct Case {
        std::string in, html, markdown;
    } cases[] = {
        {"R&D <A> \"q\" 'x'", "R&amp;D &lt;A&gt; &quot;q&quot; &#39;x&#39;", "R&amp;D &lt;A&gt; \"q\" 'x'"},
        {"a\tb\r\nc", "a\tb\r\nc", "a b  c"},
        {std::string("nul\0bel\a" "del\x7f", 12), "nul&#xFFFD;bel&#xFFFD;del&#xFFFD;", "nul&#xFFFD;bel&#xFFFD;del&#xFFFD;"},
        {"*_[x]|#~`\\", "*_[x]|#~`\\", "\\*\\_\\[x\\]\\|\\#\\~\\`\\\\"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // UTF-8 passes as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(compare::HtmlEscape(c.in), c.html);
        EXPECT_EQ(compare::MarkdownEscape(c.in), c.markdown);
    }
}
