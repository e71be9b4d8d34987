#include "dorvel/assets/filter_bundle.hpp"

#include <cstdio>

#include "audited_filters.hpp"
#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/build_metadata.hpp"
#include "dorvel/core/digest.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/io_error.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/platform/utf8.hpp"

namespace dorvel::assets {

const std::array<AuditedFilter, 5>& audited_html_filters() {
    static const std::array<AuditedFilter, 5> filters{{
        {"normalize_chinese_numbering", audited::kNormalizeChineseNumbering},
        {"merge_table_cells", audited::kMergeTableCells},
        {"paragraph_custom_styles", audited::kParagraphCustomStyles},
        {"subfigure_layout_styles", audited::kSubfigureLayoutStyles},
        {"revision_table_styles", audited::kRevisionTableStyles},
    }};
    return filters;
}

Result<std::string> bundle_path_literal(const fs::path& path) {
    const std::string& text = path.native();
    if (!platform::is_valid_utf8(text)) return Error("path contains invalid UTF-8 characters");
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    // Lua 5.4 knows \ddd for any byte; always three digits, so a
                    // digit that follows is never taken into the escape.
                    char escape[5];
                    std::snprintf(escape, sizeof escape, "\\%03u", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out += '"';
    return out;
}

std::string filter_bundle_text(const std::vector<std::string>& literals) {
    std::string list;
    for (std::size_t i = 0; i < literals.size(); ++i) {
        if (i) list += ", ";
        list += literals[i];
    }
    return "-- Apply audited Dorvel HTML filters in order within one Lua state\n"
           "local paths = {" +
           list +
           "}\n"
           "local filters = {}\n"
           "for _, path in ipairs(paths) do\n"
           "  local env = setmetatable({PANDOC_SCRIPT_FILE = path}, {__index = _G})\n"
           "  assert(loadfile(path, 't', env))()\n"
           "  filters[#filters + 1] = env\n"
           "end\n"
           "-- Walk fresh prose through each script's own callback table\n"
           "local function apply_filters(document)\n"
           "  for _, filter in ipairs(filters) do document = document:walk(filter) end\n"
           "  return document\n"
           "end\n"
           "return {{Pandoc = apply_filters}}\n";
}

Result<std::optional<FilterBundle>> write_html_filter_bundle(const AssetResolver& resolver, const fs::path& work_dir) {
    using None = std::optional<FilterBundle>;
    if (resolver.resources.empty()) return None();
    FilterBundle bundle;
    std::vector<std::string> literals;
    for (const AuditedFilter& filter : audited_html_filters()) {
        const fs::path* found = nullptr;
        for (const fs::path& path : resolver.resources) {
            if (path.extension() == ".lua" && path.stem().native() == filter.name) {
                found = &path;
                break;
            }
        }
        if (!found) return None();
        DORVEL_TRY(bytes, core::read_file_bytes(*found, core::FileKinds::RegularOnly));
        if (!platform::is_valid_utf8(bytes)) {
            return core::error_at_path("stream did not contain valid UTF-8", *found);
        }
        if (core::sha256_hex(core::normalize_line_ends(bytes)) != filter.digest) return None();
        DORVEL_TRY(literal, bundle_path_literal(*found));
        literals.push_back(std::move(literal));
        bundle.filters.push_back(*found);
    }
    bundle.bundle = work_dir / kFilterBundleName;
    DORVEL_TRY(written, core::write_if_changed(bundle.bundle, filter_bundle_text(literals)));
    (void)written;
    return std::optional<FilterBundle>(std::move(bundle));
}

}  // namespace dorvel::assets
