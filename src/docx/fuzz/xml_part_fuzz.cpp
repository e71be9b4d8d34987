// Any bytes must either fail to parse with an error or give a tree whose
// serialization parses back to the same tree: the writer never produces a
// part the reader reads differently, and no input crashes or hangs the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dorvel/docx/xml_node.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto tree = dorvel::docx::parse_xml_part(bytes);
    if (!tree.ok()) return 0;
    const std::string written = dorvel::docx::write_xml_node(*tree);
    auto again = dorvel::docx::parse_xml_part(written);
    if (!again.ok() || !(*again == *tree)) std::abort();
    return 0;
}
