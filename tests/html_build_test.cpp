// `dorvel build html` of a project made by `dorvel init`, as a user sees it:
// the page is written, opens in a real browser, is not blank, and its DOM
// holds the title, the author block, the numbered headings, the figure and
// table captions and the equations.
#include "sandbox.hpp"
#include "template_project.hpp"

#include "dorvel/platform/system.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace dorvel::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::uint32_t be32(const std::string& s, std::size_t at) {
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

struct Pixels {
    std::uint32_t width = 0, height = 0, channels = 0;
    std::string rgb;  // rows of width * channels bytes
};

// The pixels of an 8-bit RGB or RGBA PNG without interlacing, as the
// browser writes its screenshots; nothing for any other kind.
std::optional<Pixels> decode_png(const std::string& png) {
    if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
    Pixels p;
    std::string idat;
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::uint32_t length = be32(png, at);
        const std::string type = png.substr(at + 4, 4);
        if (at + 12 + length > png.size()) return std::nullopt;
        if (type == "IHDR") {
            p.width = be32(png, at + 8);
            p.height = be32(png, at + 12);
            const int depth = png[at + 16], color = png[at + 17], interlace = png[at + 20];
            if (depth != 8 || (color != 2 && color != 6) || interlace != 0) return std::nullopt;
            p.channels = color == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            idat += png.substr(at + 8, length);
        }
        at += 12 + length;
    }
    const std::size_t stride = std::size_t(p.width) * p.channels;
    std::string raw((stride + 1) * p.height, '\0');
    uLongf raw_size = raw.size();
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(idat.data()),
                   idat.size()) != Z_OK || raw_size != raw.size()) {
        return std::nullopt;
    }
    p.rgb.assign(stride * p.height, '\0');
    auto px = [&](std::size_t row, std::size_t i) -> int { return std::uint8_t(p.rgb[row * stride + i]); };
    for (std::size_t row = 0; row < p.height; ++row) {
        const int filter = raw[row * (stride + 1)];
        for (std::size_t i = 0; i < stride; ++i) {
            const int x = std::uint8_t(raw[row * (stride + 1) + 1 + i]);
            const int a = i >= p.channels ? px(row, i - p.channels) : 0;
            const int b = row > 0 ? px(row - 1, i) : 0;
            const int c = row > 0 && i >= p.channels ? px(row - 1, i - p.channels) : 0;
            int predicted = 0;
            switch (filter) {
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                case 3: predicted = (a + b) / 2; break;
                case 4: {
                    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                    predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default: break;
            }
            p.rgb[row * stride + i] = static_cast<char>((x + predicted) & 0xFF);
        }
    }
    return p;
}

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
    auto pixels = decode_png(read_file(shot));
    ASSERT_TRUE(pixels.has_value()) << "the screenshot is no 8-bit RGB PNG";
    EXPECT_EQ(pixels->width, 1000u);
    // Not blank: the white page on its grey background, and dark text on it.
    std::map<std::array<char, 3>, std::size_t> colours;
    std::size_t dark = 0;
    for (std::size_t i = 0; i + pixels->channels <= pixels->rgb.size(); i += pixels->channels) {
        const std::array<char, 3> rgb = {pixels->rgb[i], pixels->rgb[i + 1], pixels->rgb[i + 2]};
        ++colours[rgb];
        if (std::uint8_t(rgb[0]) < 96 && std::uint8_t(rgb[1]) < 96 && std::uint8_t(rgb[2]) < 96) ++dark;
    }
    const std::size_t total = std::size_t(pixels->width) * pixels->height;
    EXPECT_EQ(colours.count({char(0xFF), char(0xFF), char(0xFF)}), 1u) << "no white page";
    EXPECT_GT(dark, total / 200) << "no text on the page";
    EXPECT_GT(colours.size(), 20u);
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
