// The MathType marker filter in the real engine: hidden runs before the
// formulas of DOCX output, only when switched on, and the abstract as the
// only metadata field it marks; with markers the build wrote into its input,
// the same document as marking it, or the signal that they cannot be
// trusted.
#include "filter_harness.hpp"

#include "dorvel/build/formula_markers.hpp"

#include <gmock/gmock.h>

namespace dorvel::filters_test {
namespace {

using ::testing::ElementsAre;

// The "openxml" raw inlines of the document as the DOCX writer receives it.
std::vector<std::string> markers_written(const Scratch& dir, std::optional<std::string> flag, const char* to) {
    dir.write("in.md", "---\ntitle: \"T $y$\"\nabstract: \"A $z$\"\n---\n\nText $x^2$ and\n\n$$ a<b\n$$\n");
    dir.write("dump.lua",
              "function Pandoc(doc) pandoc.system.write_file('dump.json', pandoc.write(doc, 'json')) end\n");
    engine::FilterEnvironment env{{"VQD_ENABLE_MATHTYPE_MARKERS", flag}};
    auto run = pandoc(dir.path(),
                      {"in.md", "-t", to, "-o", "out", "--lua-filter", filter("docx/mathtype_markers.lua"),
                       "--lua-filter", (dir / "dump.lua").string()},
                      env);
    EXPECT_TRUE(run.ok) << run.err;
    std::vector<std::string> out;
    auto doc = core::read_json(dir.read("dump.json"), {.max_depth = 4096});
    if (!doc.ok()) return out;
    for (const MetadataValue* raw : find_all(*doc, "RawInline")) {
        const auto& c = *content(*raw).as_array();
        if (*c[0].as_string() == "openxml") out.push_back(*c[1].as_string());
    }
    return out;
}

std::string run_of(const std::string& marker) {
    return "<w:r><w:rPr><w:vanish/></w:rPr><w:t xml:space=\"preserve\">" + marker + "</w:t></w:r>";
}

TEST(MathTypeMarkers, HiddenRunBeforeEachFormula) {
    DORVEL_REQUIRE_ENGINE();
    Scratch dir;
    // Abstract first (metadata is written before the body), the title never.
    EXPECT_THAT(
        markers_written(dir, "TRUE", "docx"),
        ElementsAre(run_of("MTLATEX:inline:z"), run_of("MTLATEX:inline:x^2"), run_of("MTLATEX:display:a&lt;b")));
    EXPECT_TRUE(markers_written(dir, "1", "docx").empty());
    EXPECT_TRUE(markers_written(dir, std::nullopt, "docx").empty());
    EXPECT_TRUE(markers_written(dir, "true", "json").empty());
}

// A manuscript body with formulas in every place the build's scan either
// marks or leaves to the filter.
std::string formula_places() {
    return dorvel::testing::read_file(fs::path(DORVEL_SOURCE_DIR) / "src/cli/tests/fixtures/formula-places.md");
}

// The document after the revision and marker filters, as JSON.
std::string marked_document(const Scratch& dir, const std::string& markdown, engine::FilterEnvironment env) {
    dir.write("in.md", markdown);
    dir.write("dump.lua",
              "function Pandoc(doc) pandoc.system.write_file('dump.json', pandoc.write(doc, 'json')) end\n");
    env["VQD_ENABLE_MATHTYPE_MARKERS"] = "true";
    auto run =
        pandoc(dir.path(),
               {"in.md", "-t", "docx", "-o", "out.docx", "--lua-filter", filter("docx/equation_revision_attr.lua"),
                "--lua-filter", filter("docx/mathtype_markers.lua"), "--lua-filter", (dir / "dump.lua").string()},
               env);
    EXPECT_TRUE(run.ok) << run.err;
    return dir.read("dump.json");
}

TEST(MathTypeMarkers, WrittenMarkersGiveTheMarkedDocument) {
    DORVEL_REQUIRE_ENGINE();
    Scratch dir;
    const std::string places = formula_places();
    const std::string plain = marked_document(dir, places, {});
    const build::PremarkedManuscript premarked = build::premark_formulas(places);
    ASSERT_GE(premarked.formulas, 20u);
    const std::string signal = (dir / "untrusted").string();
    const std::string written = marked_document(dir, premarked.text, {{"DORVEL_FORMULA_MARKERS", signal}});
    EXPECT_FALSE(fs::exists(signal));
    EXPECT_EQ(written, plain);
    // Every formula is marked once (the macro's too, marked anew).
    auto doc = core::read_json(written, {.max_depth = 4096});
    ASSERT_TRUE(doc.ok());
    std::size_t markers = 0;
    for (const MetadataValue* raw : find_all(*doc, "RawInline"))
        if (content(*raw).as_array()->at(1).as_string()->find("MTLATEX:") != std::string::npos) ++markers;
    EXPECT_EQ(markers, find_all(*doc, "Math").size());
}

// A paragraph that opens with a marked display formula and speaks of a
// revision in its text carries no revision token: its markers are trusted,
// so the engine need not run a second time.
TEST(MathTypeMarkers, TheWordRevisionAfterAWrittenDisplayMarkerIsTrusted) {
    DORVEL_REQUIRE_ENGINE();
    Scratch dir;
    const std::string text = "$$x$$ as changed in this revision.\n";
    const std::string plain = marked_document(dir, text, {});
    const std::string signal = (dir / "untrusted").string();
    const std::string written =
        marked_document(dir, build::formula_marker_run("display", "x") + text, {{"DORVEL_FORMULA_MARKERS", signal}});
    EXPECT_FALSE(fs::exists(signal));
    EXPECT_EQ(written, plain);
}

// Markers where the engine read no formula: the filter leaves the signal
// file and an empty document, whatever else the text holds.
TEST(MathTypeMarkers, MisplacedWrittenMarkersAreSignalled) {
    DORVEL_REQUIRE_ENGINE();
    const std::string marker = build::formula_marker_run("inline", "x");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"in a code block", "Text $a$.\n\n```\n" + marker + "$x$\n```\n"},
        {"before no formula", "Text " + marker + " x.\n"},
        {"of the other kind", "Text " + build::formula_marker_run("display", "x") + "$x$.\n"},
        {"inside a formula", "Text $a " + marker + "b$.\n"},
        {"in an attribute over a blank line", build::premark_formulas("<div title=\"a\n\n$x$ b\">\n\n</div>\n").text},
        {"in the metadata", "---\ntitle: '" + marker + "'\n---\n\n" + marker + "$x$\n"},
        {"before a revised display formula",
         build::formula_marker_run("display", "x") + "$$x$$ {#eq:a revision=true}\n"},
    };
    for (const auto& [name, markdown] : cases) {
        SCOPED_TRACE(name);
        Scratch dir;
        const std::string signal = (dir / "untrusted").string();
        const std::string written = marked_document(dir, markdown, {{"DORVEL_FORMULA_MARKERS", signal}});
        EXPECT_TRUE(fs::exists(signal));
        auto doc = core::read_json(written, {.max_depth = 4096});
        ASSERT_TRUE(doc.ok());
        EXPECT_EQ(doc->get("blocks")->as_array()->size(), 0u);
    }
}

}  // namespace
}  // namespace dorvel::filters_test
