#include "dorvel/service/source_text.hpp"

#include "dorvel/html/postprocess.hpp"

namespace dorvel::service {

std::string normalize_source_text(std::string_view text) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    return html::normalize_newlines(text);
}

}  // namespace dorvel::service
