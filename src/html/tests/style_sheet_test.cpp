/*
 * Pins the CSS that is built from a Word styles part and from docxStyle settings, mostly as exact
 * text. Small helpers turn YAML into settings or style specs, wrap style elements into a part, and
 * cut one rule out of a sheet. The tests go from single numbers, names and rules up to whole
 * sheets: ReferenceStyles::read resolves the styles, css_from_word_styles and reference_docx_css
 * write them out, and docx_style_override_css gives the override rules that follow. Many
 * expectations hold the values of the shipped styles.xml, so an edit to that resource can fail
 * tests here.
 */
#include "dorvel/html/style_sheet.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "dorvel/core/settings.hpp"
#include "dorvel/core/yaml.hpp"
#include "dorvel/html/word_styles.hpp"

namespace dorvel::html {
namespace {

// DORVEL_SOURCE_DIR has to be defined by the build as a string literal. The tests read the
// resource straight from the source tree, not from an installed copy.
const std::filesystem::path kShippedStyles =
    std::filesystem::path(DORVEL_SOURCE_DIR) / "resources/pandoc/manuscript-template/reference-doc/word/styles.xml";

std::string shipped_styles() {
    // Binary mode hands the bytes to the parser without newline translation. A file that cannot be
    // opened gives an empty string here, so the failure shows up in the caller's checks.
    std::ifstream in(kShippedStyles, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A styles part from the style elements given; "w" is bound to the main
// namespace unless the caller declares its own root.
std::string styles_part(std::string_view body) {
    return "<?xml version=\"1.0\"?><w:styles "
           "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" +
           std::string(body) + "</w:styles>";
}

// EXPECT_ is used because gtest's fatal ASSERT_ macros only compile in functions that return void.
// The error text is streamed only when the check fails.
core::StyleSettings settings_with(std::string_view yaml) {
    auto mapping = core::load_yaml_metadata(yaml);
    EXPECT_TRUE(mapping.ok()) << mapping.error().display();
    auto settings = core::settings_from_mapping(*mapping);
    EXPECT_TRUE(settings.ok()) << settings.error().display();
    return *settings;
}

std::vector<core::DocxStyleSpec> specs_of(std::string_view yaml) {
    auto specs = core::parse_docx_styles(settings_with(yaml).values);
    EXPECT_TRUE(specs.ok()) << specs.error().display();
    // The parse result wraps an optional list, so settings without docxStyle become an empty list
    // and callers need not tell the two apart.
    return specs->value_or(std::vector<core::DocxStyleSpec>{});
}

// The rule of the sheet that starts with `selector` followed by " {".
std::string rule_of(const std::string& sheet, std::string_view selector) {
    // Together with the newline searched for below, this head matches only at the start of a line.
    // Asking for "td" therefore does not stop inside "table td {".
    const std::string head = std::string(selector) + " {\n";
    std::size_t at = sheet.starts_with(head) ? 0 : sheet.find("\n" + head);
    // An empty string means that no such rule exists, which makes a comparison with the expected
    // rule text fail.
    if (at == std::string::npos) return {};
    // A match further down begins at the newline before the selector, so one step forward drops
    // it. A rule at offset 0 has no such newline.
    if (at != 0) ++at;
    // The rule ends at the first closing brace that starts a line. The + 2 keeps that newline and
    // the brace in the result.
    return sheet.substr(at, sheet.find("\n}", at) + 2 - at);
}

TEST(StyleSheet, CssNumbers) {
    // Numbers have six significant digits with trailing zeros dropped: 14.000001 rounds to 14.0000
    // and is written "14", while 999999.9 rounds up to a million and moves to exponent form. Small
    // values switch between 0.0001 and 0.00001. The sign survives on zero and infinity but not on
    // NaN.
    const std::pair<double, const char*> cases[] = {
        {12, "12"},
        {10.5, "10.5"},
        {1.0 / 3.0, "0.333333"},
        {14.000001, "14"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1500000, "1.5e+06"},
        {999999.9, "1e+06"},
        {123456.4, "123456"},
        {-2.25, "-2.25"},
        {1e100, "1e+100"},
        {0.0, "0"},
        {-0.0, "-0"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(css_number(value), text) << value;
}

TEST(StyleSheet, NameKeysAndAliases) {
    // Keys are lower case with spaces removed, and the ideographic space U+3000 counts as a space
    // too. Names that differ only in case or spacing thus share one key.
    EXPECT_EQ(style_name_key("Heading 1"), "heading1");
    EXPECT_EQ(style_name_key("Table\u3000Caption"), "tablecaption");
    EXPECT_EQ(style_name_key("标题 1"), "标题1");
    // Aliases swap English and Chinese keys, but not one to one: "title" and "heading" both give
    // "标题", which goes back to "title" only. After a heading prefix the rest is carried over, as
    // in "headingx". A key without a partner, such as "footer", comes back unchanged.
    const std::pair<const char*, const char*> aliases[] = {
        {"", ""},
        {"title", "标题"},
        {"标题", "title"},
        {"tabletext", "表格文字"},
        {"图片题注", "imagecaption"},
        {"heading3", "标题3"},
        {"标题3", "heading3"},
        {"heading", "标题"},
        {"headingx", "标题x"},
        {"footer", "footer"},
    };
    for (const auto& [key, alias] : aliases) EXPECT_EQ(style_alias_key(key), alias) << key;
}

TEST(StyleSheet, RuleDeclarationsInOrder) {
    WordStyle s;
    s.font_size_pt = 10.5;
    s.font_western = "A \"B\" \\C";
    s.font_east_asian = "宋体";
    s.bold = true;
    s.italic = false;
    // The bytes are written as two upper-case hex digits each, so 16 becomes "10" and the colour
    // reads #FF0010.
    s.color_rgb = std::array<std::uint8_t, 3>{255, 0, 16};
    s.line_height = "18pt";
    s.space_before_pt = 6;
    s.space_after_pt = 0;
    s.alignment = "distribute";
    s.text_indent = "2em";
    s.indent_left_pt = 72;
    s.indent_right_pt = 1.5;
    EXPECT_EQ(write_style_rule("p", s, "A */ B", true),
              "p {\n"
              "  /* A * / B from reference-doc/word/styles.xml */\n"
              "  font-size: 10.5pt;\n"
              "  font-family: \"A \\\"B\\\" \\\\C\", \"宋体\", SimSun, serif;\n"
              "  font-weight: bold;\n"
              "  font-style: normal;\n"
              "  color: #FF0010;\n"
              "  line-height: 18pt;\n"
              "  margin-top: 6pt;\n"
              "  margin-bottom: 0pt;\n"
              "  text-align: justify;\n"
              "  text-indent: 2em;\n"
              "  margin-left: 72pt;\n"
              "  margin-right: 1.5pt;\n"
              "}");
    // With false as the last argument the same style loses its margins and text-indent but keeps
    // font, colour, line height and alignment.
    EXPECT_EQ(write_style_rule("td", s, "X", false),
              "td {\n  /* X from reference-doc/word/styles.xml */\n  font-size: 10.5pt;\n"
              "  font-family: \"A \\\"B\\\" \\\\C\", \"宋体\", SimSun, serif;\n  font-weight: bold;\n"
              "  font-style: normal;\n  color: #FF0010;\n  line-height: 18pt;\n  text-align: justify;\n}");

    // A font set for both scripts must be listed once, not twice. SimSun comes in after 宋体, while
    // a Western font alone is followed by serif only.
    WordStyle same;
    same.font_western = "宋体";
    same.font_east_asian = "宋体";
    EXPECT_NE(write_style_rule("p", same, "c", true).find("font-family: \"宋体\", SimSun, serif;"), std::string::npos);
    WordStyle western;
    western.font_western = "Arial";
    EXPECT_NE(write_style_rule("p", western, "c", true).find("font-family: \"Arial\", serif;"), std::string::npos);
    // A style with no field set still gives a rule with its label, so callers get a block even
    // when there is nothing to declare.
    EXPECT_EQ(write_style_rule("p", WordStyle{}, "c", true), "p {\n  /* c from reference-doc/word/styles.xml */\n}");
}

TEST(StyleSheet, ShippedReferenceDocument) {
    auto styles = ReferenceStyles::read(shipped_styles());
    ASSERT_TRUE(styles.ok()) << styles.error().display();
    const WordStyle* body = styles->find("Body Text");
    ASSERT_NE(body, nullptr);
    WordStyle expected_body;
    expected_body.font_size_pt = 12;
    expected_body.space_before_pt = 9;
    expected_body.space_after_pt = 9;
    expected_body.line_height = "1.5";
    // The style keeps Word's own word "both"; it turns into justify only when the CSS is written,
    // as the sheet below shows.
    expected_body.alignment = "both";
    expected_body.font_western = "Times New Roman";
    expected_body.font_east_asian = "宋体";
    EXPECT_EQ(*body, expected_body);

    const WordStyle* table = styles->find("Table");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->font_size_pt, 10.5);
    EXPECT_EQ(table->cell_margin_top_pt, 0.0);
    EXPECT_EQ(table->cell_margin_right_pt, 4.25);
    EXPECT_EQ(table->cell_margin_bottom_pt, 0.0);
    EXPECT_EQ(table->cell_margin_left_pt, 4.25);
    // The Table style supplies cell margins but no space after. The 2.5pt of
    // --vqd-table-text-after checked further down therefore does not come from this field.
    EXPECT_FALSE(table->space_after_pt);

    auto sheet = reference_docx_css(kShippedStyles, core::StyleSettings{});
    ASSERT_TRUE(sheet.ok()) << sheet.error().display();
    // The page rule has the Body Text font, line height and alignment but not its 9pt margins,
    // which appear in the paragraph rule instead. Running on into "h1.title {" also fixes the rule
    // order and the blank line between rules.
    EXPECT_TRUE(
        sheet->starts_with(".vqd-page {\n"
                           "  /* Body Text inherited from reference-doc/word/styles.xml */\n"
                           "  font-size: 12pt;\n"
                           "  font-family: \"Times New Roman\", \"宋体\", SimSun, serif;\n"
                           "  line-height: 1.5;\n"
                           "  text-align: justify;\n"
                           "}\n\n"
                           "h1.title {\n"))
        << *sheet;
    EXPECT_EQ(rule_of(*sheet, ".vqd-page > p, .vqd-page > :where(div[data-custom-style]) > p"),
              ".vqd-page > p, .vqd-page > :where(div[data-custom-style]) > p {\n"
              "  /* Body Text from reference-doc/word/styles.xml */\n"
              "  font-size: 12pt;\n"
              "  font-family: \"Times New Roman\", \"宋体\", SimSun, serif;\n"
              "  line-height: 1.5;\n"
              "  margin-top: 9pt;\n"
              "  margin-bottom: 9pt;\n"
              "  text-align: justify;\n"
              "}");
    // The search text spans two rules, so it also checks that the variables on table stand
    // directly before the cell rule.
    EXPECT_NE(sheet->find("table {\n  /* Table Text cell margins and paragraph spacing from "
                          "reference-doc/word/styles.xml */\n  --vqd-table-cell-margin-top: 0pt;\n"
                          "  --vqd-table-cell-margin-right: 4.25pt;\n  --vqd-table-cell-margin-bottom: 0pt;\n"
                          "  --vqd-table-cell-margin-left: 4.25pt;\n  --vqd-table-text-before: 2.5pt;\n"
                          "  --vqd-table-text-after: 2.5pt;\n}\n\ntable td, table th {\n"),
              std::string::npos);
    // The sheet ends at a closing brace with no newline after it. Whoever appends rules has to add
    // the separator, as the next test expects.
    EXPECT_TRUE(sheet->ends_with("  padding-left: var(--vqd-table-cell-margin-left, 0pt);\n}"));
}

TEST(StyleSheet, HeadingOverridesChangeExactlyTheHeadingRules) {
    auto plain = reference_docx_css(kShippedStyles, core::StyleSettings{});
    auto styled = reference_docx_css(kShippedStyles, settings_with("docxStyle:\n  Heading 1:\n    fontSize: 18\n"
                                                                   "  标题 2:\n    fontSize: 四号\n"));
    ASSERT_TRUE(plain.ok() && styled.ok());
    // Overrides come after the unchanged plain sheet. Order matters because, between selectors of
    // equal specificity, the later CSS declaration wins.
    ASSERT_TRUE(styled->starts_with(*plain + "\n\n"));
    // The + 2 skips the blank-line separator. Both heading names reach their element, h1 and h2,
    // yet the label keeps the name as the user wrote it. The named size 四号 comes out as 14pt.
    EXPECT_EQ(styled->substr(plain->size() + 2),
              "h1 {\n  /* docxStyle.Heading 1 override from reference-doc/word/styles.xml */\n  font-size: 18pt;\n}\n\n"
              "h2 {\n  /* docxStyle.标题 2 override from reference-doc/word/styles.xml */\n  font-size: 14pt;\n}");
}

TEST(StyleSheet, OverrideSelectors) {
    // A null selector means that the style gives no rule. Heading 7 still maps to h7, but
    // two-digit levels map to nothing. The Chinese table and image caption names give none either,
    // even though style_alias_key pairs 表格文字 with "tabletext", so a known alias is no promise of a
    // selector.
    const std::pair<const char*, const char*> cases[] = {
        {"Title", "h1.title"},
        {"标题", "h1.title"},
        {"副标题", "p.subtitle"},
        {"Normal", ".vqd-page > p, .vqd-page > :where(div[data-custom-style]) > p"},
        {"Body Text", ".vqd-page > p, .vqd-page > :where(div[data-custom-style]) > p"},
        {"正文", ".vqd-page > p, .vqd-page > :where(div[data-custom-style]) > p"},
        {"正文文本", ".vqd-page > p, .vqd-page > :where(div[data-custom-style]) > p"},
        {"首段", ".vqd-page > :where(h1:not(.title), h2, h3, h4, h5, h6) + p"},
        {"Heading 2", "h2"},
        {"标题 2", "h2"},
        {"Heading 7", "h7"},
        {"Heading 10", nullptr},
        {"标题10", nullptr},
        {"题注", "figure figcaption, table caption"},
        {"Table Caption", "table caption"},
        {"Image Caption", "figure figcaption"},
        {"Table", "table, table td, table th"},
        {"表格", nullptr},
        {"表格文字", nullptr},
        {"表格题注", nullptr},
        {"图片题注", nullptr},
        {"Footer", nullptr},
    };
    for (const auto& [name, selector] : cases) {
        core::DocxStyleSpec spec = core::MetadataValue::object();
        // The spec carries only a name, so the resulting rule holds a label and no declarations,
        // and the comparison is about the selector alone.
        spec.as_object()->insert("style_name", name);
        const auto rules = docx_style_override_css({spec}, nullptr);
        if (!selector) {
            EXPECT_TRUE(rules.empty()) << name;
            continue;
        }
        // This must be fatal, because rules[0] is read next.
        ASSERT_EQ(rules.size(), 1u) << name;
        EXPECT_EQ(rules[0], std::string(selector) + " {\n  /* docxStyle." + name +
                                " override from reference-doc/word/styles.xml */\n}")
            << name;
    }
}

TEST(StyleSheet, OverrideValues) {
    // Several spellings of a value are covered: 1.5 stays a plain factor while 20pt keeps its
    // unit, one inch becomes 72pt, two characters become 2em, and a hanging indent of 12pt becomes
    // a text-indent of -12pt.
    const auto rules = docx_style_override_css(specs_of("docxStyle:\n"
                                                        "  Body Text:\n"
                                                        "    fontFamily: 宋体\n"
                                                        "    fontColor: [255, 0, 16]\n"
                                                        "    lineSpacing: 1.5\n"
                                                        "    firstLineIndentChars: 2\n"
                                                        "    leftIndent: 1in\n"
                                                        "    alignment: distribute\n"
                                                        "  Title:\n"
                                                        "    fontFamily: {western: Arial}\n"
                                                        "    lineSpacing: 20pt\n"
                                                        "    hangingIndent: 12pt\n"
                                                        "    bold: false\n"),
                                               nullptr);
    ASSERT_EQ(rules.size(), 2u);
    // Rules follow the order of the styles in the YAML, but the declarations inside a rule have
    // their own fixed order. In the Title rule font-weight comes before line-height, although bold
    // is the last setting given.
    EXPECT_EQ(rules[0],
              ".vqd-page > p, .vqd-page > :where(div[data-custom-style]) > p {\n"
              "  /* docxStyle.Body Text override from reference-doc/word/styles.xml */\n"
              "  font-family: \"宋体\", SimSun, serif;\n  color: #FF0010;\n  line-height: 1.5;\n"
              "  text-align: justify;\n  text-indent: 2em;\n  margin-left: 72pt;\n}");
    // An explicit false writes "font-weight: normal" instead of leaving the property out, so it
    // can undo bold from an earlier rule.
    EXPECT_EQ(rules[1],
              "h1.title {\n  /* docxStyle.Title override from reference-doc/word/styles.xml */\n"
              "  font-family: \"Arial\", serif;\n  font-weight: normal;\n  line-height: 20pt;\n"
              "  text-indent: -12pt;\n}");
}

TEST(StyleSheet, TableTextOverrideWritesCellRulesAndVariables) {
    const auto rules = docx_style_override_css(
        specs_of("docxStyle:\n  Table Text:\n    alignment: center\n    paragraphSpacing: {before: 3pt}\n"
                 "    firstLineIndentChars: 2\n"),
        nullptr);
    // One Table Text override gives three entries: the cells, the paragraphs in the cells, and the
    // variables on table. Alignment goes to the first two, but the indent and margin only to the
    // paragraphs.
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0],
              "table td, table th {\n  /* docxStyle.Table Text override from reference-doc/word/styles.xml */\n"
              "  text-align: center;\n}");
    EXPECT_EQ(rules[1],
              "table td p, table th p {\n  /* docxStyle.Table Text override paragraphs from "
              "reference-doc/word/styles.xml */\n  margin-top: 3pt;\n  text-align: center;\n  text-indent: 2em;\n}");
    // Only the start is compared, since this entry is one string that goes on with a further cell
    // rule. The setting gives just the space before, so the space after and the cell margins are
    // written as 0pt.
    EXPECT_TRUE(rules[2].starts_with(
        "table {\n  /* docxStyle.Table Text override cell margins and paragraph spacing from "
        "reference-doc/word/styles.xml */\n  --vqd-table-cell-margin-top: 0pt;\n  --vqd-table-cell-margin-right: 0pt;\n"
        "  --vqd-table-cell-margin-bottom: 0pt;\n  --vqd-table-cell-margin-left: 0pt;\n"
        "  --vqd-table-text-before: 3pt;\n  --vqd-table-text-after: 0pt;\n}\n\ntable td, table th {\n"))
        << rules[2];
}

TEST(StyleSheet, Inheritance) {
    // Word gives w:sz in half points and spacing in twentieths of a point, so the defaults here
    // mean 10pt text and 5pt after. Self is based on itself and A and B on each other; reading
    // must end all the same, and the order of the elements decides where the loop is cut.
    const std::string part = styles_part(
        "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"20\"/><w:rFonts w:ascii=\"D\"/></w:rPr></w:rPrDefault>"
        "<w:pPrDefault><w:pPr><w:spacing w:after=\"100\"/></w:pPr></w:pPrDefault></w:docDefaults>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Self\"><w:name w:val=\"Self\"/><w:basedOn w:val=\"Self\"/>"
        "<w:rPr><w:b/></w:rPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"A\"><w:name w:val=\"A\"/><w:basedOn w:val=\"B\"/>"
        "<w:rPr><w:i/></w:rPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"B\"><w:name w:val=\"B\"/><w:basedOn w:val=\"A\"/>"
        "<w:rPr><w:b/><w:color w:val=\"ff0000\"/></w:rPr></w:style>"
        "<w:style w:type=\"character\" w:styleId=\"C\"><w:name w:val=\"Char\"/><w:rPr><w:b/></w:rPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Off\"><w:name w:val=\"Off\"/><w:basedOn w:val=\"A\"/>"
        "<w:pPr><w:spacing w:line=\"480\" w:lineRule=\"atLeast\"/><w:ind w:firstLineChars=\"200\" "
        "w:firstLine=\"480\"/></w:pPr><w:rPr><w:b w:val=\"Off\"/><w:color w:val=\"auto\"/></w:rPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Exact\"><w:name w:val=\"Exact\"/><w:basedOn w:val=\"Gone\"/>"
        "<w:pPr><w:spacing w:line=\"360\" w:lineRule=\"exact\"/><w:ind w:hanging=\"420\"/></w:pPr>"
        "<w:rPr><w:color w:val=\"FFF\"/></w:rPr></w:style>"
        "<w:style w:styleId=\"Nameless\"><w:basedOn w:val=\"A\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Body1\"><w:name w:val=\"Body Text\"/>"
        "<w:rPr><w:sz w:val=\"30\"/></w:rPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Body2\"><w:name w:val=\"BodyText\"/>"
        "<w:rPr><w:sz w:val=\"40\"/></w:rPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"T\"><w:name w:val=\"标题\"/><w:jc w:val=\"center\"/></w:style>");
    auto styles = ReferenceStyles::read(part);
    ASSERT_TRUE(styles.ok()) << styles.error().display();

    const WordStyle* self = styles->find("Self");
    EXPECT_EQ(self->font_size_pt, 10.0);  // the defaults are the base of a style based on itself
    EXPECT_EQ(self->bold, true);
    // A, first in document order, gets B as its base; B gets the defaults.
    EXPECT_EQ(styles->find("A")->bold, true);
    EXPECT_EQ(styles->find("A")->italic, true);
    // The loop is cut at B, so A's italic does not travel back to it, while A does take B's bold.
    EXPECT_FALSE(styles->find("B")->italic);
    EXPECT_EQ(styles->find("B")->space_after_pt, 5.0);
    // A character style without a base takes nothing from the defaults.
    EXPECT_FALSE(styles->find("Char")->font_size_pt);
    // Unset here also means that "D" from the defaults did not leak into the character style.
    EXPECT_FALSE(styles->find("Char")->font_western);

    const WordStyle* off = styles->find("Off");
    // The value "Off" counts in any such case spelling as a real false, not as unset, so it beats
    // the bold that comes down from B through A.
    EXPECT_EQ(off->bold, false);
    EXPECT_EQ(off->italic, true);
    // The colour "auto" sets nothing, which leaves the ff0000 inherited from B by way of A.
    EXPECT_EQ(off->color_rgb, (std::array<std::uint8_t, 3>{255, 0, 0}));
    // A line value of 480 is divided by 240, the size of a single line, giving the plain factor 2.
    EXPECT_EQ(off->line_height, "2");
    // firstLineChars is in hundredths of a character, so 200 is 2em. It takes precedence over the
    // firstLine value on the same element.
    EXPECT_EQ(off->text_indent, "2em");

    // The lookup works on the name key, so lower case finds "Exact". Its exact line of 360
    // twentieths is 18pt, and the hanging 420 becomes -21pt.
    const WordStyle* exact = styles->find("exact");
    EXPECT_EQ(exact->line_height, "18pt");
    EXPECT_EQ(exact->text_indent, "-21pt");
    // Three hex digits are not accepted as a colour; the field stays unset and reading goes on
    // without an error.
    EXPECT_FALSE(exact->color_rgb);
    EXPECT_EQ(exact->font_western, "D");  // an unknown base gives the defaults

    // Two names with one key: the later one wins.
    EXPECT_EQ(styles->find("Body Text")->font_size_pt, 20.0);
    // A Chinese name serves the English one.
    ASSERT_NE(styles->find("Title"), nullptr);
    // A style without a w:name cannot be found, not even by its styleId.
    EXPECT_EQ(styles->find("Nameless"), nullptr);
}

TEST(StyleSheet, AnyPrefixOfTheMainNamespace) {
    // Names are matched by namespace, not by prefix. The o: attribute and element share the local
    // names ascii and b with Word's own but belong to another namespace, so the Western font comes
    // from hAnsi and bold stays unset.
    const std::string part =
        "<x:styles xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" xmlns:o=\"urn:other\">"
        "<x:style x:type=\"paragraph\" x:styleId=\"B\"><x:name x:val=\"Body Text\"/>"
        "<x:rPr><x:sz x:val=\"22\"/><x:rFonts o:ascii=\"Other\" x:hAnsi=\"H\"/><o:b/></x:rPr></x:style></x:styles>";
    auto styles = ReferenceStyles::read(part);
    ASSERT_TRUE(styles.ok()) << styles.error().display();
    EXPECT_EQ(styles->find("body text")->font_size_pt, 11.0);
    EXPECT_EQ(styles->find("body text")->font_western, "H");
    EXPECT_FALSE(styles->find("body text")->bold);
}

TEST(StyleSheet, EmptyPartGivesThePageRuleAndTheOverrides) {
    // A root without namespace or styles is valid input. The page rule is written even when empty,
    // rules for absent styles are dropped, and the overrides still follow.
    auto sheet = css_from_word_styles("<styles/>", specs_of("docxStyle:\n  Title:\n    bold: true\n"));
    ASSERT_TRUE(sheet.ok()) << sheet.error().display();
    EXPECT_EQ(*sheet,
              ".vqd-page {\n  /* Body Text inherited from reference-doc/word/styles.xml */\n}\n\n"
              "h1.title {\n  /* docxStyle.Title override from reference-doc/word/styles.xml */\n"
              "  font-weight: bold;\n}");
}

TEST(StyleSheet, Errors) {
    // One bad value fails the whole sheet, even in a footer style, which has no CSS selector.
    // Number messages name the attribute, such as val or after, and quote the raw text; a leading
    // space is enough to be refused. A document type declaration is rejected with the same message
    // as broken XML.
    const std::pair<std::string, std::string> cases[] = {
        {styles_part("<w:style w:type=\"paragraph\" w:styleId=\"F\"><w:name w:val=\"footer\"/>"
                     "<w:rPr><w:sz w:val=\"abc\"/></w:rPr></w:style>"),
         "Invalid Word val: abc"},
        {styles_part("<w:style w:type=\"paragraph\" w:styleId=\"F\"><w:name w:val=\"f\"/>"
                     "<w:pPr><w:spacing w:line=\"abc\"/></w:pPr></w:style>"),
         "Invalid Word line spacing: abc"},
        {styles_part("<w:docDefaults><w:pPrDefault><w:pPr><w:spacing w:after=\" 1\"/></w:pPr></w:pPrDefault>"
                     "</w:docDefaults>"),
         "Invalid Word after:  1"},
        {"<!DOCTYPE styles [<!ENTITY a \"b\">]><styles/>", "Cannot parse reference Word styles"},
        {"<styles>", "Cannot parse reference Word styles"},
    };
    for (const auto& [xml, message] : cases) {
        auto sheet = css_from_word_styles(xml, {});
        ASSERT_FALSE(sheet.ok()) << message;
        EXPECT_EQ(sheet.error().message(), message);
    }
}

TEST(StyleSheet, UnreadableStylesFailBeforeTheSettingsAreLookedAt) {
    // The settings hold a single style named with one space, which counts as empty. They are built
    // by hand to reach the check made inside reference_docx_css.
    core::StyleSettings invalid;
    invalid.values.docxStyle.emplace();
    invalid.values.docxStyle->emplace_back(" ", core::MetadataObject{});
    // Both inputs are bad here, so the message shows which is checked first.
    auto missing = reference_docx_css("/nonexistent/styles.xml", invalid);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "Cannot read /nonexistent/styles.xml");
    // The same settings with a readable file now reach the name check, which proves that they were
    // invalid in the call above as well.
    auto bad_setting = reference_docx_css(kShippedStyles, invalid);
    ASSERT_FALSE(bad_setting.ok());
    EXPECT_EQ(bad_setting.error().message(), "docxStyle style names must be non-empty strings");
}

}  // namespace
}  // namespace dorvel::html
