#include "dorvel/reply/labels.hpp"

#include "dorvel/core/regex.hpp"
#include "dorvel/core/unicode_text.hpp"

namespace dorvel::reply {

std::optional<std::string_view> display_word(std::string_view label) {
    const std::string_view prefix = label.substr(0, label.find(':'));
    if (prefix == "sec") return "Section";
    if (prefix == "fig") return "Figure";
    if (prefix == "tbl") return "Table";
    if (prefix == "eq") return "Equation";
    return std::nullopt;
}

std::string bare_text(std::string_view label, std::string_view resolved) {
    auto word = display_word(label);
    if (!word) return std::string(resolved);
    const core::Regex lead =
        core::Regex::must_compile(R"((?i)^)" + core::Regex::escape(*word) + R"(\s+)", "display word");
    std::string_view rest = resolved;
    if (auto m = lead.search(rest)) rest.remove_prefix(m->end());
    return std::string(core::trim_unicode(rest));
}

}  // namespace dorvel::reply
