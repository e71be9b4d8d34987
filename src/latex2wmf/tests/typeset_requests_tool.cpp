// Prints the formula helper's typeset requests for the formulas of a
// Markdown file, one JSON line each: every $$...$$ as a display equation and
// every $...$ as an inline one, printed as the engine's markup, each distinct
// formula once. worker/formula-helper/check-metrics.js runs them through both
// forms of the render template's metrics.
//   dorvel_typeset_requests FILE.md [SIZE_PT]
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>

#include "dorvel/core/json.hpp"
#include "dorvel/latex2wmf/typeset.hpp"
#include "dorvel/testing/files.hpp"

namespace {

std::string request_line(const std::string& markup, const std::string& size) {
    std::string line = R"({"op":"typeset","formula":)";
    dorvel::core::append_json_string(line, markup);
    line += R"(,"size":)" + size;
    line += R"(,"math_font":"XITS Math","calligraphic_font":"New Computer Modern Math","engine":"default"})";
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: dorvel_typeset_requests FILE.md [SIZE_PT]\n");
        return 2;
    }
    const std::string size = argc == 3 ? argv[2] : "12";
    if (!(std::strtod(size.c_str(), nullptr) > 0)) {
        std::fprintf(stderr, "dorvel_typeset_requests: the size must be a positive number of points\n");
        return 2;
    }
    std::string text = dorvel::testing::read_file(argv[1]);
    std::set<std::string> seen;
    std::size_t failed = 0;
    auto emit = [&](const std::string& latex, bool display) {
        auto markup = dorvel::wmf::latex_to_typst_markup(
            latex, dorvel::math::source_code_page(dorvel::platform::Environment::of_process()));
        if (!markup) {
            ++failed;
            return;
        }
        const std::string formula = display ? "$ " + *markup + " $" : "$" + *markup + "$";
        if (seen.insert(formula).second) std::printf("%s\n", request_line(formula, size).c_str());
    };
    // Display equations first, each replaced by a space so that its dollars
    // do not pair with an inline formula's.
    const std::regex display(R"(\$\$([^$]+)\$\$)"), inline_math(R"(\$([^$\n]+)\$)");
    std::string rest;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), display), end; it != end; ++it) {
        emit((*it)[1].str(), true);
        rest.append(last, (*it)[0].first);
        rest += ' ';
        last = (*it)[0].second;
    }
    rest.append(last, text.cend());
    for (std::sregex_iterator it(rest.begin(), rest.end(), inline_math), end; it != end; ++it)
        emit((*it)[1].str(), false);
    std::fprintf(stderr, "%zu requests, %zu formulas the converter refused\n", seen.size(), failed);
    return 0;
}
