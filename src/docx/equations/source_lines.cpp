/*
 * Maps a LaTeX formula back to the manuscript line it stands on. The constructor stores the text
 * with its blanks squeezed and marks where each line's text begins; find squeezes the formula
 * alike, so that line breaks and indentation do not matter, and line_at turns the offset found
 * into a line. Formulas looked up in document order keep equal ones apart through the caller's
 * cursor.
 */
#include "dorvel/docx/equations/source_lines.hpp"

#include <algorithm>
#include <iterator>

namespace dorvel::docx::equations {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string squeezed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool blank = false;
    for (char c : text) {
        if (is_space(c)) {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out.push_back(' ');
        blank = false;
        out.push_back(c);
    }
    return out;
}

}  // namespace

ManuscriptLines::ManuscriptLines(std::string_view text) {
    text_.reserve(text.size());
    std::uint32_t line = 1;
    bool blank = false;
    auto push = [&](char c) {
        // A squeezed blank takes the line of the character after it: "a\n\nb" is stored as "a b"
        // with the marks {0, 1} and {1, 3}.
        if (marks_.empty() || marks_.back().line != line) marks_.push_back({text_.size(), line});
        text_.push_back(c);
    };
    for (char c : text) {
        if (is_space(c)) {
            blank = true;
            if (c == '\n') ++line;
            continue;
        }
        if (blank && !text_.empty()) push(' ');
        blank = false;
        push(c);
    }
}

std::size_t ManuscriptLines::line_at(std::size_t at) const {
    // The first mark is at offset 0, so for an offset inside the text prev has a mark to step to.
    auto after =
        std::upper_bound(marks_.begin(), marks_.end(), at, [](std::size_t k, const Mark& m) { return k < m.at; });
    return std::prev(after)->line;
}

std::optional<std::size_t> ManuscriptLines::find(std::string_view latex, std::size_t& cursor) const {
    const std::string wanted = squeezed(latex);
    if (wanted.empty()) return std::nullopt;
    const bool environment = wanted.starts_with("\\begin");
    // A formula in dollar signs has one right before and after it, perhaps
    // across a blank; an environment stands on its own.
    auto delimited = [&](std::size_t at) {
        if (environment) return true;
        std::size_t before = at;
        if (before > 0 && text_[before - 1] == ' ') --before;
        std::size_t after = at + wanted.size();
        if (after < text_.size() && text_[after] == ' ') ++after;
        return before > 0 && text_[before - 1] == '$' && after < text_.size() && text_[after] == '$';
    };
    // The second pass, from the start, finds a formula that stands before the cursor. The cursor
    // moves only on a match.
    for (std::size_t from : {std::min(cursor, text_.size()), std::size_t{0}}) {
        for (std::size_t at = text_.find(wanted, from); at != std::string::npos; at = text_.find(wanted, at + 1)) {
            if (!delimited(at)) continue;
            cursor = at + wanted.size();
            return line_at(at);
        }
        if (from == 0) break;
    }
    return std::nullopt;
}

std::string latex_start(std::string_view latex, std::size_t limit) {
    const std::string text = squeezed(latex);
    std::size_t count = 0, at = 0;
    while (at < text.size()) {
        // Tested before the next character is counted, so a text of exactly limit characters comes
        // back without dots.
        if (count == limit) return text.substr(0, at) + "...";
        ++count;
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text;
}

}  // namespace dorvel::docx::equations
