// Outside input of the PDF text extraction: any bytes may arrive as the
// line source of a reply letter. Reading must never crash or hang, and what
// it prints must be one valid JSON document.
#include "dorvel/pdf/pdf_extract.hpp"
#include "dorvel/core/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto read = dorvel::pdf::read_pdf_bytes(bytes, "fuzz.pdf");
    if (!read.ok()) return 0;
    const std::string json = dorvel::pdf::pdf_extraction_json(*read);
    if (!dorvel::core::read_json(json, {.max_depth = 8}).ok()) __builtin_trap();
    return 0;
}
