// The YAML loader and the style settings parser on arbitrary bytes: no crash,
// no hang, bounded memory; a loaded mapping written by the block writer must
// load back to the same value with the same key order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dorvel/core/json.hpp"
#include "dorvel/core/style_file.hpp"
#include "dorvel/core/yaml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = dorvel::core::load_yaml_metadata(text);
    if (value) {
        std::string yaml = dorvel::core::write_yaml_metadata(*value);
        auto back = dorvel::core::load_yaml_metadata(yaml);
        if (!back || dorvel::core::write_json(*back) != dorvel::core::write_json(*value)) std::abort();
    }
    static const dorvel::core::WarningSink quiet = [](const std::string&) {};
    auto settings = dorvel::core::parse_settings_text(text, "/nonexistent/style.yml", {.warn = quiet});
    if (settings) {
        (void)dorvel::core::settings_to_metadata(*settings);
        (void)dorvel::core::parse_page_margins(settings->values);
    }
    return 0;
}
