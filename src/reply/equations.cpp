#include "dorvel/reply/equations.hpp"

#include "dorvel/core/unicode_text.hpp"
#include "dorvel/docx/pandoc_metadata.hpp"
#include "dorvel/docx/reference_docx.hpp"
#include "dorvel/reply/labels.hpp"
#include "text_replace.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace dorvel::reply {

namespace {

// The tab stops of the built-in page when the settings give no margins.
constexpr EquationTabs kDefaultTabs{4888, 9746};

const core::Regex& line_break_regex() {
    static const core::Regex kBreak = core::Regex::must_compile(R"([ \t]*\r?\n[ \t]*)", "equation line break");
    return kBreak;
}

// The segments between the "+" of a grid table's border line.
std::vector<std::string_view> border_segments(std::string_view line) {
    std::vector<std::string_view> segments;
    std::size_t at = line.find('+');
    while (at != std::string_view::npos) {
        const std::size_t next = line.find('+', at + 1);
        if (next == std::string_view::npos) break;
        segments.push_back(line.substr(at + 1, next - at - 1));
        at = next;
    }
    return segments;
}

// A border segment `width` columns wide, keeping the alignment colons of
// the template's segment.
std::string widened_border(std::string_view segment, std::size_t width) {
    std::string out(width, '-');
    if (segment.starts_with(':')) out.front() = ':';
    if (segment.size() > 1 && segment.ends_with(':')) out.back() = ':';
    return out;
}

// Whether the text before an equation on its line is a block quote's marks
// (or nothing), which every line of a table set there must repeat.
bool is_quote_prefix(std::string_view prefix) { return prefix.find_first_not_of(" \t>") == std::string_view::npos; }

std::string trim_end_blanks(std::string_view text) {
    const auto end = text.find_last_not_of(" \t");
    return std::string(end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1));
}

// Appends the table of one equation where the equation stood: a table is a
// block of its own, so it starts on a line of its own after an empty line
// (Pandoc reads a table that follows a paragraph line as that paragraph's
// text) and ends before one.
void append_equation_table(std::string& out, std::string_view line_before, std::string_view latex,
                           std::string_view number, bool text_follows_on_line) {
    std::string quote;
    if (is_quote_prefix(line_before)) {
        quote = std::string(line_before);
        out.resize(out.size() - line_before.size());
    } else {
        out += '\n';
    }
    const std::string blank_quote = trim_end_blanks(quote);
    out += blank_quote + "\n" + equation_table(latex, number, quote) + blank_quote;
    if (text_follows_on_line) out += "\n\n";
}

}  // namespace

std::string equation_table(std::string_view latex, std::string_view number, std::string_view prefix) {
    const std::string_view shape = docx::grid_equation_template();
    const std::vector<std::string_view> top = border_segments(shape.substr(0, shape.find('\n')));
    // The template's cells: nothing, the formula, the number.
    const std::string formula = "$$" + std::string(latex) + "$$";
    // A cell's text is read as Markdown blocks: "(3)" alone would be an
    // empty list item numbered 3, so its first mark is escaped.
    const bool punctuation_first = !number.empty() && std::ispunct(static_cast<unsigned char>(number.front())) != 0;
    const std::string number_text = (punctuation_first ? "\\" : "") + std::string(number);
    const std::array<std::string_view, 3> cells{"", formula, number_text};
    std::string top_line = "+";
    std::string row = "|";
    std::string bottom = "+";
    for (std::size_t k = 0; k < top.size(); ++k) {
        const std::string_view cell = k < cells.size() ? cells.at(k) : std::string_view{};
        const std::size_t text_width = core::monospace_width(cell);
        const std::size_t width = std::max(top[k].size(), text_width + 2);
        top_line += widened_border(top[k], width) + "+";
        row += " " + std::string(cell) + std::string(width - text_width - 1, ' ') + "|";
        bottom += std::string(width, '-') + "+";
    }
    const std::string lead(prefix);
    return lead + top_line + "\n" + lead + row + "\n" + lead + bottom + "\n";
}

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
                                           const core::SettingValues& settings, bool mathtype,
                                           const core::WarningSink& warn) {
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
            const std::string number = equation_number(answer->second);
            if (mathtype) {
                out += "`" + properties + "`{=openxml}[$$" + latex + "$$]{." + std::string(kEquationLineClass) +
                       "}`<w:r><w:tab /></w:r>`{=openxml}" + number;
            } else {
                const std::size_t line_start = text.rfind('\n', match.start());
                const std::size_t from = line_start == std::string_view::npos ? 0 : line_start + 1;
                const std::string_view line_before =
                    from >= copied ? text.substr(from, match.start() - from) : std::string_view("x");
                const bool text_follows = match.end() < text.size() && text[match.end()] != '\n';
                append_equation_table(out, line_before, latex, number, text_follows);
            }
        }
        copied = match.end();
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace dorvel::reply
