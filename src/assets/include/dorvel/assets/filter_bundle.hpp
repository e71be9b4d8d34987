// The HTML defaults run five Lua filters one after another. When each of
// them is among the resolved resources with exactly its audited content,
// the service hands the worker one generated filter that loads the five
// into a single Lua state and applies them in order, saving four document
// round trips between Pandoc and Lua per conversion.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/assets/asset_resolver.hpp"
#include "dorvel/error.hpp"

namespace dorvel::assets {

namespace fs = std::filesystem;

inline constexpr std::string_view kFilterBundleName = "dorvel-html-filter-bundle.lua";

struct AuditedFilter {
    std::string_view name;    // the file stem; the file is name + ".lua"
    std::string_view digest;  // SHA-256 of its text with CR LF read as LF
};

// The five filters in bundle order, with the digests of the files the
// runtime carries, taken when the program is built.
const std::array<AuditedFilter, 5>& audited_html_filters();

struct FilterBundle {
    fs::path bundle;
    std::vector<fs::path> filters;  // in bundle order, as they stand in the resource set
};

// Writes the bundle into `work_dir` (only when its text changed) and
// returns it, or returns none when a filter is missing or differs from its
// audited digest. Errors: a filter that cannot be read or is not UTF-8, and
// a failed write.
Result<std::optional<FilterBundle>> write_html_filter_bundle(const AssetResolver& resolver, const fs::path& work_dir);

// The Lua string literal of a path: in double quotes, '"' and '\' escaped,
// the control characters as \b \t \n \f \r or a three-digit \ddd byte
// escape, everything else as it is. Error: "path contains invalid UTF-8
// characters".
Result<std::string> bundle_path_literal(const fs::path& path);

// The bundle's text for the given literals, joined into its path list.
std::string filter_bundle_text(const std::vector<std::string>& literals);

}  // namespace dorvel::assets
