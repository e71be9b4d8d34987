// The manuscript text as every HTML conversion reads it.
#pragma once

#include <string>
#include <string_view>

namespace dorvel::service {

// Every U+FEFF at the start removed, then CR LF and lone CR made LF.
std::string normalize_source_text(std::string_view text);

}  // namespace dorvel::service
