/*
 * Checks how Word lengths become EMU counts and how style names and ids lead to an entry in a
 * style list. The length tests feed literal strings to the parser and compare exact integers, so a
 * change in rounding shows at once. The style tests build small XML parts from string helpers,
 * parse them and look up positions among the parsed children.
 */
#include "dorvel/docx/formatting.hpp"

#include <gtest/gtest.h>

namespace dorvel::docx {
namespace {

// A point is 12700 EMU, a centimetre 360000 and an inch 914400; a bare number counts as points, so
// "12" gives 12 * 12700 = 152400. Fractions are rounded to whole EMU: 1.00001in is 914409.144 and
// gives 914409.
TEST(WordLength, ReadsEveryUnit) {
    struct Case {
        const char* text;
        std::int64_t emu;
    };
    const Case cases[] = {
        {"12", 152400},
        {"12 pt", 152400},
        {" 12PT ", 152400},
        {"12磅", 152400},
        {"0.5cm", 180000},
        {"10毫米", 360000},
        {"2 厘米", 720000},
        {"1 inch", 914400},
        {"1inches", 914400},
        {"1英寸", 914400},
        {"1IN", 914400},
        {"-1cm", -360000},
        {"1.00001in", 914409},
        {"0.00001pt", 0},
        {"-0.00001pt", 0},
        {"3mm", 108000},
        {"1\xE3\x80\x80pt", 12700},                    // ideographic space between number and unit
        {"99999999999999999in", 9223372036854775807},  // saturates
    };
    for (const auto& c : cases) {
        auto r = parse_word_length(c.text);
        // Stops the test here on failure, because the next line dereferences the result.
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().display();
        EXPECT_EQ(*r, c.emu) << c.text;
    }
}

TEST(WordLength, RefusesWhatIsNotALength) {
    for (const char* text : {".5cm", "5.", "1,5cm", "1e3pt", "12 px", "", " ", "pt", "--1pt", "+1pt", "inf", "nan"}) {
        auto r = parse_word_length(text);
        ASSERT_FALSE(r.ok()) << text;
        // The message ends with the input exactly as given, blanks included, so the parser must
        // not trim the text it reports.
        EXPECT_EQ(r.error().message(), std::string("Expected a Word length such as 12pt, 0.5cm, or 1in: ") + text);
    }
    // Full-width digits fit the Unicode-aware pattern but are no number.
    auto wide = parse_word_length("\xEF\xBC\x91\xEF\xBC\x92pt");
    ASSERT_FALSE(wide.ok());
    EXPECT_EQ(wide.error().message(), "invalid float literal");
    // A number too large for a double is not a length Word could hold.
    EXPECT_FALSE(parse_word_length(std::string(400, '9') + "pt").ok());
}

TEST(WordLength, RoundingHelpers) {
    EXPECT_EQ(twips_from_emu(180000), 283);  // 283.46
    // One twip is 635 EMU. This sum is 2222, and 2222 / 635 is 3.499, just under the half, so it
    // stays at 3.
    EXPECT_EQ(twips_from_emu(635 * 3 + 317), 3);
    EXPECT_EQ(twips_from_emu(-180000), -283);
    // Ties go to the even neighbour: 4344.5 falls to 4344 while 4345.5 rises to 4346.
    EXPECT_EQ(round_half_even_saturating(4344.5), 4344);
    EXPECT_EQ(round_half_even_saturating(4345.5), 4346);
    EXPECT_EQ(round_half_even_saturating(-0.5), 0);
    EXPECT_EQ(round_half_even_saturating(1e300), 9223372036854775807);
    EXPECT_EQ(round_half_even_saturating(-1e300), std::numeric_limits<std::int64_t>::min());
}

std::vector<XmlNode> styles_of(const std::string& inner) {
    auto root = parse_xml_part(R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)" +
                               inner + "</w:styles>");
    EXPECT_TRUE(root.ok());
    // Returns a copy of the children, so the list outlives the local parse result.
    return root->children;
}

std::string style(const char* id, const char* name) {
    return std::string(R"(<w:style w:type="paragraph" w:styleId=")") + id + R"("><w:name w:val=")" + name +
           R"("/></w:style>)";
}

TEST(StyleLookup, FindsByEveryNameUsersWrite) {
    // Indices count every child of the root, so docDefaults takes 0 and "Body Text" is 1. "Heading
    // " at 4 must not answer to 标题, which belongs to Title at 5.
    auto styles = styles_of("<w:docDefaults/>" + style("BodyText", "Body Text") + style("Heading1", "heading 1") +
                            style("TOC2", "toc 2") + style("Heading", "Heading ") + style("Title", "Title") +
                            style("Caption", "caption") + style("Caption2", "caption") + style("heading1", "Other") +
                            R"(<w:style w:styleId="NoName"><w:name/></w:style>)");
    struct Case {
        const char* name;
        std::optional<std::size_t> index;
    };
    const Case cases[] = {
        {"Body Text", 1}, {"正文文本", 1}, {"正 文 文 本", 1}, {"Heading 1", 2},  {"标题 1", 2},   {"标题1", 2},
        {"目录 2", 3},    {"标题", 5},     {"Caption", 6},     {"题注", 6},       {"heading1", 8}, {"Heading1", 2},
        {"NoName", 9},    {"Missing", {}}, {"", {}},           {"BODY TEXT", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(find_style_index(styles, c.name), c.index) << c.name;
    // A name match anywhere wins over an id match.
    auto by_name_first = styles_of(style("Normal", "Other") + style("X", "Normal"));
    // The first style has the id "Normal" but the second has the name, so index 1 is expected.
    EXPECT_EQ(find_style_index(by_name_first, "Normal"), 1u);
}

TEST(StyleLookup, ParagraphStyleIdReadsOnlyTheFirstProperties) {
    auto p = [](const std::string& inner) {
        auto root = parse_xml_part(R"(<w:p xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)" +
                                   inner + "</w:p>");
        EXPECT_TRUE(root.ok());
        return *root;
    };
    EXPECT_EQ(paragraph_style_id(p(R"(<w:pPr><w:pStyle w:val="Caption"/></w:pPr>)").children), "Caption");
    EXPECT_EQ(paragraph_style_id(p("<w:r/>").children), std::nullopt);
    // The second w:pPr holds a style, yet the empty first one already decides the answer.
    EXPECT_EQ(paragraph_style_id(p(R"(<w:pPr/><w:pPr><w:pStyle w:val="X"/></w:pPr>)").children), std::nullopt);
    EXPECT_EQ(paragraph_style_id(p(R"(<w:pPr><w:pStyle/></w:pPr>)").children), std::nullopt);
}

}  // namespace
}  // namespace dorvel::docx
