#include "dorvel/docx/xml_node.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace dorvel::docx {
namespace {

constexpr const char* kW = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

std::string round_trip(const std::string& input) {
    auto tree = parse_xml_part(input);
    EXPECT_TRUE(tree.ok()) << (tree.ok() ? "" : tree.error().display());
    return tree.ok() ? write_xml_node(*tree) : "";
}

struct RoundTripCase {
    const char* name;
    std::string input;
    std::string expected;
};

class XmlRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(XmlRoundTrip, ParsesAndWritesCanonically) { EXPECT_EQ(round_trip(GetParam().input), GetParam().expected); }

std::string doc(const std::string& body) {
    return std::string("<w:document ") + kW + "><w:body>" + body + "</w:body></w:document>";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlRoundTrip,
    ::testing::Values(
        RoundTripCase{"whitespace between runs is dropped in document.xml",
                      doc("<w:p>\n  <w:r><w:t>a</w:t></w:r>  <w:r><w:t>b</w:t></w:r>\n</w:p>"),
                      doc("<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>")},
        RoundTripCase{"whitespace in footnotes stays",
                      std::string("<w:footnotes ") + kW + "> <w:footnote/> </w:footnotes>",
                      std::string("<w:footnotes ") + kW + "> <w:footnote/> </w:footnotes>"},
        RoundTripCase{"protected elements keep whitespace",
                      doc("<w:p><w:r><w:t> </w:t><w:instrText> </w:instrText></w:r>"
                          "<w:x xml:space=\"preserve\"> <w:y> </w:y></w:x><w:z xml:space=\"default\"> </w:z></w:p>"),
                      doc("<w:p><w:r><w:t> </w:t><w:instrText> </w:instrText></w:r>"
                          "<w:x xml:space=\"preserve\"> <w:y> </w:y></w:x><w:z xml:space=\"default\"/></w:p>")},
        RoundTripCase{"text with letters is kept untrimmed, ideographic spaces go",
                      doc("<w:p> a <w:r/>\xE3\x80\x80\xE3\x80\x80</w:p>"), doc("<w:p> a <w:r/></w:p>")},
        RoundTripCase{"attributes in name order, empty element self-closed",
                      doc(R"(<w:p><w:spacing w:val="1" w:after="2"></w:spacing></w:p>)"),
                      doc(R"(<w:p><w:spacing w:after="2" w:val="1"/></w:p>)")},
        RoundTripCase{"attribute and text escaping",
                      doc("<w:p a=\"&#9;&#10;&#13;&quot;&amp;'\"><w:r><w:t>\t\n&#13;\"&amp;'&lt;&gt;</w:t></w:r></w:p>"),
                      doc("<w:p a=\"&#9;&#10;&#13;&quot;&amp;'\"><w:r><w:t>\t\n&#13;\"&amp;'&lt;&gt;</w:t></w:r></w:p>")},
        RoundTripCase{"comment and instruction inside the root kept, outside dropped",
                      std::string("<?xml version=\"1.0\"?><!-- before --><r><!-- c --><?a b c?><?t?></r><!-- after -->"),
                      "<r><!-- c --><?a b c?><?t?></r>"},
        RoundTripCase{"repeated declaration of the same namespace is dropped",
                      doc(R"(<w:p xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:x="urn:x"/>)"),
                      doc(R"(<w:p xmlns:x="urn:x"/>)")},
        RoundTripCase{"prefix rebound to another namespace is kept",
                      R"(<a:r xmlns:a="urn:1"><a:c xmlns:a="urn:2"/></a:r>)",
                      R"(<a:r xmlns:a="urn:1"><a:c xmlns:a="urn:2"/></a:r>)"},
        RoundTripCase{"default namespace gives unprefixed names, xml prefix kept",
                      R"(<Types xmlns="urn:t"><Default Extension="x" xml:lang="en"/></Types>)",
                      R"(<Types xmlns="urn:t"><Default Extension="x" xml:lang="en"/></Types>)"},
        RoundTripCase{"prefixed element in the default namespace loses its prefix",
                      R"(<r xmlns="urn:t" xmlns:p="urn:t"><p:c/></r>)", R"(<r xmlns="urn:t" xmlns:p="urn:t"><c/></r>)"},
        RoundTripCase{"undeclared default namespace is written back",
                      R"(<r xmlns="urn:t"><c xmlns=""><d/></c></r>)", R"(<r xmlns="urn:t"><c xmlns=""><d/></c></r>)"},
        RoundTripCase{"CDATA with spaces is one text node written as character data",
                      doc("<w:p>  <![CDATA[ x <y> ]]>  </w:p>"), doc("<w:p>   x &lt;y&gt;   </w:p>")},
        RoundTripCase{"byte order mark and UTF-8 text", "\xEF\xBB\xBF<r>\xE4\xB8\xAD</r>", "<r>\xE4\xB8\xAD</r>"}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& c : n) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return n;
    });

struct ErrorCase {
    const char* name;
    std::string input;
    const char* message;
};

TEST(XmlParse, RejectsBadInputWithItsMessage) {
    const ErrorCase cases[] = {
        {"latin-1 e acute", "<r>caf\xE9</r>", "DOCX XML part is not UTF-8"},
        {"overlong slash", "<r>\xC0\xAF</r>", "DOCX XML part is not UTF-8"},
        {"encoded surrogate", "<r>\xED\xA0\x80</r>", "DOCX XML part is not UTF-8"},
        {"document type declaration", "<!DOCTYPE r [<!ENTITY a \"b\">]><r>&a;</r>", "DOCX contains malformed XML"},
        {"external doctype", "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>", "DOCX contains malformed XML"},
        {"unclosed element", "<r><a></r>", "DOCX contains malformed XML"},
        {"unbound prefix", "<w:r/>", "DOCX contains malformed XML"},
        {"empty part", "", "DOCX contains malformed XML"},
        {"control character reference", "<r>&#1;</r>", "DOCX contains malformed XML"},
        {"declared other encoding is still read as UTF-8",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>", "DOCX XML part is not UTF-8"},
    };
    for (const auto& c : cases) {
        auto r = parse_xml_part(c.input);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
        EXPECT_EQ(r.error().causes().size(), 1u) << c.name;
    }
    auto utf8 = parse_xml_part("<r>caf\xE9</r>");
    EXPECT_EQ(utf8.error().causes()[0], "invalid continuation byte at byte offset 6");
    auto dtd = parse_xml_part("<!DOCTYPE r><r/>");
    EXPECT_NE(dtd.error().causes()[0].find("document type declarations are not allowed"), std::string::npos);
}

TEST(XmlParse, DepthIsBoundedWithAClearError) {
    std::string deep;
    for (std::size_t i = 0; i < kMaxXmlDepth + 1; ++i) deep += "<a>";
    for (std::size_t i = 0; i < kMaxXmlDepth + 1; ++i) deep += "</a>";
    auto r = parse_xml_part(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "DOCX contains malformed XML");
    EXPECT_NE(r.error().causes()[0].find("deeper than 1024"), std::string::npos);

    std::string ok;
    for (std::size_t i = 0; i < kMaxXmlDepth; ++i) ok += "<a>";
    for (std::size_t i = 0; i < kMaxXmlDepth; ++i) ok += "</a>";
    EXPECT_TRUE(parse_xml_part(ok).ok());
}

TEST(XmlWrite, CharactersXmlForbidsNeverReachThePart) {
    XmlNode p = new_element("t", {{"a", std::string_view("x\x01y\x0Bz\0", 7)}});
    p.children.push_back(XmlNode::text_node("a\x02\x1F" "b\xEF\xBF\xBE" "c\xFF" "d"));
    std::string out = write_xml_node(p);
    EXPECT_EQ(out, "<t a=\"xyz\">ab" "c\xEF\xBF\xBD" "d</t>");
    EXPECT_TRUE(parse_xml_part(out).ok());
}

TEST(XmlEdit, EnsureChildOrderedFollowsTheSchema) {
    XmlNode rpr = new_element("w:rPr");
    rpr.children.push_back(new_element("w:b"));
    rpr.children.push_back(new_element("w:sz"));
    ensure_child_ordered(rpr, "w:i");
    ensure_child_ordered(rpr, "w:unknown");
    ensure_child_ordered(rpr, "w:b").attributes.set("w:val", "0");
    EXPECT_EQ(write_xml_node(rpr), R"(<w:rPr><w:b w:val="0"/><w:i/><w:sz/><w:unknown/></w:rPr>)");

    XmlNode p = new_element("w:p");
    p.children.push_back(XmlNode::text_node(" "));
    p.children.push_back(new_element("w:r"));
    ensure_child_ordered(p, "w:pPr");
    EXPECT_EQ(write_xml_node(p), "<w:p> <w:pPr/><w:r/></w:p>");

    XmlNode body = new_element("w:body");
    ensure_child_ordered(body, "w:sectPr");  // empty parent: appended, never out of range
    body.children.insert(body.children.begin(), new_element("w:p"));
    ensure_child_ordered(body, "w:tbl");
    EXPECT_EQ(write_xml_node(body), "<w:body><w:p/><w:sectPr/><w:tbl/></w:body>");

    // An unknown element child has no position: a known name goes before it.
    XmlNode sect = new_element("w:sectPr");
    sect.children.push_back(new_element("w:pgSz"));
    sect.children.push_back(new_element("w:foreign"));
    ensure_child_ordered(sect, "w:lnNumType");
    EXPECT_EQ(write_xml_node(sect), "<w:sectPr><w:pgSz/><w:lnNumType/><w:foreign/></w:sectPr>");
}

TEST(XmlEdit, SchemaIndexAndSetters) {
    EXPECT_EQ(schema_child_index("w:rPr", "w:b"), 2u);
    EXPECT_EQ(schema_child_index("w:rPr", "w:sz"), 23u);
    EXPECT_EQ(schema_child_index("w:pPr", "w:pPrChange"), 35u);
    EXPECT_EQ(schema_child_index("w:rPr", "w:nope"), std::nullopt);
    EXPECT_EQ(schema_child_index("w:body", "w:p"), std::nullopt);

    XmlNode e = new_element("x", {{"b", "1"}, {"a", "2"}, {"b", "3"}});
    set_attr_i64(e, "n", -240);
    set_attr_u64(e, "u", 0);
    EXPECT_EQ(write_xml_node(e), R"(<x a="2" b="3" n="-240" u="0"/>)");
    EXPECT_TRUE(e.remove_attr("b"));
    EXPECT_FALSE(e.remove_attr("b"));
    remove_children(e, "none");
    EXPECT_EQ(write_xml_node(clone_xml_node(e)), R"(<x a="2" n="-240" u="0"/>)");
}

TEST(XmlRead, VisibleTextSkipsOnlyHiddenMarkerRuns) {
    auto text_of = [](const std::string& paragraph) {
        auto tree = parse_xml_part(std::string("<w:p ") + kW + ">" + paragraph + "</w:p>");
        EXPECT_TRUE(tree.ok());
        return paragraph_visible_text(*tree);
    };
    const std::string hidden = "<w:r><w:rPr><w:vanish/></w:rPr><w:t>MTLATEX:inline:x</w:t></w:r>";
    const std::string shown = "<w:r><w:t>MTLATEX:inline:x</w:t></w:r>";
    const std::string y = "<w:r><w:t>y</w:t></w:r>";
    EXPECT_EQ(text_of(hidden + y), "y");
    EXPECT_EQ(text_of(shown + y), "MTLATEX:inline:xy");
    EXPECT_EQ(text_of("<w:r><w:rPr><w:vanish/></w:rPr><w:t>z</w:t></w:r>"), "z");
    EXPECT_EQ(text_of("<w:r><w:instrText>PAGE</w:instrText><w:t>1</w:t></w:r>"), "1");

    auto tree = parse_xml_part(std::string("<w:body ") + kW +
                               "><w:p><w:r><w:t>a</w:t></w:r><w:txbx><w:p><w:r><w:t>b</w:t></w:r></w:p></w:txbx>"
                               "</w:p></w:body>");
    ASSERT_TRUE(tree.ok());
    std::vector<std::string> texts;
    collect_paragraph_texts(*tree, texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"ab", "b"}));
    std::string run_text;
    collect_text(*tree, run_text);
    EXPECT_EQ(run_text, "ab");
    EXPECT_TRUE(contains_element(*tree, "w:txbx"));
    EXPECT_FALSE(contains_element(*tree, "w:tbl"));
}

}  // namespace
}  // namespace dorvel::docx
