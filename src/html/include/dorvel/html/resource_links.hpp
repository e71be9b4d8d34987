// A page's links to local files (pictures, style sheets, scripts), moved to
// where the page is written. Pandoc keeps a figure's path as the manuscript
// wrote it, relative to the manuscript, while the page lands in the output
// directory; without this step its figures would not show.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dorvel/error.hpp"

namespace dorvel::html {

// Gets a relative URL (no scheme, not starting with "/" or "#") and gives
// its replacement, or nothing to keep it.
using LinkRelocation = std::function<std::optional<std::string>(std::string_view url)>;

// Whether a URL is relative to the page: not empty, no scheme, not rooted,
// not a fragment or a query of the page itself.
bool is_page_relative_url(std::string_view url);

// The finished page (a post-processed document) with every page-relative
// src, poster and object data attribute, and the href of link elements,
// passed through `relocate`. A page without such links comes back as it was.
Result<std::string> relocate_resource_links(std::string_view page, const LinkRelocation& relocate);

}  // namespace dorvel::html
