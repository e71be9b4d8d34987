// The LaTeX math parser: reads the LaTeX of one equation into an Expr tree.
//
//   auto tree = parse_latex(nested_parser(source, encoder));
//
// A parse is a recursive descent over the equation's code points with no
// tokenizer. Commands the tree cannot express stay literal TeX (RawTex
// nodes); a parse fails only on malformed input, with a short lower-case
// message. Every parse is bounded: nesting deeper than max_nesting_depth
// levels, or more work than the budget for the input's length, fails the
// equation with a message of its own instead of exhausting the stack or
// running for ever. Nothing is kept from one parse to the next.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dorvel/error.hpp"
#include "dorvel/math/parser/expr.hpp"
#include "dorvel/math/tex_source_encoder.hpp"

namespace dorvel::math {

// The result of every parsing operation: a tree, or the error message.
using ParseResult = Result<Expr>;

// A macro recorded by "\def" or "\gdef": only how many braced arguments a
// use takes (0, 1 or 2). Macros are recorded, never expanded.
struct MacroDefinition {
    unsigned parameter_count = 0;
    friend bool operator==(const MacroDefinition&, const MacroDefinition&) = default;
};

namespace detail {
struct ParseBudget;
}

// The whole mutable context of one parse.
struct ParserState {
    std::u32string chars;  // the equation's code points; never changes
    std::unordered_map<std::string, MacroDefinition> macros;
    std::unordered_map<std::string, std::string> let_aliases;  // alias -> target name
    // Source white space read past after an atom, put in front of the next
    // atom's literal TeX.
    std::string pending_raw;
    std::vector<std::string> open_environments;  // raw environments being read, innermost last
    std::vector<std::string> pending_end_names;  // enclosing "\end"s already met inside
    std::size_t cursor = 0;
    unsigned depth = 0;                         // nested parses: 0 for a fresh state
    const TexSourceEncoder* encoder = nullptr;  // code page of the stored TeX source
    // The limits of the parse this state belongs to; set by parse_latex for
    // the parse's duration and shared by every nested state.
    detail::ParseBudget* budget = nullptr;
};

// Deepest nesting of groups, arguments, nested parses and script chains.
// Each level costs a few kilobytes of stack (a few tens under
// AddressSanitizer), so the limit keeps a parse within a thread's default
// stack with a wide margin; manuscripts nest a handful of levels.
inline constexpr unsigned max_nesting_depth = 128;

// A fresh state over a UTF-8 text (invalid bytes read as U+FFFD).
ParserState nested_parser(std::string_view text, const TexSourceEncoder& encoder);

// Parses the whole input; the tree is normalised (adjacent RawTex merged).
ParseResult parse_latex(ParserState state);

// An equation's source with the typos mended that TeX would stop at: a
// group left open is closed at the end, a "}" that closes no group is
// dropped, and so is a "^" or "_" with nothing after it to raise or lower.
// Each mend is told in a phrase that names its place ("added the \"}\"
// that \"\\frac{1}{2\" lacks"), in the order made.
struct MendedSource {
    std::string text;
    std::vector<std::string> mends;
};
MendedSource mend_equation_source(std::string_view latex);

// parse_latex(nested_parser(latex, encoder)) of the mended source.
ParseResult parse_equation(std::string_view latex, const TexSourceEncoder& encoder);

}  // namespace dorvel::math
