/*
 * Checks the pass that turns hidden heading records into a native multilevel list and gives
 * bookmarks new ids across the document and its other word parts. The helpers write headings,
 * records and styles as XML; run_pass puts them into a package and trees, runs the pass and keeps
 * its status beside the changed data. The tests then compare the numbering part, the heading
 * styles and the body, since the three must refer to the same list id. A fixed seed keeps the
 * bookmark ids repeatable, and the last tests cover the id generator and the choice of seed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "docx_fixture.hpp"
#include "dorvel/docx/passes.hpp"
#include "dorvel/testing/scoped_env.hpp"
#include "pass_fixture.hpp"

namespace dorvel::docx {
namespace {

using namespace testing;

// Both bounds are included. With the default range, Heading n is at index n - 1 of the style list,
// which the tests rely on when they index into it.
std::string heading_styles(int from = 1, int to = 9) {
    std::string out;
    for (int n = from; n <= to; ++n) {
        out += R"(<w:style w:type="paragraph" w:styleId="Heading)" + std::to_string(n) +
               R"("><w:name w:val="heading )" + std::to_string(n) + R"("/></w:style>)";
    }
    return out;
}

// The JSON is escaped because it becomes XML text, and xml:space="preserve" marks its blanks as
// significant.
std::string record_run(const std::string& json) {
    return R"(<w:r><w:rPr><w:vanish/></w:rPr><w:t xml:space="preserve">VQD_NATIVE_HEADING:)" + escaped(json) +
           "</w:t></w:r>";
}

// An empty JSON string leaves the record out and gives a heading without a number. The record run
// comes before the title, inside the same paragraph.
std::string heading(int level, const std::string& json, const std::string& title = "Title") {
    return R"(<w:p><w:pPr><w:pStyle w:val="Heading)" + std::to_string(level) + R"("/></w:pPr>)" +
           (json.empty() ? "" : record_run(json)) + run(title) + "</w:p>";
}

// The start is passed separately from the number, so callers must keep them in step: "1.3" goes
// with start 3. Strings are inserted without JSON escaping.
std::string record(int level, const std::string& number, int start, const std::string& pattern, int depth = 6) {
    return R"({"level":)" + std::to_string(level) + R"(,"number":")" + number + R"(","start":)" +
           std::to_string(start) + R"(,"pattern":")" + pattern + R"(","suffix":"space","depth":)" +
           std::to_string(depth) + "}";
}

// The ids have gaps and one is not a number, so new ids must come from the highest numeric id and
// not from a count of elements.
const std::string kNumbering =
    std::string("<w:numbering ") + kNamespaces +
    R"(><w:abstractNum w:abstractNumId="0"/><w:abstractNum w:abstractNumId="3"/><w:abstractNum w:abstractNumId="x"/>)"
    R"(<w:num w:numId="1"/><w:num w:numId="4"/></w:numbering>)";

// Filled by position in braces, so the order of the members matters to run_pass and to the
// bookmark test.
struct Pass {
    DocxPackage package;
    XmlNode document;
    XmlNode styles;
    Status status;
};

class NativeHeadings : public ::testing::Test {
protected:
    static constexpr std::uint64_t kSeed = 12345;

    // An empty numbering string leaves word/numbering.xml out of the package, which is how the
    // missing-part case is made. The status is returned, not asserted, so that tests can also look
    // at the trees after a failure.
    static Pass run_pass(const std::string& body, const std::string& styles = heading_styles(),
                         const std::string& numbering = kNumbering) {
        Pass p{minimal_package(body, ""), document_tree(body), styles_tree(styles), {}};
        if (!numbering.empty()) p.package.insert("word/numbering.xml", numbering);
        p.status = apply_native_heading_numbering(p.package, p.document, p.styles.children, kSeed);
        return p;
    }
};

TEST_F(NativeHeadings, RecordsBecomeAMultilevelList) {
    // The body children are numbered 0 to 5 in this order: four marked headings, the unnumbered
    // one at 4 and the body text at 5.
    const std::string body = heading(1, record(1, "1", 1, "%1")) + heading(2, record(2, "1.3", 3, "%1.%2")) +
                             heading(1, record(1, "2", 2, "%1")) + heading(2, record(2, "2.1", 1, "%1.%2")) +
                             heading(1, "", "Unnumbered") + para(run("Body"), "BodyText");
    auto p = run_pass(body);
    ASSERT_TRUE(p.status.ok()) << p.status.error().display();
    XmlNode numbering = part_tree(p.package, "word/numbering.xml");
    // Abstract ids 0 and 3 give 4; num ids 1 and 4 give 5. The new abstract
    // numbering stands before the first num, the new num last.
    std::vector<std::string> order;
    for (const auto& c : numbering.children) {
        // Each child of the numbering root needs the id attribute that fits its name, as the
        // result is dereferenced at once.
        order.push_back(c.name + "=" + *c.attr(c.name == "w:num" ? "w:numId" : "w:abstractNumId"));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"w:abstractNum=0", "w:abstractNum=3", "w:abstractNum=x",
                                               "w:abstractNum=4", "w:num=1", "w:num=4", "w:num=5"}));
    EXPECT_EQ(write_xml_node(numbering.children.back()), R"(<w:num w:numId="5"><w:abstractNumId w:val="4"/></w:num>)");
    // Position 3 is the new abstract numbering. Its children 0 and 1 are type and name, so level n
    // is child n + 1: child 3 is level 2 and child 10 is level 9.
    const XmlNode& abstract = numbering.children[3];
    EXPECT_EQ(write_xml_node(abstract.children[0]) + write_xml_node(abstract.children[1]),
              R"(<w:multiLevelType w:val="multilevel"/><w:name w:val="Dorvel native headings"/>)");
    // The first record of a level decides its start (1.3 gives 3).
    EXPECT_EQ(write_xml_node(abstract.children[3]),
              R"(<w:lvl w:ilvl="1"><w:start w:val="3"/><w:numFmt w:val="decimal"/><w:pStyle w:val="Heading2"/>)"
              R"(<w:suff w:val="space"/><w:lvlText w:val="%1.%2"/><w:lvlJc w:val="left"/></w:lvl>)");
    // Depth 6: levels 7 to 9 have no style link; level 3 has the default text.
    EXPECT_EQ(write_xml_node(abstract.children[4]),
              R"(<w:lvl w:ilvl="2"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:pStyle w:val="Heading3"/>)"
              R"(<w:suff w:val="space"/><w:lvlText w:val="%1.%2.%3"/><w:lvlJc w:val="left"/></w:lvl>)");
    // The level is still defined beyond the depth, but without a w:pStyle, so no heading style is
    // tied to it.
    EXPECT_EQ(write_xml_node(abstract.children[10]),
              R"(<w:lvl w:ilvl="8"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:suff w:val="space"/>)"
              R"(<w:lvlText w:val="%1.%2.%3.%4.%5.%6.%7.%8.%9"/><w:lvlJc w:val="left"/></w:lvl>)");

    // Styles 1 to 6 carry the list; 7 to 9 do not.
    EXPECT_EQ(first_xml(p.styles.children[5], "w:pPr"),
              R"(<w:pPr><w:numPr><w:ilvl w:val="5"/><w:numId w:val="5"/></w:numPr></w:pPr>)");
    // Index 6 is Heading 7, the first style beyond depth 6.
    EXPECT_EQ(first_xml(p.styles.children[6], "w:pPr"), "");

    // Marked headings get the list and their outline level; the unnumbered one
    // switches the style's numbering off; markers are gone.
    const XmlNode& body_node = *p.document.first_child("w:body");
    // Word counts list levels from zero, so Heading 2 gets w:ilvl 1 and outline level 1. The title
    // run remains while the record run before it is gone.
    EXPECT_EQ(write_xml_node(body_node.children[1]),
              R"(<w:p><w:pPr><w:pStyle w:val="Heading2"/><w:numPr><w:ilvl w:val="1"/><w:numId w:val="5"/></w:numPr>)"
              R"(<w:outlineLvl w:val="1"/></w:pPr><w:r><w:t>Title</w:t></w:r></w:p>)");
    // In WordprocessingML a numId of 0 removes numbering; without it this heading would inherit
    // the list now attached to its style.
    EXPECT_EQ(first_xml(body_node.children[4], "w:pPr"),
              R"(<w:pPr><w:pStyle w:val="Heading1"/><w:numPr><w:numId w:val="0"/></w:numPr></w:pPr>)");
    EXPECT_EQ(first_xml(body_node.children[5], "w:pPr"), R"(<w:pPr><w:pStyle w:val="BodyText"/></w:pPr>)");
    EXPECT_EQ(body_xml(p.document).find("VQD_NATIVE_HEADING"), std::string::npos);
    EXPECT_EQ(body_xml(p.document).find("_dorvel"), std::string::npos);
}

// The numbering part exists but is empty, so the new abstract id starts at 0 and the num id at 1,
// since num id 0 means no list.
TEST_F(NativeHeadings, DepthAndMissingNumberingIds) {
    // The second heading has no record and its level 5 lies beyond depth 3, yet it still gets the
    // explicit numId 0.
    const std::string body = heading(1, record(1, "1", 1, "%1", 3)) + heading(5, "");
    auto p = run_pass(body, heading_styles(), std::string("<w:numbering ") + kNamespaces + "/>");
    ASSERT_TRUE(p.status.ok()) << p.status.error().display();
    XmlNode numbering = part_tree(p.package, "word/numbering.xml");
    EXPECT_EQ(*numbering.children[0].attr("w:abstractNumId"), "0");
    EXPECT_EQ(*numbering.children[1].attr("w:numId"), "1");
    EXPECT_EQ(first_xml(p.styles.children[3], "w:pPr"), "");  // Heading 4 is past depth 3
    EXPECT_NE(first_xml(p.styles.children[2], "w:pPr"), "");
    EXPECT_EQ(first_xml(*p.document.first_child("w:body"), "w:numPr"),
              R"(<w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr>)");
    EXPECT_EQ(write_xml_node(*find_first_element(p.document.first_child("w:body")->children[1], "w:numPr")),
              R"(<w:numPr><w:numId w:val="0"/></w:numPr>)");
}

TEST_F(NativeHeadings, Errors) {
    struct Case {
        const char* name;
        std::string body;
        std::string styles;
        std::string message;
    };
    // A level that is text, fractional or absent is read as 0 and fails the range check with that
    // value, while the integer 10 is reported as 10. A valid record after a failed one does not
    // clear the error. Heading 9 is required even though the record asks for depth 6 only.
    const Case cases[] = {
        {"broken JSON", heading(1, "{\"level\":"), heading_styles(), "Invalid native heading marker: "},
        {"trailing text", heading(1, "{\"level\":1} x"), heading_styles(), "Invalid native heading marker: "},
        {"text level", heading(1, R"({"level":"1"})"), heading_styles(),
         "Native DOCX heading level must be between 1 and 9: 0"},
        {"fractional level", heading(1, R"({"level":1.5})"), heading_styles(),
         "Native DOCX heading level must be between 1 and 9: 0"},
        {"level 10", heading(1, R"({"level":10})"), heading_styles(),
         "Native DOCX heading level must be between 1 and 9: 10"},
        {"not an object", heading(1, "[1]"), heading_styles(), "Native DOCX heading level must be between 1 and 9: 0"},
        {"inconsistent templates, even before a valid last record",
         heading(2, record(2, "1.1", 1, "%1.%2")) + heading(2, record(2, "1-2", 2, "%1-%2")) +
             heading(1, record(1, "2", 2, "%1")),
         heading_styles(), "Native DOCX heading level 2 has inconsistent numbering templates"},
        {"the last error in document order wins", heading(1, R"({"level":10})") + heading(1, "{"), heading_styles(),
         "Invalid native heading marker: "},
        {"missing heading 9", heading(1, record(1, "1", 1, "%1")), heading_styles(1, 8),
         "Reference DOCX is missing Heading 9"},
    };
    for (const auto& c : cases) {
        auto p = run_pass(c.body, c.styles);
        ASSERT_FALSE(p.status.ok()) << c.name;
        // Only the beginning is compared, because for broken JSON more detail follows the fixed
        // words.
        EXPECT_TRUE(p.status.error().message().starts_with(c.message)) << c.name << ": " << p.status.error().message();
        // Every marker run is removed, also from paragraphs whose record failed.
        EXPECT_EQ(body_xml(p.document).find("VQD_NATIVE_HEADING"), std::string::npos) << c.name;
    }
    // Numbering only needs its part when records exist.
    auto missing = run_pass(heading(1, record(1, "1", 1, "%1")), heading_styles(), "");
    ASSERT_FALSE(missing.status.ok());
    EXPECT_EQ(missing.status.error().message(), "DOCX is missing word/numbering.xml");
    // With no records, neither the numbering part nor any heading style is needed.
    EXPECT_TRUE(run_pass(heading(1, ""), "", "").status.ok());
}

// Id 0 occurs in both the body and the footnotes, so new ids must be unique across parts and not
// only within one.
TEST_F(NativeHeadings, BookmarksGetFreshUniqueIds) {
    const std::string body =
        R"(<w:p><w:bookmarkStart w:id="0" w:name="a"/><w:r><w:t>x</w:t></w:r><w:bookmarkEnd w:id="0"/>)"
        R"(<w:bookmarkStart w:id="1" w:name="b"/><w:bookmarkEnd w:id="1"/><w:bookmarkEnd w:id="77"/></w:p>)";
    const std::string notes =
        std::string("<w:footnotes ") + kNamespaces +
        R"(><w:footnote w:id="1"><w:p><w:bookmarkStart w:id="0" w:name="c"/><w:bookmarkEnd w:id="0"/>)"
        R"(</w:p></w:footnote></w:footnotes>)";
    // Builds everything anew on each call, because the pass changes its inputs and a second run on
    // the same trees would start from other ids.
    auto first = [&] {
        Pass p{minimal_package(body, ""), document_tree(body), styles_tree(""), {}};
        p.package.insert("word/footnotes.xml", notes);
        p.package.insert("word/theme/theme1.xml", "<a:theme xmlns:a=\"urn:a\"/>");
        p.status = apply_native_heading_numbering(p.package, p.document, p.styles.children, kSeed);
        return p;
    };
    auto p = first();
    ASSERT_TRUE(p.status.ok()) << p.status.error().display();
    std::vector<std::string> ids;
    for_each_element(p.document, [&](const XmlNode& e) {
        // Collected in document order: start and end of "a", start and end of "b", then the lone
        // end with id 77.
        if (e.name == "w:bookmarkStart" || e.name == "w:bookmarkEnd") ids.push_back(*e.attr("w:id"));
    });
    XmlNode footnotes = part_tree(p.package, "word/footnotes.xml");
    std::vector<std::string> note_ids;
    for_each_element(footnotes, [&](const XmlNode& e) {
        if (e.name == "w:bookmarkStart" || e.name == "w:bookmarkEnd") note_ids.push_back(*e.attr("w:id"));
    });
    // The sizes must hold before the elements are indexed below.
    ASSERT_EQ(ids.size(), 5u);
    ASSERT_EQ(note_ids.size(), 2u);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(ids[2], ids[3]);
    EXPECT_EQ(ids[4], "77");  // an end without a start in this part keeps its id
    EXPECT_EQ(note_ids[0], note_ids[1]);
    // A set drops duplicates, so six entries remain only if the three new ids differ from each
    // other and from 0, 1 and 77.
    const std::set<std::string> distinct = {ids[0], ids[2], note_ids[0], "0", "1", "77"};
    EXPECT_EQ(distinct.size(), 6u);  // no new id equals another or an old one
    // A fixed seed gives the same ids again; the theme part is left as it was.
    auto again = first();
    // Equal XML means equal ids, since both runs began with the same body and seed.
    EXPECT_EQ(body_xml(again.document), body_xml(p.document));
    EXPECT_EQ(*again.package.find("word/theme/theme1.xml"), "<a:theme xmlns:a=\"urn:a\"/>");

    // A broken word part ends the pass, even without records.
    Pass broken{minimal_package(body, ""), document_tree(body), styles_tree(""), {}};
    // The settings part holds no bookmarks, but it is still parsed along with the other word
    // parts, and the error names it.
    broken.package.insert("word/settings.xml", "<w:settings");
    auto status = apply_native_heading_numbering(broken.package, broken.document, broken.styles.children, kSeed);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "Cannot parse DOCX part word/settings.xml");
}

TEST(BookmarkIds, GeneratorSkipsUsedIds) {
    // Finds out which id seed 1 yields first. That id is then marked as used, so a second
    // generator with the same seed is sure to run into it.
    BookmarkIdGenerator probe{1};
    const std::string first = std::to_string(probe.next());
    XmlNode tree =
        document_tree(R"(<w:p><w:bookmarkStart w:id="5"/><w:bookmarkStart w:id="5"/><w:bookmarkEnd w:id="5"/></w:p>)");
    std::set<std::string> used = {first};
    BookmarkIdGenerator generator{1};
    // Both starts and the end carry id 5, so one new id has to replace all three.
    renumber_part_bookmarks(tree, used, generator);
    std::set<std::string> ids;
    for_each_element(tree, [&](const XmlNode& e) {
        if (const std::string* id = e.attr("w:id")) ids.insert(*id);
    });
    ASSERT_EQ(ids.size(), 1u);  // duplicate starts of one id share the new id
    EXPECT_NE(*ids.begin(), first);
    // The new id is also entered in the used set, which lets one set passed from part to part keep
    // ids unique.
    EXPECT_TRUE(used.contains(*ids.begin()));
    // Continues the same generator and checks the range of its raw output: at least 1 and at most
    // the largest signed 32-bit integer.
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t id = generator.next();
        EXPECT_GE(id, 1u);
        EXPECT_LE(id, 2147483647u);
    }
}

// The fixed seed is optional: text that is no number counts as not set, while "0" is a valid
// setting and becomes 1.
TEST(BookmarkIds, SeedFromTheEnvironment) {
    const std::string name(kBookmarkSeedVariable);
    const struct {
        const char* name;
        platform::Environment env;
        std::optional<std::uint64_t> fixed;
    } cases[] = {
        {"zero counts as one", {{name, "0"}}, 1},
        {"a number", {{name, "42"}}, 42},
        {"not a number", {{name, "not a number"}}, std::nullopt},
        {"unset", {}, std::nullopt},
    };
    // The snapshot counts, not the process.
    dorvel::testing::ScopedEnv process(name, "99");
    // The process variable is 99 during these calls, so a lookup in the process would show up as
    // 99 in the "unset" case.
    for (const auto& c : cases) EXPECT_EQ(fixed_bookmark_seed(c.env), c.fixed) << c.name;
    EXPECT_EQ(bookmark_seed(42), 42u);
    // Zero is raised to 1 here too, so 0 and 1 lead to the same ids.
    EXPECT_EQ(bookmark_seed(0), 1u);
    EXPECT_EQ(bookmark_seed(std::nullopt), 1u) << "no seed given: the same ids every time, no clock read";
}

}  // namespace
}  // namespace dorvel::docx
