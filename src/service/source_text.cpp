#include "dorvel/service/source_text.hpp"

#include "dorvel/core/build_metadata.hpp"

namespace dorvel::service {

std::string normalize_source_text(std::string_view text) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    return core::line_feeds_only(text);
}

}  // namespace dorvel::service
