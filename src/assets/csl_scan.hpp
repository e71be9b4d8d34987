// What the resolver and the remote asset check need of a citation style:
// its root element and the parent links of a dependent style, read in one
// streaming pass with namespaces resolved.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dorvel/error.hpp"

namespace dorvel::assets {

inline constexpr std::string_view kCslNamespace = "http://purl.org/net/xbiblio/csl";

struct CslScan {
    std::string root_namespace;
    std::string root_name;
    // The href of every CSL "link" element with rel "independent-parent", in
    // document order.
    std::vector<std::string> parent_hrefs;

    bool is_csl_style() const { return root_namespace == kCslNamespace && root_name == "style"; }
};

// Errors: the XML parser's message with its line and column; a document
// type declaration is refused, so no entity can expand.
Result<CslScan> scan_csl(std::string_view text);

}  // namespace dorvel::assets
