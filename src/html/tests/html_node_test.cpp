#include "dorvel/html/html_node.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace dorvel::html {
namespace {

std::string round_trip(std::string_view input) {
    auto nodes = parse_html(input);
    EXPECT_TRUE(nodes.ok());
    std::string out;
    for (const auto& node : *nodes) serialize_html(node, false, out);
    return out;
}

struct RoundTripCase {
    const char* name;
    const char* input;
    const char* expected;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ParsesAndWritesBack) {
    EXPECT_EQ(round_trip(GetParam().input), GetParam().expected) << GetParam().name;
}

const RoundTripCase kRoundTrips[] = {
    {"double quote in value picks single quotes", R"(<span data-x='say "hi"'>q</span>)",
     R"(<span data-x='say "hi"'>q</span>)"},
    {"both quotes in value escape the double quote", R"(<a title="it's &quot;x&quot;">t</a>)",
     R"(<a title="it's &quot;x&quot;">t</a>)"},
    {"less-than before digit is text", "a <3 b", "a &lt;3 b"},
    {"upper-case names are lowered, first duplicate wins", R"(<DIV ID=a id=b Class="c">x</DIV>)",
     R"(<div id="a" class="c">x</div>)"},
    {"boolean attribute written bare", R"(<input checked><option selected="false">o</option>)",
     "<input checked><option selected>o</option>"},
    {"empty value of a normal attribute stays quoted", R"(<a href>x</a>)", R"(<a href="">x</a>)"},
    {"greater-than inside quotes does not end the tag", R"(<a title="a>b">x</a>)", R"(<a title="a&gt;b">x</a>)"},
    {"unclosed quote takes the rest", R"(<a title="x>y</a>)", R"(<a title="x&gt;y&lt;/a&gt;"></a>)"},
    {"p closes open p", "<p>a<p>b", "<p>a</p><p>b</p>"},
    {"li closes open li", "<ul><li>a<li>b</ul>", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>"},
    {"th closes open td", "<tr><td>a<th>b</tr>", "<tr>\n<td>a</td><th>b</th>\n</tr>"},
    {"tr inside open td nests", "<td>a<tr>b", "<td>a<tr>b</tr>\n</td>"},
    {"div inside open p nests", "<p>a<div>b</div></p>", "<p>a<div>b</div></p>"},
    {"end tag closes inner span", "<div><span>a</div>b", "<div><span>a</span></div>b"},
    {"unmatched end tag closes all and is dropped", "<div><p>a</em>b", "<div><p>a</p></div>b"},
    {"empty end tag closes all", "<div><b>x</>y", "<div><b>x</b></div>y"},
    {"trailing end-tag opener", "<div>x</", "<div>x</div>"},
    {"script text stays raw, upper-case end tag", "<script>if (a < b && c) x = '&amp;';</SCRIPT>",
     "<script>if (a < b && c) x = '&amp;';</script>"},
    {"unterminated script runs to the end", "<style>a<b", "<style>a<b</style>"},
    {"declarations and processing instructions vanish", "<!DOCTYPE html><?xml version=\"1.0\"?><![CDATA[x]]><p>t</p>",
     "<p>t</p>"},
    {"comment with dashes stays", "<!-- a -- b -->", "<!-- a -- b -->"},
    {"shortest comment", "<!-->x", "<!-->x"},
    {"unterminated comment takes the rest", "<p>a<!-- b", "<p>a<!-- b</p>"},
    {"named reference decoded", "a&nbsp;b &amp;lt; &lt", "a\u00a0b &amp;lt; &amp;lt"},
    {"numeric references", "&#65;&#x42;&#X43;&#0;&#11;&#xD800;&#x110000;&#128;",
     "ABC&amp;#0;&amp;#11;&amp;#xD800;&amp;#x110000;\u0080"},
    {"reference in attribute decoded", R"(<a title="&lt;&quot;&#39;">x</a>)", R"(<a title="&lt;&quot;'">x</a>)"},
    {"void element self-close dropped", "<br/><img src=a.png />", R"(<br><img src="a.png">)"},
    {"div with slash stays open", "<div/>x", "<div>x</div>"},
    {"unquoted value keeps slashes", "<a href=a/b>x</a>", R"(<a href="a/b">x</a>)"},
    {"equals where a name starts stops attributes", "<a =x y=1>t</a>", "<a>t</a>"},
    {"line breaks between block children only", "<section><p>a</p><p>b</p></section>",
     "<section><p>a</p>\n<p>b</p></section>"},
    {"existing newline text adds nothing", "<div>\n<p>a</p>\n<p>b</p>\n</div>", "<div>\n<p>a</p>\n<p>b</p>\n</div>"},
};

std::string case_name(const ::testing::TestParamInfo<RoundTripCase>& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Html, RoundTrip, ::testing::ValuesIn(kRoundTrips), case_name);

TEST(HtmlTree, TextRunsAroundLessThanAreSeparateNodes) {
    auto nodes = parse_html("a <3 b");
    ASSERT_TRUE(nodes.ok());
    ASSERT_EQ(nodes->size(), 3u);
    EXPECT_EQ((*nodes)[0].text(), "a ");
    EXPECT_EQ((*nodes)[1].text(), "<");
    EXPECT_EQ((*nodes)[2].text(), "3 b");
}

TEST(HtmlTree, BuiltDivWithTwoParagraphsGetsLineBreaks) {
    HtmlNode div = new_html_element("div", {"class", "x"},
                                    {new_html_element("p", {"class", "a"}, {HtmlNode::make_text("1")}),
                                     new_html_element("p", {"class", "b"}, {HtmlNode::make_text("2")})});
    EXPECT_EQ(serialize_html(div), "<div class=\"x\">\n<p class=\"a\">1</p>\n<p class=\"b\">2</p>\n</div>");
    div.children().pop_back();
    EXPECT_EQ(serialize_html(div), "<div class=\"x\"><p class=\"a\">1</p></div>");
}

TEST(HtmlTree, HasClassAndFindBody) {
    auto nodes =
        parse_html("<html><body id=outer><body id=inner><h1 class=\"title  main\">t</h1></body></body></html>");
    ASSERT_TRUE(nodes.ok());
    HtmlNode& root = (*nodes)[0];
    HtmlNode* body = find_body(root);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(*body->attribute("id"), "outer");
    const HtmlNode& h1 = body->children()[0].children()[0];
    EXPECT_TRUE(has_class(h1, "title"));
    EXPECT_TRUE(has_class(h1, "main"));
    EXPECT_FALSE(has_class(h1, "Title"));
    EXPECT_FALSE(has_class(HtmlNode::make_text("title"), "title"));
}

TEST(HtmlTree, DeepNestingFailsCleanly) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<div>";
    auto nodes = parse_html(deep);
    ASSERT_FALSE(nodes.ok());
    EXPECT_EQ(nodes.error().message(), "HTML elements nest deeper than 1024 levels");

    // Deep but closed-as-you-go siblings are fine, and so are many void elements.
    std::string wide;
    for (int i = 0; i < 100000; ++i) wide += "<p>x<br>";
    EXPECT_TRUE(parse_html(wide).ok());
}

TEST(HtmlTree, ManyAttributesKeepTheFirstOfEachName) {
    std::string tag = "<p";
    for (int i = 0; i < 40; ++i) tag += " a" + std::to_string(i) + "=" + std::to_string(i);
    tag += " a3=x A39=y a40=z>";
    auto nodes = parse_html(tag);
    ASSERT_TRUE(nodes.ok());
    const auto& attributes = (*nodes)[0].attributes();
    ASSERT_EQ(attributes.size(), 41u);
    EXPECT_EQ(*(*nodes)[0].attribute("a3"), "3");
    EXPECT_EQ(*(*nodes)[0].attribute("a39"), "39");
    EXPECT_EQ(attributes.back(), (HtmlNode::Attribute{"a40", "z"}));
}

// A hostile tag: tens of thousands of attributes, every name given twice
// (the second time with another case and value). Each name keeps its first
// value, in source order.
TEST(HtmlTree, HostileTagKeepsTheFirstOfEveryName) {
    constexpr int kNames = 40000;
    std::string tag = "<p";
    for (int i = 0; i < kNames; ++i) tag += " a" + std::to_string(i) + "=" + std::to_string(i);
    for (int i = kNames - 1; i >= 0; --i) tag += " A" + std::to_string(i) + "=late";
    tag += ">x</p>";
    auto nodes = parse_html(tag);
    ASSERT_TRUE(nodes.ok());
    const auto& attributes = (*nodes)[0].attributes();
    ASSERT_EQ(attributes.size(), static_cast<std::size_t>(kNames));
    for (int i : {0, 1, 17, kNames / 2, kNames - 1}) {
        EXPECT_EQ(attributes[static_cast<std::size_t>(i)],
                  (HtmlNode::Attribute{"a" + std::to_string(i), std::to_string(i)}));
    }
    EXPECT_EQ((*nodes)[0].children().size(), 1u);
}

// For the post-processing, blank top-level text goes at once and a run of
// text nodes keeps only its first node apart, so a flood of stray "<" is
// two nodes, not one per character; the page written is the same.
TEST(HtmlTree, PostprocessingParseJoinsTextRuns) {
    const HtmlParseOptions joined{.for_postprocessing = true};
    auto flood = parse_html(std::string(100000, '<'), joined);
    ASSERT_TRUE(flood.ok());
    EXPECT_EQ(flood->size(), 2u);

    auto top = parse_html(" \n<b>x</b> \na <3 < b", joined);
    ASSERT_TRUE(top.ok());
    ASSERT_EQ(top->size(), 3u);
    EXPECT_TRUE((*top)[0].is_element("b"));
    EXPECT_EQ((*top)[1].text(), " \na ");
    EXPECT_EQ((*top)[2].text(), "<3 < b");

    const char* inputs[] = {
        "<div>\n<h1 class=title>T</h1>\n<<x<<</div>",
        "<body>a<<b<i>c</i> <<d</body>",
        "<<x",
        " < < < ",
    };
    for (const char* input : inputs) {
        auto plain = parse_html(input);
        auto join = parse_html(input, joined);
        ASSERT_TRUE(plain.ok() && join.ok());
        std::string a, b;
        for (const auto& n : *plain)
            if (!(n.is_text() && n.text().find_first_not_of(" \n") == std::string::npos)) serialize_html(n, false, a);
        for (const auto& n : *join) serialize_html(n, false, b);
        EXPECT_EQ(a, b) << input;
    }
}

TEST(HtmlTree, EntityTableHasEveryNameWithSemicolon) {
    // Spot checks across the table, including multi-character replacements.
    EXPECT_EQ(decode_character_references("&AElig;&zwnj;&NotEqualTilde;&fjlig;"), "\u00c6\u200c\u2242\u0338fj");
    EXPECT_EQ(decode_character_references("&AElig &aelig;"), "&AElig \u00e6");
    EXPECT_EQ(decode_character_references("&unknown; & &;"), "&unknown; & &;");
}

}  // namespace
}  // namespace dorvel::html
