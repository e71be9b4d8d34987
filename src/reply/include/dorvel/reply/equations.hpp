// Labelled display equations of a reply letter written as DOCX: each
// "$$ ... $$ {#eq:label}" the manuscript numbers becomes one line in the
// manuscript's manner, the equation on a centre tab stop and its number in
// parentheses on a right tab stop, laid out by raw OpenXML around inline math.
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

// "(3)" for "Equation 3" and for "Equation (3)"; "(eq. 3)" for "eq. 3".
std::string equation_number(std::string_view resolved);

// Every labelled equation the answer resolves becomes one numbered line;
// the others stay as written. When the search gives up, the rest of the text
// stays as written and a warning says so. Errors: those of the tab stops.
Result<std::string> render_reply_equations(std::string_view text, const std::map<std::string, std::string>& answers,
                                           const core::SettingValues& settings, const core::WarningSink& warn);

}  // namespace dorvel::reply
