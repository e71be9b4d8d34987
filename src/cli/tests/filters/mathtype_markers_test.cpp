// The MathType marker filter in the real engine: hidden runs before the
// formulas of DOCX output, only when switched on, and the abstract as the
// only metadata field it marks.
#include "filter_harness.hpp"

#include <gmock/gmock.h>

namespace dorvel::filters_test {
namespace {

using ::testing::ElementsAre;

// The "openxml" raw inlines of the document as the DOCX writer receives it.
std::vector<std::string> markers_written(const Scratch& dir, std::optional<std::string> flag, const char* to) {
    dir.write("in.md", "---\ntitle: \"T $y$\"\nabstract: \"A $z$\"\n---\n\nText $x^2$ and\n\n$$ a<b\n$$\n");
    dir.write("dump.lua", "function Pandoc(doc) pandoc.system.write_file('dump.json', pandoc.write(doc, 'json')) end\n");
    engine::FilterEnvironment env{{"VQD_ENABLE_MATHTYPE_MARKERS", flag}};
    auto run = pandoc(dir.path(), {"in.md", "-t", to, "-o", "out", "--lua-filter", filter("docx/mathtype_markers.lua"),
                                   "--lua-filter", (dir / "dump.lua").string()}, env);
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
    EXPECT_THAT(markers_written(dir, "TRUE", "docx"),
                ElementsAre(run_of("MTLATEX:inline:z"), run_of("MTLATEX:inline:x^2"), run_of("MTLATEX:display:a&lt;b")));
    EXPECT_TRUE(markers_written(dir, "1", "docx").empty());
    EXPECT_TRUE(markers_written(dir, std::nullopt, "docx").empty());
    EXPECT_TRUE(markers_written(dir, "true", "json").empty());
}

}  // namespace
}  // namespace dorvel::filters_test
