/*
 * Checks which URLs count as relative to the page, and that relocation rewrites the resources a
 * page loads and nothing else. The second test post-processes a small page and hands the result to
 * relocate_resource_links with a callback that returns a new URL, or nullopt to leave one as it
 * is. Whole pages are compared as strings.
 */
#include "dorvel/html/resource_links.hpp"

#include "dorvel/html/postprocess.hpp"

#include <gtest/gtest.h>

namespace dorvel::html {
namespace {

TEST(ResourceLinks, PageRelativeUrls) {
    // A colon alone does not make a URL absolute: "img/a:b.png" has a slash before it, and "1a:b"
    // starts with a digit, which a URI scheme cannot. "C:/x.png" reads as scheme C.
    const std::pair<const char*, bool> cases[] = {
        {"images/a.png", true},
        {"a.png", true},
        {"../a.png", true},
        {"a:b/c.png", false},
        {"img/a:b.png", true},
        {"https://x.org/a.png", false},
        {"data:image/png;base64,AA", false},
        {"C:/x.png", false},
        {"/abs/a.png", false},
        {"#fig", false},
        {"?q", false},
        {"//cdn.org/k.js", false},
        {"", false},
        {"1a:b", true},
    };
    for (const auto& [url, relative] : cases) EXPECT_EQ(is_page_relative_url(url), relative) << url;
}

// A post-processed page comes back byte for byte but for the moved links.
TEST(ResourceLinks, MovesOnlyTheLinksOfLoadedFiles) {
    auto page = postprocess_html(
        "<html><head><link rel=\"stylesheet\" href=\"s.css\"><script src=\"https://cdn/k.js\"></script></head>"
        "<body>\n<p><img src=\"a.png\" alt=\"x\"> <a href=\"a.png\">link</a> <img src=\"keep.png\"></p>\n"
        "<table><tr><td>c<td>d</table><video poster=\"p.jpg\"></video><object data=\"o.svg\"></object></body></html>",
        core::MetadataValue::object(), true, [](const std::string&) {});
    ASSERT_TRUE(page.ok());
    auto moved = relocate_resource_links(*page, [](std::string_view url) -> std::optional<std::string> {
        if (url == "keep.png") return std::nullopt;
        return "../../" + std::string(url);
    });
    ASSERT_TRUE(moved.ok());
    std::string expected = *page;
    // The a element's href="a.png" is left out of this list on purpose of the check: it shares its
    // URL with the image but must stay unmoved.
    for (const char* link : {"href=\"s.css\"", "src=\"a.png\"", "poster=\"p.jpg\"", "data=\"o.svg\""}) {
        std::string from = link;
        const std::size_t quote = from.find('"');
        // The prefix goes in right after the opening quote, so src="a.png" becomes
        // src="../../a.png".
        expected.replace(expected.find(from), from.size(),
                         from.substr(0, quote + 1) + "../../" + from.substr(quote + 1));
    }
    EXPECT_EQ(*moved, expected);

    auto same = relocate_resource_links(*page, [](std::string_view) { return std::optional<std::string>(); });
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(*same, *page);
}

}  // namespace
}  // namespace dorvel::html
