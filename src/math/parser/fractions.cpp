// Fractions, radicals and stacks: "\frac" and its forms, the styled
// binomials, "\genfrac", "\substack", "\root ... \of" and groups holding
// more than one "\over".
#include "internal.hpp"

namespace dorvel::math {

// The rest of a group after its first "\over" when another one follows:
// every "\over" handled here stays TeX between its operands.
ParseResult parse_over_operand(ParserState& s, std::vector<Expr> items, std::optional<char32_t> terminator) {
    for (;;) {
        if (!charge(s)) return abort_error(s);
        items.push_back(RawTex{" \\over"});
        auto operand = expect_braced_argument(s, "over operand");
        if (!operand.ok()) return operand;
        push_flatten(items, std::move(operand).value());
        std::size_t noted = s.cursor;
        skip_whitespace_quiet(s);
        if (auto op = peek_infix_command(s); op && op->kind == InfixKind::Over) continue;
        s.cursor = noted;
        break;
    }
    auto rest = parse_group_until(s, terminator);
    if (!rest.ok()) return rest;
    push_flatten(items, std::move(rest).value());
    return unwrap_single_row(Row{std::move(items)});
}

}  // namespace dorvel::math
