/*
 * Tests the XML layer the DOCX passes stand on: parse_xml_part turns the bytes of a part into an
 * XmlNode tree, and write_xml_node turns a tree back into bytes in one canonical form. The first
 * tests pin that form and the errors for bad input, the middle ones the editing and text-reading
 * helpers. The last group covers writes_stable_xml, which tells whether a tree would come back
 * unchanged from being written and read again. That answer is checked against real round trips,
 * first for chosen edits and then for random ones.
 */
#include "dorvel/docx/xml_node.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <random>

namespace dorvel::docx {
namespace {

constexpr const char* kW = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

// A failed parse is recorded without ending the test and gives an empty string, so the result is
// not dereferenced and the caller's comparison fails as well.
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

// Input and expected output are often the same text: such a case says that the form is already
// canonical and has to survive untouched.
TEST_P(XmlRoundTrip, ParsesAndWritesCanonically) { EXPECT_EQ(round_trip(GetParam().input), GetParam().expected); }

// The root is w:document, which matters for the whitespace cases: under it the reader drops blank
// text between elements, while under w:footnotes it keeps it.
std::string doc(const std::string& body) {
    return std::string("<w:document ") + kW + "><w:body>" + body + "</w:body></w:document>";
}

// Under w:document a text node goes only if it is blank throughout, with the ideographic space
// counting as blank. Text in w:t, in w:instrText or under xml:space="preserve" is kept, and
// xml:space="default" gives no such protection. In the CDATA case the two spaces outside and the
// one inside join into three on each side, which shows that the pieces become one node before
// blankness is judged.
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
        RoundTripCase{
            "attribute and text escaping",
            doc("<w:p a=\"&#9;&#10;&#13;&quot;&amp;'\"><w:r><w:t>\t\n&#13;\"&amp;'&lt;&gt;</w:t></w:r></w:p>"),
            doc("<w:p a=\"&#9;&#10;&#13;&quot;&amp;'\"><w:r><w:t>\t\n&#13;\"&amp;'&lt;&gt;</w:t></w:r></w:p>")},
        RoundTripCase{
            "comment and instruction inside the root kept, outside dropped",
            std::string("<?xml version=\"1.0\"?><!-- before --><r><!-- c --><?a b c?><?t?></r><!-- after -->"),
            "<r><!-- c --><?a b c?><?t?></r>"},
        RoundTripCase{
            "repeated declaration of the same namespace is dropped",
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
        RoundTripCase{"undeclared default namespace is written back", R"(<r xmlns="urn:t"><c xmlns=""><d/></c></r>)",
                      R"(<r xmlns="urn:t"><c xmlns=""><d/></c></r>)"},
        RoundTripCase{"CDATA with spaces is one text node written as character data",
                      doc("<w:p>  <![CDATA[ x <y> ]]>  </w:p>"), doc("<w:p>   x &lt;y&gt;   </w:p>")},
        RoundTripCase{"byte order mark and UTF-8 text", "\xEF\xBB\xBF<r>\xE4\xB8\xAD</r>", "<r>\xE4\xB8\xAD</r>"}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter's name and wants
        // the names distinct. Two case names that differ only in punctuation would therefore clash
        // after this replacement.
        std::string n = info.param.name;
        for (char& c : n) {
            // The cast is needed because isalnum is undefined for a negative char.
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
    // Bytes that are not UTF-8 have a message of their own, and other faults share the one for
    // malformed XML. An encoding named in the XML declaration changes nothing: the part is still
    // read as UTF-8. The document type cases are refused although well-formed XML allows such
    // declarations.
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
        {"declared other encoding is still read as UTF-8", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>",
         "DOCX XML part is not UTF-8"},
    };
    for (const auto& c : cases) {
        auto r = parse_xml_part(c.input);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
        // The specific reason is carried as a single cause beside the general message; later
        // checks read it as causes()[0].
        EXPECT_EQ(r.error().causes().size(), 1u) << c.name;
    }
    auto utf8 = parse_xml_part("<r>caf\xE9</r>");
    // "<r>caf" takes bytes 0 to 5, so the bad byte is at offset 6. 0xE9 opens a three-byte
    // sequence and "<" cannot continue it; the offset given is that of the opening byte.
    EXPECT_EQ(utf8.error().causes()[0], "invalid continuation byte at byte offset 6");
    // Even a declaration that defines no entity is refused, and the cause says why.
    auto dtd = parse_xml_part("<!DOCTYPE r><r/>");
    EXPECT_NE(dtd.error().causes()[0].find("document type declarations are not allowed"), std::string::npos);
}

// The check passes over ASCII eight bytes at a time: a fault at each place
// of such a block, and one right behind valid multibyte text, is still
// found at its own offset.
TEST(XmlParse, FindsTheFirstUtf8FaultWhereverItSitsInLongAsciiText) {
    struct Case {
        // Counted from the start of the part, so it includes the three bytes of "<r>" and the text
        // before the fault. It must not be less than their sum, or the padding length would wrap
        // around.
        std::size_t offset;
        std::string fault;
        std::string before;  // valid text ahead of the fault
        const char* problem;
    };
    // Offsets 7 and 8 are the last byte of the first block of eight and the first byte of the
    // second; 15 and 16 do the same one block later.
    const Case cases[] = {
        {7, "\xE9", "", "invalid continuation byte"},
        {8, "\xE9", "", "invalid continuation byte"},
        {15, "\x80", "", "unexpected continuation byte"},
        {16, "\xC0\xAF", "", "invalid lead byte"},
        {17, "\xED\xA0\x80", "", "encoded surrogate"},
        {40, "\xF5\x80\x80\x80", "\xE4\xB8\xAD\xE6\x96\x87", "invalid lead byte"},
    };
    for (const auto& c : cases) {
        std::string part = "<r>" + c.before;
        // Pads with ASCII up to the wanted offset. For offset 40 the part already holds 3 + 6 = 9
        // bytes, so 31 letters are added.
        part.append(c.offset - part.size(), 'a');
        part += c.fault;
        // The text behind the fault keeps it away from the end of the input, so a block-wise scan
        // meets it in the middle of long text.
        part += std::string(30, 'b') + "</r>";
        auto r = parse_xml_part(part);
        ASSERT_FALSE(r.ok()) << c.offset;
        EXPECT_EQ(r.error().causes()[0], std::string(c.problem) + " at byte offset " + std::to_string(c.offset))
            << c.offset;
    }
    // Long text of many scripts with no fault reads as it is.
    std::string text;
    // One repetition is 27 bytes long, and 27 has no factor in common with 8, so over 50
    // repetitions the two-, three- and four-byte characters fall on each alignment to a block.
    for (int i = 0; i < 50; ++i) text += "plain ascii text \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80 ";
    auto good = parse_xml_part("<r>" + text + "</r>");
    ASSERT_TRUE(good.ok()) << good.error().display();
    EXPECT_EQ(good->children.at(0).text, text);
}

// The reader resolves namespaces itself; a part a namespace-aware XML
// reader refuses is refused with that reader's description and place, and
// the first fault of the part is the one named even when a plain XML fault
// follows it.
TEST(XmlParse, RefusesNamespaceFaultsAsANamespaceReaderDescribesThem) {
    // Columns count from 1. A namespace fault is placed at the "<" of the tag that holds it, as in
    // "<r><w:p/></r>", where the tag starts at column 4. A bad character in a name is placed at
    // the character itself: in the case with "<a:x:y/>" the tag starts at column 20 and its second
    // colon is at column 24. Two attributes are duplicates when namespace and local name agree,
    // whatever their prefixes.
    const std::pair<std::string, std::string> cases[] = {
        {"<r><w:p/></r>", "unbound prefix at line 1 column 4"},
        {R"(<r xmlns:a="urn:a"><a:p b:x="1"/></r>)", "unbound prefix at line 1 column 20"},
        {R"(<r xmlns:a="urn:1" xmlns:b="urn:1" a:x="1" b:x="2"/>)", "duplicate attribute at line 1 column 1"},
        {R"(<r xmlns:p=""/>)", "must not undeclare prefix at line 1 column 1"},
        {R"(<r xmlns:xml="urn:other"/>)",
         "reserved prefix (xml) must not be undeclared or bound to another namespace name at line 1 column 1"},
        {R"(<r xmlns:x="http://www.w3.org/XML/1998/namespace"/>)",
         "prefix must not be bound to one of the reserved namespace names at line 1 column 1"},
        {R"(<r xmlns:xmlns="urn:x"/>)",
         "reserved prefix (xmlns) must not be declared or undeclared at line 1 column 1"},
        {R"(<r xmlns="http://www.w3.org/2000/xmlns/"/>)",
         "prefix must not be bound to one of the reserved namespace names at line 1 column 1"},
        {R"(<r xmlns:a="urn:a"><a:x:y/></r>)", "not well-formed (invalid token) at line 1 column 24"},
        {"<r><:a/></r>", "not well-formed (invalid token) at line 1 column 5"},
        {R"(<r xmlns:a="urn:a"><a:1/></r>)", "not well-formed (invalid token) at line 1 column 23"},
        {"<r xmlns:a=\"urn:a\"><a:\xC2\xB7x/></r>", "not well-formed (invalid token) at line 1 column 23"},
        {R"(<r xmlns:a="urn:a"><b:x/><unclosed></r>)", "unbound prefix at line 1 column 20"},
    };
    for (const auto& [input, cause] : cases) {
        auto r = parse_xml_part(input);
        ASSERT_FALSE(r.ok()) << input;
        EXPECT_EQ(r.error().message(), "DOCX contains malformed XML") << input;
        // Has to stop the test here, since the next line indexes the list.
        ASSERT_EQ(r.error().causes().size(), 1u) << input;
        EXPECT_EQ(r.error().causes()[0], cause) << input;
    }
    // Prefixes of one namespace on different local names, a letter beyond
    // ASCII after the colon and the xml prefix are all fine.
    auto fine =
        parse_xml_part("<r xmlns:a=\"urn:a\" xmlns:b=\"urn:a\" a:x=\"1\" b:y=\"2\"><a:\xC3\xA9x xml:lang=\"en\"/></r>");
    ASSERT_TRUE(fine.ok()) << fine.error().display();
    // Both prefixes of the one namespace are kept as written, so the reader does not fold them
    // into one. The declarations are sorted among the other attributes by name.
    EXPECT_EQ(write_xml_node(*fine),
              "<r a:x=\"1\" b:y=\"2\" xmlns:a=\"urn:a\" xmlns:b=\"urn:a\"><a:\xC3\xA9x xml:lang=\"en\"/></r>");
}

// The writer's character check passes over plain ASCII eight bytes at a
// time: a character it would drop or replace is still seen at every place
// of such a block, and the line ends and tabs it escapes are kept.
TEST(XmlWrite, EveryCharacterCheckSeesAFaultAnywhereInLongText) {
    // The NUL is built with a count because the literal "\0" would convert to an empty string.
    // 0xFF cannot occur in UTF-8, 0xC3 lacks its second byte, and the last entry is U+FFFE,
    // well-formed UTF-8 that XML still forbids.
    const std::string faults[] = {std::string(1, '\0'), "\x01", "\x1F", "\x0B", "\xFF", "\xC3", "\xEF\xBF\xBE"};
    for (const std::string& fault : faults) {
        // Positions 0 to 19 cover two full blocks of eight and the start of a third.
        for (std::size_t at = 0; at < 20; ++at) {
            std::string text(24, 'a');
            text.insert(at, fault);
            EXPECT_FALSE(writes_every_character(text)) << at << " " << static_cast<int>(fault[0]);
        }
    }
    std::string kept;
    // The tilde and 0x7F are the top of the ASCII range. XML allows 0x7F although it is a control
    // character, so the check must let it through.
    for (int i = 0; i < 10; ++i) kept += "plain words\t\n\r ~\x7F \xC3\xA9\xE4\xB8\xAD ";
    EXPECT_TRUE(writes_every_character(kept));
}

TEST(XmlParse, DepthIsBoundedWithAClearError) {
    std::string deep;
    // One level too many. The root counts as the first level, so with the limit of 1024 named in
    // the message, 1025 nested elements are refused and 1024, tried below, are still read.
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

// Serialized markup goes out as it is, escaping and all, between the
// nodes around it.
TEST(XmlWrite, MarkupIsWrittenAsItIs) {
    // The text node beside the markup shows the difference: its "&" is escaped, while the "&lt;"
    // in the markup is not escaped a second time.
    XmlNode p = XmlNode::element("w:p");
    p.children.push_back(XmlNode::text_node("a&"));
    p.children.push_back(XmlNode::markup(R"(<w:r><w:t xml:space="preserve">&lt; b</w:t></w:r>)"));
    p.children.push_back(XmlNode::element("w:r"));
    EXPECT_EQ(write_xml_node(p), R"(<w:p>a&amp;<w:r><w:t xml:space="preserve">&lt; b</w:t></w:r><w:r/></w:p>)");
}

TEST(XmlWrite, CharactersXmlForbidsNeverReachThePart) {
    // The length is given because a zero byte would otherwise end the view. The 7 bytes are x,
    // 0x01, y, 0x0B, z, the written zero and the literal's own terminator, and only x, y and z
    // remain in the output.
    XmlNode p = new_element("t", {{"a", std::string_view("x\x01y\x0Bz\0", 7)}});
    // The literal is split since a hex escape would take a following b, c or d as another digit.
    // Characters that XML forbids vanish, but the stray byte 0xFF is not well-formed UTF-8 and
    // becomes U+FFFD, written as EF BF BD.
    p.children.push_back(
        XmlNode::text_node("a\x02\x1F"
                           "b\xEF\xBF\xBE"
                           "c\xFF"
                           "d"));
    std::string out = write_xml_node(p);
    EXPECT_EQ(out,
              "<t a=\"xyz\">ab"
              "c\xEF\xBF\xBD"
              "d</t>");
    EXPECT_TRUE(parse_xml_part(out).ok());
}

TEST(XmlEdit, EnsureChildOrderedFollowsTheSchema) {
    XmlNode rpr = new_element("w:rPr");
    rpr.children.push_back(new_element("w:b"));
    rpr.children.push_back(new_element("w:sz"));
    // w:i has a place between w:b and w:sz and goes there. A name without a place goes to the end,
    // and a child that exists already is returned instead of being added again, which is why the
    // attribute set on w:b lands on the first one.
    ensure_child_ordered(rpr, "w:i");
    ensure_child_ordered(rpr, "w:unknown");
    ensure_child_ordered(rpr, "w:b").attributes.set("w:val", "0");
    EXPECT_EQ(write_xml_node(rpr), R"(<w:rPr><w:b w:val="0"/><w:i/><w:sz/><w:unknown/></w:rPr>)");

    XmlNode p = new_element("w:p");
    p.children.push_back(XmlNode::text_node(" "));
    p.children.push_back(new_element("w:r"));
    // Text has no place in the order, so w:pPr goes right before the first element that must
    // follow it and stays behind the leading space.
    ensure_child_ordered(p, "w:pPr");
    EXPECT_EQ(write_xml_node(p), "<w:p> <w:pPr/><w:r/></w:p>");

    XmlNode body = new_element("w:body");
    ensure_child_ordered(body, "w:sectPr");  // empty parent: appended, never out of range
    body.children.insert(body.children.begin(), new_element("w:p"));
    // w:body has no child order of its own, so the new table is simply appended, even behind
    // w:sectPr. A caller that needs it earlier has to insert it itself.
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
    // Positions count from 0: w:rStyle and w:rFonts come before w:b, which gives 2.
    EXPECT_EQ(schema_child_index("w:rPr", "w:b"), 2u);
    EXPECT_EQ(schema_child_index("w:rPr", "w:sz"), 23u);
    EXPECT_EQ(schema_child_index("w:pPr", "w:pPrChange"), 35u);
    // No position is the answer both for an unknown child of a known parent and for a parent
    // without a recorded order.
    EXPECT_EQ(schema_child_index("w:rPr", "w:nope"), std::nullopt);
    EXPECT_EQ(schema_child_index("w:body", "w:p"), std::nullopt);

    // "b" is given twice and the later value wins, so the element starts with a="2" and b="3".
    XmlNode e = new_element("x", {{"b", "1"}, {"a", "2"}, {"b", "3"}});
    set_attr_i64(e, "n", -240);
    set_attr_u64(e, "u", 0);
    EXPECT_EQ(write_xml_node(e), R"(<x a="2" b="3" n="-240" u="0"/>)");
    // The return value tells whether there was something to remove, so the second call gives
    // false.
    EXPECT_TRUE(e.remove_attr("b"));
    EXPECT_FALSE(e.remove_attr("b"));
    remove_children(e, "none");
    EXPECT_EQ(write_xml_node(clone_xml_node(e)), R"(<x a="2" n="-240" u="0"/>)");
}

// A run is left out only if it is hidden and its text is a formula marker. The same marker in a
// shown run is read, and so is the hidden "z"; a field instruction does not count as text.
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
    // The paragraph in the text box is read twice, once as part of the paragraph around it ("ab")
    // and once by itself ("b"), with the outer one first. collect_text below walks the same tree
    // once and so gives "ab".
    collect_paragraph_texts(*tree, texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"ab", "b"}));
    std::string run_text;
    collect_text(*tree, run_text);
    EXPECT_EQ(run_text, "ab");
    EXPECT_TRUE(contains_element(*tree, "w:txbx"));
    EXPECT_FALSE(contains_element(*tree, "w:tbl"));
}

TEST(XmlRead, RunCharacterElementsReadAsTheyShow) {
    struct Case {
        const char* name;
        const char* runs;
        const char* text;
    };
    // In the first case the text sits in two w:t elements, and joining those alone would give "图
    // 31"; the element between them has to supply the hyphen.
    const Case cases[] = {
        {"a non-breaking hyphen reads as a hyphen", "<w:r><w:t>图 3</w:t><w:noBreakHyphen/><w:t>1</w:t></w:r>",
         "图 3-1"},
        {"a number of three parts",
         "<w:r><w:t>(1</w:t><w:noBreakHyphen/><w:t>2</w:t><w:noBreakHyphen/><w:t>3)</w:t></w:r>", "(1-2-3)"},
        {"a soft hyphen reads as nothing", "<w:r><w:t>co</w:t><w:softHyphen/><w:t>operate</w:t></w:r>", "cooperate"},
        {"a tab reads as nothing", "<w:r><w:tab/><w:t>(2-1)</w:t></w:r>", "(2-1)"},
    };
    for (const Case& c : cases) {
        auto tree = parse_xml_part(std::string("<w:p ") + kW + ">" + c.runs + "</w:p>");
        ASSERT_TRUE(tree.ok()) << c.name;
        std::string collected;
        collect_text(*tree, collected);
        // The three readers must agree on these elements, or a caption could be matched by one of
        // them and missed by another. The last check uses the whole text as its own prefix.
        EXPECT_EQ(collected, c.text) << c.name;
        EXPECT_EQ(paragraph_visible_text(*tree), c.text) << c.name;
        EXPECT_TRUE(text_starts_with(*tree, c.text)) << c.name;
    }
    // The prefix test decides at the hyphen as at any character.
    auto tree =
        parse_xml_part(std::string("<w:p ") + kW + "><w:r><w:t>3</w:t><w:noBreakHyphen/><w:t>1</w:t></w:r></w:p>");
    ASSERT_TRUE(tree.ok());
    EXPECT_TRUE(text_starts_with(*tree, "3-"));
    // This prefix would match if the hyphen element were skipped. The one after it is longer than
    // the text and so cannot be a prefix.
    EXPECT_FALSE(text_starts_with(*tree, "31"));
    EXPECT_FALSE(text_starts_with(*tree, "3-1-"));
}

// What writing `tree` and reading it back gives, written again, against what
// writing it gives: equal when the part needs no second normalisation.
bool reads_back_as_written(const XmlNode& tree) {
    const std::string written = write_xml_node(tree);
    auto again = parse_xml_part(written);
    // The second read comes first in the condition, so markup that the reader refuses counts as
    // not reading back.
    return again.ok() && write_xml_node(*again) == written;
}

XmlNode parsed(const std::string& xml) {
    auto tree = parse_xml_part(xml);
    EXPECT_TRUE(tree.ok()) << xml;
    return tree.ok() ? *tree : XmlNode::element("x");
}

// Relies on the shape made by doc: the first child of the root is w:body and its first child is
// the paragraph. A reference is returned so that edits reach the tree itself.
XmlNode& first_paragraph(XmlNode& document) { return document.children[0].children[0]; }

TEST(XmlStable, NamesWhatTheReaderWouldChange) {
    const std::string base = doc("<w:p><w:r><w:t xml:space=\"preserve\"> a </w:t></w:r></w:p>");
    struct Case {
        const char* name;
        // Applied to a freshly parsed tree, so it may change anything below or on the root.
        std::function<void(XmlNode&)> edit;
        bool stable;
    };
    auto add_text = [](std::string text) {
        // The text is captured by copy because the returned function is called after the parameter
        // is gone.
        return [text](XmlNode& d) { first_paragraph(d).children.push_back(XmlNode::text_node(text)); };
    };
    auto in_t = [](std::string text) {
        // Goes from the paragraph to its run, the w:t in it and the text node there, so it
        // replaces the text and adds no second node.
        return [text](XmlNode& d) { first_paragraph(d).children[0].children[0].children[0].text = text; };
    };
    // A tree is unstable if the reader would drop, merge or refuse something: blank text between
    // runs goes, neighbouring texts become one node, an unbound prefix fails the parse. Carriage
    // returns and quotes are fine since the writer escapes them.
    const std::vector<Case> cases = {
        {"a part as read", [](XmlNode&) {}, true},
        {"blank text between runs", add_text(" \n"), false},
        {"a no-break space alone between runs", add_text("\xC2\xA0"), false},
        {"blank text inside w:t", in_t("  "), true},
        {"text beside text",
         [](XmlNode& d) {
             auto& t = first_paragraph(d).children[0].children[0];
             t.children.push_back(XmlNode::text_node("b"));
         },
         false},
        {"an empty text", add_text(""), false},
        {"a carriage return, which the writer escapes", in_t("a\rb\tc\n"), true},
        {"a control character the writer drops", in_t("a\x01"), false},
        {"ill-formed UTF-8", in_t("a\xFF"), false},
        {"U+FFFE", in_t("a\xEF\xBF\xBE"), false},
        {"Chinese text", in_t("\xE4\xB8\xAD\xE6\x96\x87"), true},
        {"a comment", [](XmlNode& d) { first_paragraph(d).children.push_back(XmlNode::comment("c")); }, false},
        {"serialized markup", [](XmlNode& d) { first_paragraph(d).children.push_back(XmlNode::markup("<w:r/>")); },
         false},
        {"an unbound element prefix", [](XmlNode& d) { first_paragraph(d).name = "w14:p"; }, false},
        {"an unbound attribute prefix", [](XmlNode& d) { first_paragraph(d).attributes.set("w14:paraId", "1"); },
         false},
        {"a declared prefix",
         [](XmlNode& d) {
             d.attributes.set("xmlns:w14", "http://schemas.microsoft.com/office/word/2010/wordml");
             first_paragraph(d).attributes.set("w14:paraId", "1");
         },
         true},
        {"a declaration repeating the one in scope",
         [](XmlNode& d) {
             first_paragraph(d).attributes.set("xmlns:w",
                                               "http://schemas.openxmlformats.org/wordprocessingml/2006/main");
         },
         false},
        {"an empty default namespace", [](XmlNode& d) { first_paragraph(d).attributes.set("xmlns", ""); }, false},
        {"a prefixed element in the default namespace",
         [](XmlNode& d) { d.attributes.set("xmlns", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"); },
         false},
        {"one attribute under two prefixes",
         [](XmlNode& d) {
             d.attributes.set("xmlns:v", "http://schemas.openxmlformats.org/wordprocessingml/2006/main");
             first_paragraph(d).attributes.set("w:rsidR", "1");
             first_paragraph(d).attributes.set("v:rsidR", "2");
         },
         false},
        {"a name the reader cannot read", [](XmlNode& d) { first_paragraph(d).name = "w:p q"; }, false},
        {"attribute values with line ends and quotes",
         [](XmlNode& d) { first_paragraph(d).attributes.set("w:val", "a\n\t\r\"<&>"); }, true},
    };
    for (const auto& c : cases) {
        // Parsed anew for each case, so one edit does not carry over to the next.
        XmlNode tree = parsed(base);
        c.edit(tree);
        EXPECT_EQ(writes_stable_xml(tree), c.stable) << c.name;
        // Only the answer "stable" is put to the round trip. "Not stable" may be stricter than
        // necessary: the reader keeps comments inside a root, yet a tree with a comment is
        // expected to be reported as unstable.
        if (c.stable) {
            EXPECT_TRUE(reads_back_as_written(tree)) << c.name;
        }
    }

    // The loop starts at 1 because the root is already one level. The pointer stays valid since
    // each element gets just one child, so no list grows after a pointer into it has been taken.
    auto nested = [](std::size_t depth) {
        XmlNode root = XmlNode::element("a");
        XmlNode* at = &root;
        for (std::size_t i = 1; i < depth; ++i) {
            at->children.push_back(XmlNode::element("a"));
            at = &at->children.back();
        }
        return root;
    };
    EXPECT_TRUE(writes_stable_xml(nested(kMaxXmlDepth)));
    EXPECT_FALSE(writes_stable_xml(nested(kMaxXmlDepth + 1)));
}

// Random edits of real-looking parts: whenever the check says a tree is
// stable, writing it, reading it back and writing again gives the same bytes.
TEST(XmlStable, StableTreesReadBackAsWritten) {
    // The seeds differ in what the reader does with them: the first drops blank text between
    // elements, the second keeps it, and the third also binds the prefix m.
    const std::vector<std::string> seeds = {
        doc("<w:p><w:pPr><w:pStyle w:val=\"Body\"/></w:pPr><w:r><w:t>a b</w:t></w:r></w:p><w:sectPr/>"),
        std::string("<w:footnotes ") + kW +
            "> <w:footnote w:id=\"1\"><w:p><w:r><w:t> x</w:t></w:r></w:p></w:footnote></w:footnotes>",
        std::string("<w:document ") + kW +
            R"( xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"><w:body><w:p><m:oMath><m:r><m:t> = </m:t></m:r></m:oMath></w:p></w:body></w:document>)",
    };
    const std::vector<std::string> texts = {"",   " ",    "\n",   "\xC2\xA0",     "a",           " a ",
                                            "\r", "\x01", "\xFF", "\xEF\xBF\xBF", "\xE4\xB8\xAD"};
    // Some of these use a prefix and others declare it, so chance decides whether a name such as
    // w14:paraId ends up bound, unbound or declared twice.
    const std::vector<std::pair<std::string, std::string>> attributes = {
        {"w:val", "1"},
        {"w14:paraId", "2"},
        {"xmlns:w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"},
        {"xmlns:w14", "http://schemas.microsoft.com/office/word/2010/wordml"},
        {"xmlns", "urn:x"},
        {"xmlns", ""},
        {"xml:space", "preserve"},
        {"plain", "a\nb"},
        {"xmlns:x", "urn:x"},
        {"x:val", "3"},
    };
    const std::vector<std::string> names = {"w:r", "w:t", "x", "w14:x", "x:y", "m:t", "w:instrText"};
    // The fixed seed makes a failing round come up again on the next run with the same standard
    // library.
    std::mt19937 random(20261215);
    // Gives an index from 0 to n - 1. n must not be 0, as n - 1 would wrap around to the largest
    // value.
    auto pick = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    int stable = 0;
    int unstable = 0;
    for (int round = 0; round < 3000; ++round) {
        XmlNode tree = parsed(seeds[pick(seeds.size())]);
        // One to four edits, so that their effects can also combine, such as a prefixed name and
        // the declaration that binds it.
        for (std::size_t edits = 1 + pick(4); edits > 0; --edits) {
            // A random element of the tree.
            std::vector<XmlNode*> elements;
            // Collected anew for each edit, because inserting a child can move its siblings in
            // memory and leave old pointers dangling.
            std::vector<XmlNode*> todo = {&tree};
            while (!todo.empty()) {
                XmlNode* e = todo.back();
                todo.pop_back();
                elements.push_back(e);
                for (auto& child : e->children) {
                    // Text and other nodes are left out, as the edits below set names, attributes
                    // and children, which belong to elements.
                    if (child.is_element()) todo.push_back(&child);
                }
            }
            XmlNode& e = *elements[pick(elements.size())];
            switch (pick(4)) {
                case 0: {
                    // One more than the number of children, so the end is a possible place too:
                    // with three children the positions are 0 to 3.
                    auto at = e.children.begin() + static_cast<std::ptrdiff_t>(pick(e.children.size() + 1));
                    e.children.insert(at, XmlNode::text_node(texts[pick(texts.size())]));
                    break;
                }
                case 1: {
                    const auto& [k, v] = attributes[pick(attributes.size())];
                    // Setting a name that is there already replaces its value, so xmlns:w may be
                    // repeated unchanged but xmlns can switch between "urn:x" and empty.
                    e.attributes.set(k, v);
                    break;
                }
                case 2: e.children.push_back(XmlNode::element(names[pick(names.size())])); break;
                // The root can be picked as well, so its name may change too.
                default: e.name = names[pick(names.size())]; break;
            }
        }
        if (writes_stable_xml(tree)) {
            ++stable;
            ASSERT_TRUE(reads_back_as_written(tree)) << write_xml_node(tree);
            // The very tree, not only its bytes: a pass may go on with the
            // tree in place of the part it stored.
            auto back = parse_xml_part(write_xml_node(tree));
            ASSERT_TRUE(back.ok());
            // Equal bytes would not be enough: two neighbouring text nodes "a" and "b" write the
            // same bytes as one node "ab", but the trees differ.
            ASSERT_EQ(*back, tree) << write_xml_node(tree);
        } else {
            ++unstable;
        }
    }
    // Both answers come up, so the property was really put to the test.
    EXPECT_GT(stable, 300);
    // Each answer has to come up in more than a tenth of the 3000 rounds.
    EXPECT_GT(unstable, 300);
}

}  // namespace
}  // namespace dorvel::docx
