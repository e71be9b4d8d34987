// The JSON reader on arbitrary bytes: it must never crash, and whatever it
// accepts must write back to text that reads as an equal value and writes to
// the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dorvel/core/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = dorvel::core::read_json(text);
    (void)dorvel::core::read_json_top_level(text);
    if (!value) return 0;
    std::string once = dorvel::core::write_json(*value);
    auto again = dorvel::core::read_json(once);
    if (!again || !(*again == *value) || dorvel::core::write_json(*again) != once) std::abort();
    auto pretty = dorvel::core::read_json(dorvel::core::write_json_pretty(*value));
    if (!pretty || dorvel::core::write_json(*pretty) != once) std::abort();
    return 0;
}
