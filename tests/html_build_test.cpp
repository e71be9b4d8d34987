// `dorvel build html` of a project made by `dorvel init`, as a user sees it:
// the page is written, opens in a real browser, is not blank, and its DOM
// holds the title, the author block, the numbered headings, the figure and
// table captions and the equations.
#include "sandbox.hpp"
#include "template_project.hpp"

#include "dorvel/platform/system.hpp"
#include "dorvel/testing/png.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace dorvel::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::vector<std::string> chromium(const fs::path& profile, std::vector<std::string> args) {
    std::vector<std::string> words = {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                      "--no-first-run", "--disable-background-networking",
                                      "--disable-component-update", "--disable-sync",
                                      "--user-data-dir=" + profile.string()};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

TEST(HtmlBuild, TemplateProjectOpensInABrowser) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    make_project(box);
    const fs::path temp = box.home().parent_path() / "tmp";
    fs::create_directories(temp);
    box.set_env("TMPDIR", temp.string());

    auto r = box.run({"build", "html"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(without_progress(r.out),
              "[HTML] Building html...\n[OK] HTML created: " + box.dir().string() + "/output/html/manuscript.html\n");
    EXPECT_TRUE(fs::is_empty(temp)) << "the build left its temporary directory behind";
    const std::string page = box.read("output/html/manuscript.html");
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html"));
    // The page style sheet comes after the template's own styles.
    EXPECT_THAT(page, HasSubstr("<style>\n  .vqd-page {\n    /* Body Text inherited from reference-doc/word/styles.xml"));
    // Figures are found from the output directory.
    EXPECT_THAT(page, HasSubstr("src=\"../../examples/images/single-figure-example.png\""));

    if (!platform::find_on_path("chromium")) GTEST_SKIP() << "chromium is not installed";
    const fs::path profile = box.home().parent_path() / "chromium-profile";
    const std::string url = "file://" + (box.dir() / "output/html/manuscript.html").string();

    auto dom = run_program(chromium(profile, {"--dump-dom", url}), box.dir());
    ASSERT_EQ(dom.status.code, 0) << dom.err;
    EXPECT_THAT(dom.out, HasSubstr("<title>A Sample Manuscript Built with Dorvel</title>"));
    EXPECT_THAT(dom.out, HasSubstr("<h1 class=\"title\">A Sample Manuscript Built with Dorvel</h1>"));
    EXPECT_THAT(dom.out, HasSubstr("<div class=\"dorvel-authors\">\n<p class=\"author\"><span class=\"author-name\">"
                                   "Alice Example</span><sup>a</sup>"));
    EXPECT_THAT(dom.out, HasSubstr("<p class=\"affiliation\"><sup>a</sup> Department of Physics"));
    EXPECT_THAT(dom.out, HasSubstr("<p class=\"corresponding-author\"><sup>*</sup>Correspondence to: Dr. Bo Sample"));
    EXPECT_THAT(dom.out, HasSubstr("<h1 id=\"sec:introduction\">1 Introduction</h1>"));
    EXPECT_THAT(dom.out, HasSubstr("<h2 id=\"sec:model\">2.1 Model</h2>"));
    EXPECT_THAT(dom.out, HasSubstr("<figcaption>Figure 1 Training loss over the epochs.</figcaption>"));
    EXPECT_THAT(dom.out, HasSubstr("Table 1 Experimental setup configuration"));
    // KaTeX is the math method of the defaults; its script renders the
    // spans where the CDN can be reached.
    EXPECT_THAT(dom.out, HasSubstr("<span class=\"math display\">"));
    EXPECT_THAT(dom.out, HasSubstr("katex"));

    const fs::path shot = box.dir() / "shot.png";
    auto screenshot =
        run_program(chromium(profile, {"--window-size=1000,1400", "--screenshot=" + shot.string(), url}), box.dir());
    ASSERT_EQ(screenshot.status.code, 0) << screenshot.err;
    auto pixels = testing::decode_png(read_file(shot));
    ASSERT_TRUE(pixels.has_value()) << "the screenshot is no 8-bit PNG";
    EXPECT_EQ(pixels->width, 1000u);
    // Not blank: the white page on its grey background, and dark text on it.
    std::set<std::uint8_t> levels;
    std::size_t white = 0, dark = 0;
    for (std::uint8_t grey : pixels->pixels) {
        levels.insert(grey);
        if (grey == 255) ++white;
        if (grey < 96) ++dark;
    }
    const std::size_t total = pixels->pixels.size();
    EXPECT_GT(white, total / 4) << "no white page";
    EXPECT_GT(dark, total / 200) << "no text on the page";
    EXPECT_GT(levels.size(), 20u);
}

TEST(HtmlBuild, FailedConversionLeavesNoOutputAndNoTemporaryDirectory) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    const fs::path temp = box.home().parent_path() / "tmp";
    fs::create_directories(temp);
    box.set_env("TMPDIR", temp.string());
    box.write("manuscript.md", "---\ntitle: T\ncsl: missing-style.csl\n---\n\nText [@x].\n");
    auto r = box.run({"build", "html"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("[ERROR] Pandoc failed"));
    EXPECT_FALSE(box.exists("output/html/manuscript.html"));
    EXPECT_TRUE(fs::is_empty(temp));
}

}  // namespace
}  // namespace dorvel::e2e
