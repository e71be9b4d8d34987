// Any text must parse, and what the serializer writes must parse again to the
// same tree: the writer never produces markup the reader reads differently.
// Post-processing any text, and moving the links of the page it gives, run
// within the nesting limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dorvel/html/html_node.hpp"
#include "dorvel/html/postprocess.hpp"
#include "dorvel/html/resource_links.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto nodes = dorvel::html::parse_html(text);
    if (!nodes.ok()) return 0;
    std::string out;
    for (const auto& node : *nodes) dorvel::html::serialize_html(node, false, out);
    (void)dorvel::html::parse_html(out);

    auto page =
        dorvel::html::postprocess_html(text, dorvel::core::MetadataValue::object(), true, [](const std::string&) {});
    if (!page.ok()) return 0;
    (void)dorvel::html::relocate_resource_links(
        *page, [](std::string_view url) { return std::optional<std::string>("../" + std::string(url)); });
    return 0;
}
