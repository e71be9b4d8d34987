// `dorvel build` with MathType conversion writes the formula markers into
// the engine's input: the finished DOCX is the one the marker filter alone
// makes (DORVEL_PREMARK_FORMULAS=0), no marker text is left in any part, the
// engine runs once, and a manuscript whose markers the engine reads
// otherwise than the build is run again without them.
#include "sandbox.hpp"
#include "template_project.hpp"

#include "dorvel/docx/package.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvel::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// How often the engine ran the marker filter (one line per run).
std::size_t marker_filter_runs(const std::string& err) {
    std::size_t runs = 0;
    for (std::size_t at = 0; (at = err.find("mathtype_markers.lua", at)) != std::string::npos; ++at) ++runs;
    return runs;
}

struct Case {
    const char* name;
    std::string markdown;
    std::size_t engine_runs;
};

TEST(FormulaMarkers, WrittenMarkersGiveTheSameDocx) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    make_project(box);
    box.set_env("DORVEL_FILTER_CHAIN_TIMES", "1");
    const std::vector<Case> cases = {
        {"formulas in every place",
         testing::read_file(fs::path(DORVEL_SOURCE_DIR) / "src/cli/tests/fixtures/formula-places.md"), 1},
        // An attribute value over a blank line: the engine reads the marker
        // of the formula in it as text, and the build runs it again.
        {"a marker the engine reads as text", "Text $a$.\n\n<div title=\"a\n\n$x$ b\">\n\nIn $y$.\n\n</div>\n", 2},
        {"the marker text in the manuscript", "The text MTLATEX:inline:x is the author's, and $x$.\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box.write("m.md", c.markdown);
        box.set_env("DORVEL_PREMARK_FORMULAS", "0");
        auto plain = box.run({"build", "docx", "m.md", "-o", "plain.docx"});
        ASSERT_EQ(plain.exit_code, 0) << plain.err;
        box.set_env("DORVEL_PREMARK_FORMULAS", std::nullopt);
        auto written = box.run({"build", "docx", "m.md", "-o", "written.docx"});
        ASSERT_EQ(written.exit_code, 0) << written.err;
        EXPECT_EQ(marker_filter_runs(written.err), c.engine_runs) << written.err;
        EXPECT_EQ(box.read("written.docx"), box.read("plain.docx"));

        auto package = docx::read_docx_package(box.dir() / "written.docx");
        ASSERT_TRUE(package.ok()) << package.error().display();
        for (const auto& [name, bytes] : package->parts()) {
            if (name == "word/document.xml" && c.markdown.find("MTLATEX:") != std::string::npos) continue;
            EXPECT_THAT(bytes, Not(HasSubstr("MTLATEX:"))) << name;
        }
        if (c.markdown.find("[^n]") != std::string::npos) {
            EXPECT_THAT(*package->find("word/footnotes.xml"), HasSubstr(R"(ProgID="Equation.DSMT4")"));
        }
    }
}

}  // namespace
}  // namespace dorvel::e2e
