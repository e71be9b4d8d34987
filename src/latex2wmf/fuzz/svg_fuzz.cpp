// Feeds arbitrary text through the SVG reader and the whole SVG-to-WMF
// conversion, then reads every metafile produced back: no input may crash,
// hang or yield a metafile its own reader refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dorvel/latex2wmf/svg_document.hpp"
#include "dorvel/latex2wmf/svg_to_wmf.hpp"
#include "dorvel/latex2wmf/wmf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dorvel::wmf;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = parse_svg(text);
    if (!doc.ok()) return 0;
    const FormulaSvg picture{std::string(text), "layout-depth", 12.5, 9.0, 2.0, true};
    auto wmf = svg_to_wmf(picture);
    if (!wmf.ok()) return 0;
    auto extent = wmf_ink_extent(*wmf);
    if (!extent.ok()) std::abort();  // a metafile of ours that its own reader refuses
    return 0;
}
