// Any bytes must either fail to parse with an error or give a tree whose
// serialization parses back to the same tree: the writer never produces a
// part the reader reads differently, no input crashes or hangs the reader, and
// a tree the stability check passes writes the same bytes once read back.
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
    // A tree said to read back as written must write the same bytes again.
    if (dorvel::docx::writes_stable_xml(*tree) && dorvel::docx::write_xml_node(*again) != written) std::abort();
    return 0;
}
