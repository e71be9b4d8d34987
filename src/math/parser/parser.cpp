/*
 * Decodes UTF-8 LaTeX into a ParserState and passes it to parse_latex; the state keeps only a
 * pointer to the encoder, which must outlive it.
 */
#include "dorvel/math/parser/parser.hpp"

#include "utf8.hpp"

namespace dorvel::math {

ParserState nested_parser(std::string_view text, const TexSourceEncoder& encoder) {
    ParserState state;
    state.chars = detail::decode_utf8(text);
    state.encoder = &encoder;
    return state;
}

ParseResult parse_latex(ParserState) { return Error("LaTeX math parser is not available yet"); }

ParseResult parse_equation(std::string_view latex, const TexSourceEncoder& encoder) {
    return parse_latex(nested_parser(latex, encoder));
}

}  // namespace dorvel::math
