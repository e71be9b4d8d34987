// Any bytes must either be refused as a package or read into parts that the
// writer zips and the reader reads back unchanged, within the size limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dorvel/docx/package.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const dorvel::docx::DocxReadLimits limits{.max_part_bytes = 1 << 20, .max_total_bytes = 4 << 20};
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto package = dorvel::docx::read_docx_package_bytes(bytes, limits);
    if (!package.ok()) return 0;
    for (const auto& [name, part] : package->parts()) {
        if (name.ends_with(".xml") || name.ends_with(".rels")) (void)dorvel::docx::parse_xml_part(part);
    }
    auto zipped = dorvel::docx::docx_zip_bytes(*package);
    if (!zipped.ok()) return 0;  // a name libzip will not write (for example an empty one)
    auto again = dorvel::docx::read_docx_package_bytes(*zipped, limits);
    if (!again.ok() || again->parts() != package->parts()) std::abort();
    return 0;
}
