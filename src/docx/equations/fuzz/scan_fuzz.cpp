// The scan's two readers of outside text: the object elements of an XML part
// and the resolution of a relationship target. The input is the part, then
// after a NUL byte the target. The part may be refused but must not crash or
// hang; a resolved target never climbs out of the package.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dorvel/docx/equations/decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    const std::string_view xml = input.substr(0, nul);
    const std::string_view target = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    (void)dorvel::docx::equations::ole_equation_nodes("word/document.xml", xml);
    if (auto path = dorvel::docx::equations::resolve_part_target("word/document.xml", target)) {
        if (path->starts_with('/') || *path == ".." || path->starts_with("../") ||
            path->find("/../") != std::string::npos || path->ends_with("/.."))
            std::abort();
    }
    return 0;
}
