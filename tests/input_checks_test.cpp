// Settings and inputs that would set nothing, fail late or get lost, as a
// careless author writes them: each is told with its file and its key or
// line, and a mistake in the settings fails before the engine starts.
#include "sandbox.hpp"
#include "stand_in_engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace dorvel::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(BuildInputs, FaultsAreToldWithTheirFileAndKey) {
    Sandbox box;
    StandInEngine engine(box);
    const std::string dir = box.dir().string();
    const std::string style = dir + "/style.yml", manuscript = dir + "/manuscript.md";
    const fs::path engine_log = box.home().parent_path() / "engine-log";
    struct Case {
        const char* name;
        std::string style;  // style.yml
        std::string text;   // manuscript.md
        int exit_code;
        // Held without its line break, which the check adds.
        std::string message;  // a line of standard error
        // False in the rows that exit with 1: those builds must stop before the engine is called.
        bool engine_runs;
    };
    using namespace std::string_literals;
    // Numbers in the messages follow from the inputs. The settings row adds 16 bytes for
    // "pandocMetadata:" and its line break, 12 for "  abstract: " and 1 for the last line break to
    // its 2097152 letters, hence the 29. The NUL row needs the s suffix: as a plain literal its
    // text would end at "Text".
    const Case cases[] = {
        {"a line-number word the pass does not know", "docxShowLineNumbers: sometimes\n", "# A\n", 1,
         "[ERROR] Invalid style settings in " + style +
             ": docxShowLineNumbers must be true, false or one of continuous, newPage, newSection, got: sometimes",
         false},
        {"a margin in an unknown unit", "docxPageMargins:\n  top: 2.54furlong\n", "# A\n", 1,
         "[ERROR] Invalid style settings in " + style +
             ": docxPageMargins.top must be a length such as 12pt, 0.5cm, or 0.2in",
         false},
        {"a misspelt field of a Word style", "docxStyle:\n  Normal: {fontSise: 12pt}\n", "# A\n", 0,
         "[WARN] Unknown field docxStyle.Normal.fontSise in " + style +
             ": did you mean fontSize? As written it sets nothing.",
         true},
        {"a style setting in the front matter", "", "---\ndocxShowLineNumbers: sometimes\n---\n# A\n", 0,
         "[WARN] Style setting docxShowLineNumbers in the front matter of " + manuscript +
             " sets nothing: style settings belong in style.yml.",
         true},
        {"a bibliography that is not there", "", "---\nbibliography: refs.bib\n---\n# A\n", 1,
         "[ERROR] Bibliography file not found: refs.bib, named by `bibliography` in the front matter of " + manuscript +
             "; looked in " + dir,
         false},
        {"a picture that is no picture", "", "# A\n\n![A plot](plot.png)\n", 0,
         "[WARN] " + manuscript +
             " line 3: the picture plot.png is not a picture (its 9 bytes begin as no picture "
             "format does): Word and browsers cannot show it, and the DOCX shows its description in its place. "
             "Replace the file with the picture itself.",
         true},
        {"NUL characters", "", "# A\n\nText\0 here.\n"s, 0,
         "[WARN] " + manuscript +
             " line 3: NUL characters (byte 0) are dropped from the text; remove them from the "
             "file.",
         true},
        {"megabytes of settings", "pandocMetadata:\n  abstract: " + std::string(2 << 20, 'a') + "\n", "# A\n", 1,
         "[ERROR] Invalid style settings in " + style + ": The style file holds " + std::to_string((2 << 20) + 29) +
             " bytes, more than the 1 MiB it may hold: it holds settings; long texts belong in the manuscript",
         false},
    };
    // These are the 9 bytes the picture row's message counts; change the text and that number must
    // follow.
    box.write("plot.png", "not a png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A log left by an earlier row would make a build that never reached the engine look as if
        // it had.
        fs::remove_all(engine_log);
        // Written even when empty, so that a bad setting from the row before does not carry over.
        box.write("style.yml", c.style);
        box.write("manuscript.md", c.text);
        auto r = box.run({"build", "docx"});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        // The added line break makes the message end its line, so extra words after it fail the
        // row, while other lines may stand around it.
        EXPECT_THAT(r.err, HasSubstr(c.message + "\n"));
        EXPECT_EQ(fs::exists(engine_log / "args"), c.engine_runs);
    }
}

}  // namespace
}  // namespace dorvel::e2e
