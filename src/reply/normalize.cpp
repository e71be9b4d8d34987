#include "dorvel/reply/normalize.hpp"

#include "dorvel/core/regex.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/reply/equations.hpp"
#include "text_replace.hpp"

#include <vector>

namespace dorvel::reply {

namespace {

using core::Regex;

// The passes with look-around give up after this much backtracking; the
// text then goes on as that pass found it.
constexpr std::uint32_t kLookAroundLimit = 1'000'000;

Regex fixed(std::string_view pattern, std::string_view what, std::uint32_t limit = 0) {
    core::RegexOptions options;
    options.match_limit = limit;
    return Regex::must_compile(pattern, what, options);
}

std::string replaced(const Regex& regex, const std::string& text, std::string_view replacement) {
    auto out = regex.replace_all(text, replacement);
    return out.ok() ? std::move(*out) : text;
}

// Drops the fence lines of "Reply to Reviewers" blocks and keeps their
// content; a ":::" met while such a block is open closes it.
std::string drop_answer_fences(std::string_view text) {
    static const Regex kOpening =
        fixed(R"(^\s*:::\s*\{[^}\n]*custom-style\s*=\s*['"]Reply to Reviewers['"][^}\n]*\}\s*$)", "answer block fence");
    std::string out;
    out.reserve(text.size());
    int depth = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        const std::string_view trimmed = core::trim_unicode(line);
        if (kOpening.search(trimmed)) {
            ++depth;
        } else if (depth > 0 && trimmed == ":::") {
            --depth;
        } else {
            out.append(line);
        }
    }
    return out;
}

// A numbered item right after a paragraph line gets a blank line before it.
std::string space_numbered_lists(std::string_view text) {
    static const Regex kItem = fixed(R"(^\s*\d+\.\s)", "numbered list item");
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (kItem.search(line) && !lines.empty()) {
            const std::string_view before = lines.back();
            if (!core::trim_unicode(before).empty() && !kItem.search(before)) lines.push_back("");
        }
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out.append(lines[i]);
    }
    return out;
}

std::string image_notes(std::string_view text) {
    static const Regex kImage = fixed(R"(!\[([^\]]*)\]\(([^)]*)\)(?:\s*\{[^}]*\})?)", "image");
    return replace_matches(kImage, text, [](const core::RegexMatch& m) {
        std::string_view name = core::trim_unicode(*m.group(1));
        if (name.empty()) {
            auto words = core::split_unicode_space(*m.group(2));
            name = words.empty() ? std::string_view("image") : words.front();
        }
        return "[Image: " + std::string(name) + "]";
    });
}

// Labelled display equations lose their attribute block. A search that
// gives up leaves the rest of the text as it is.
std::string unlabel_equations(const std::string& text) {
    const Regex& equation = labelled_equation_regex();
    std::string out;
    std::size_t copied = 0;
    while (copied < text.size()) {
        auto found = equation.search_checked(text, copied);
        if (!found.ok() || !*found) break;
        const auto& m = **found;
        out.append(text, copied, m.start() - copied);
        out += "$$";
        out.append(*m.group(1));
        out += "$$";
        copied = m.end();
    }
    out.append(text, copied);
    return out;
}

std::string trim_line_ends(std::string text) {
    const std::size_t first = text.find_first_not_of("\r\n");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of("\r\n");
    return text.substr(first, last - first + 1) + "\n";
}

}  // namespace

std::string normalize_reply_markdown(std::string_view input) {
    static const Regex kBreakTag = fixed(R"((?i)<br\s*/?>)", "HTML line break");
    static const Regex kEscapedItem = fixed(R"((?m)^(\s*\d+)\\\.(?=\s))", "escaped list marker", kLookAroundLimit);
    static const Regex kCaptionLabel = fixed(
        R"((?m)^(\s*(?:Table|Figure)?:\s+.*?)[ \t]*\{#(?:tbl|fig):[A-Za-z0-9][^}\r\n]*\}[ \t]*$)", "caption label");
    static const Regex kLabelLine =
        fixed(R"((?m)^[ \t]*\{#(?:eq|fig|tbl):[A-Za-z0-9][^}]*\}[ \t]*\r?\n?)", "label line");
    static const Regex kBlankRun = fixed(R"((?:[ \t]*\r?\n){3,})", "blank lines");

    std::string text = drop_answer_fences(input);
    text = replaced(kBreakTag, text, "");
    text = replaced(kEscapedItem, text, "$1.");
    text = space_numbered_lists(text);
    text = image_notes(text);
    text = unlabel_equations(text);
    text = replaced(kCaptionLabel, text, "$1");
    text = replaced(kLabelLine, text, "");
    text = replaced(kBlankRun, text, "\n\n");
    return trim_line_ends(std::move(text));
}

}  // namespace dorvel::reply
