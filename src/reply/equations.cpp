#include "dorvel/reply/equations.hpp"

#include "dorvel/core/unicode_text.hpp"
#include "dorvel/docx/reference_docx.hpp"
#include "dorvel/reply/labels.hpp"
#include "text_replace.hpp"

namespace dorvel::reply {

namespace {

// The tab stops of the built-in page when the settings give no margins.
constexpr EquationTabs kDefaultTabs{4888, 9746};

const core::Regex& line_break_regex() {
    static const core::Regex kBreak = core::Regex::must_compile(R"([ \t]*\r?\n[ \t]*)", "equation line break");
    return kBreak;
}

}  // namespace

const core::Regex& labelled_equation_regex() {
    core::RegexOptions options;
    options.match_limit = 1'000'000;
    static const core::Regex kEquation = core::Regex::must_compile(
        R"((?s)(?<!\$)\$\$(?!\$)(.*?)(?<!\$)\$\$(?!\$)\s*\{#(eq:)" + std::string(kIdentifierPattern) + R"()([^}]*)\})",
        "labelled display equation", options);
    return kEquation;
}

std::vector<std::string> reply_equation_labels(std::string_view text) {
    std::vector<std::string> labels;
    for (std::size_t at = 0; at < text.size();) {
        auto found = labelled_equation_regex().search_checked(text, at);
        if (!found.ok() || !*found) break;
        labels.emplace_back(*(*found)->group(2));
        at = (*found)->end();
    }
    return labels;
}

Result<EquationTabs> reply_equation_tabs(const core::SettingValues& settings) {
    if (!settings.docxPageMargins) return kDefaultTabs;
    DORVEL_TRY(width, docx::text_width_from_margins(settings));
    return EquationTabs{width.center, width.width};
}

std::string equation_paragraph_properties(const EquationTabs& tabs) {
    return R"(<w:pPr><w:tabs><w:tab w:val="center" w:leader="none" w:pos=")" + std::to_string(tabs.center) +
           R"(" /><w:tab w:val="right" w:leader="none" w:pos=")" + std::to_string(tabs.right) +
           R"(" /></w:tabs></w:pPr><w:r><w:tab /></w:r>)";
}

std::string equation_number(std::string_view resolved) {
    const std::string bare = bare_text("eq:", resolved);
    if (!bare.empty() && bare.front() == '(' && bare.back() == ')') return bare;
    return "(" + bare + ")";
}

Result<std::string> render_reply_equations(std::string_view text, const std::map<std::string, std::string>& answers,
                                           const core::SettingValues& settings, const core::WarningSink& warn) {
    DORVEL_TRY(tabs, reply_equation_tabs(settings));
    const std::string properties = equation_paragraph_properties(tabs);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    while (copied < text.size()) {
        auto found = labelled_equation_regex().search_checked(text, copied);
        if (!found.ok()) {
            warn("[WARN] Display equations after byte " + std::to_string(copied) +
                 " of the reply were left as written: " + found.error().display());
            break;
        }
        if (!*found) break;
        const auto& match = **found;
        auto answer = answers.find(std::string(*match.group(2)));
        if (answer == answers.end()) {
            out.append(text.substr(copied, match.end() - copied));
        } else {
            out.append(text.substr(copied, match.start() - copied));
            const std::string body(core::trim_unicode(*match.group(1)));
            const std::string latex =
                replace_matches(line_break_regex(), body, [](const core::RegexMatch&) { return std::string(" "); });
            out += "`" + properties + "`{=openxml}$" + latex + "$`<w:r><w:tab /></w:r>`{=openxml}" +
                   equation_number(answer->second);
        }
        copied = match.end();
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace dorvel::reply
