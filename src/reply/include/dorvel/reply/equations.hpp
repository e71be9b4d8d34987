// Labelled display equations of a reply letter written as DOCX: each
// "$$ ... $$ {#eq:label}" the manuscript numbers is set as the manuscript's
// build sets its numbered equations, a display equation with its number in
// parentheses at the right margin. With MathType objects that is one line,
// the equation on a centre tab stop and the number on a right tab stop, laid
// out by raw OpenXML; without, the three-cell table of the cross-reference
// filter's equation template, so that Word shows display math.
#pragma once

#include "dorvel/core/regex.hpp"
#include "dorvel/core/settings.hpp"
#include "dorvel/core/style_file.hpp"
#include "dorvel/error.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::reply {

// "$$", the shortest body, "$$" (no third "$" touching either), optional
// white space and "{#eq:label ...}". Groups: 1 the body, 2 the label, 3 the
// rest of the attribute block. The search gives up after 1,000,000
// backtracking steps.
const core::Regex& labelled_equation_regex();

// The labels of the labelled display equations, in order; a search that
// gives up ends the list with what was found before.
std::vector<std::string> reply_equation_labels(std::string_view text);

// The centre and right tab stops in twentieths of a point: 4888 and 9746
// without docxPageMargins, else the centre and width of the text area.
struct EquationTabs {
    std::int64_t center = 0;
    std::int64_t right = 0;
};
Result<EquationTabs> reply_equation_tabs(const core::SettingValues& settings);

// The paragraph properties with both tab stops, then the tab run that moves
// the equation to the centre stop.
std::string equation_paragraph_properties(const EquationTabs& tabs);

// The class of the Span that holds the display math of a tab-stop line: the
// MathType marker filter marks the formula as display math, and the letter's
// equation-line filter, run after it, sets it inline, as the cross-reference
// filter does for the manuscript (eqnBlockInlineMath), since Pandoc ends a
// paragraph at display math and the line would fall apart.
inline constexpr std::string_view kEquationLineClass = "reply-equation-line";

// The manuscript's grid-table template of an equation with the formula (as
// display math) and the number in its cells, each column widened to hold
// its text; every line begins with `prefix` (a block quote's marks).
std::string equation_table(std::string_view latex, std::string_view number, std::string_view prefix);

// "(3)" for "Equation 3" and for "Equation (3)"; "(eq. 3)" for "eq. 3".
std::string equation_number(std::string_view resolved);

// Every labelled equation the answer resolves becomes a numbered equation:
// a tab-stop line when the letter's equations become MathType objects
// (`mathtype`), else a table; the others stay as written. When the search
// gives up, the rest of the text stays as written and a warning says so.
// Errors: those of the tab stops.
Result<std::string> render_reply_equations(std::string_view text, const std::map<std::string, std::string>& answers,
                                           const core::SettingValues& settings, bool mathtype,
                                           const core::WarningSink& warn);

}  // namespace dorvel::reply
