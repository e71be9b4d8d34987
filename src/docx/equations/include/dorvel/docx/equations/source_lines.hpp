// Where an equation stands in the manuscript, so that a warning can name it
// the way its author finds it: by its line and the start of its LaTeX, not
// by a count that includes every inline formula.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::docx::equations {

// The manuscript's text with every run of white space read as one blank
// (Pandoc turns tabs into spaces and CR LF into LF inside math), each byte
// knowing its line.
class ManuscriptLines {
public:
    explicit ManuscriptLines(std::string_view text);

    // The line (from 1) of the next place at or after `cursor` where `latex`
    // stands as a formula: between dollar signs, or as an environment that
    // begins with "\begin". Searched from the start when nothing follows the
    // cursor; `cursor` moves past the place found. None when it is nowhere.
    std::optional<std::size_t> find(std::string_view latex, std::size_t& cursor) const;

private:
    // Where in text_ the line changes, and to which: a mark per line, not a
    // number per character (a long manuscript's index would take four
    // times its size).
    struct Mark {
        std::size_t at;
        std::uint32_t line;
    };
    std::size_t line_at(std::size_t at) const;

    std::string text_;
    std::vector<Mark> marks_;
};

// The start of a formula for a message: its white space runs as single
// blanks, at most `limit` characters, "..." when cut.
std::string latex_start(std::string_view latex, std::size_t limit = 40);

}  // namespace dorvel::docx::equations
