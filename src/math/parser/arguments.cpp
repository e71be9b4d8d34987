// The argument readers that command handlers take their arguments with.
// Each skips white space first and never restores the cursor: the handler
// decides whether a failure is passed up or the command stays TeX.
#include "internal.hpp"

namespace dorvel::math {

Result<std::string> read_braced_raw(ParserState& s, std::string_view label) {
    skip_whitespace_quiet(s);
    if (!peek_is(s, '{')) return Error("expected braced " + std::string(label));
    std::size_t start = s.cursor + 1;
    std::size_t depth = 1;
    for (std::size_t i = start; i < s.chars.size(); ++i) {
        if (!charge(s)) return abort_error(s);
        if (s.chars[i] == '{') {
            ++depth;
        } else if (s.chars[i] == '}' && --depth == 0) {
            s.cursor = i + 1;
            return source_text(s, start, i);
        }
    }
    s.cursor = s.chars.size();
    return Error("unterminated braced " + std::string(label));
}

ParseResult expect_braced_group(ParserState& s, std::string_view label) {
    skip_whitespace_quiet(s);
    if (!peek_is(s, '{')) return Error("expected braced " + std::string(label));
    ++s.cursor;
    return parse_group_until(s, '}');
}

namespace {

// A braced group, or else what `unbraced` reads at the cursor.
ParseResult braced_or(ParserState& s, std::string_view label, ParseResult (*unbraced)(ParserState&)) {
    skip_whitespace_quiet(s);
    if (at_end(s)) return Error("expected " + std::string(label));
    if (peek_is(s, '{')) {
        ++s.cursor;
        return parse_group_until(s, '}');
    }
    return unbraced(s);
}

ParseResult lone_atom(ParserState& s) {
    // A script or a prime where the argument should be has no atom to
    // stand alone; it is read with its scripts.
    if (peek_is(s, '^') || peek_is(s, '_') || peek_is(s, '\'')) return parse_scripted_atom(s);
    return parse_atom(s);
}

}  // namespace

ParseResult expect_braced_argument(ParserState& s, std::string_view label) {
    return braced_or(s, label, parse_scripted_atom);
}

ParseResult expect_braced_token(ParserState& s, std::string_view label) { return braced_or(s, label, lone_atom); }

ParseResult parse_rest_of_group(ParserState& s, std::string_view label) {
    skip_whitespace_quiet(s);
    if (peek_is(s, '{')) {
        ++s.cursor;
        return parse_group_until(s, '}');
    }
    std::vector<Expr> items;
    for (;;) {
        if (!charge(s)) return abort_error(s);
        if (at_end(s) || peek_is(s, '&') || peek_is(s, '}') || at_double_backslash(s) || at_command_word(s, "right"))
            break;
        auto operand = parse_operand_with_limits(s);
        if (!operand.ok()) return operand;
        Expr e = std::move(operand).value();
        if (auto* row = e.as<Row>(); row && row->items.empty()) {
            // dropped
        } else if (is_translation_failed(e)) {
            return e;
        } else {
            items.push_back(std::move(e));
        }
        skip_whitespace_quiet(s);
    }
    if (items.empty()) return Error("expected " + std::string(label));
    return Expr(Row{std::move(items)});
}

OptionalArgument parse_optional_bracket(ParserState& s) {
    skip_whitespace_quiet(s);
    OptionalArgument arg;
    if (!peek_is(s, '[')) return arg;
    ++s.cursor;
    auto group = parse_group_until(s, ']');
    if (!group.ok()) {
        arg.kind = OptionalArgument::Kind::Failed;
        arg.error = std::move(group).error();
        return arg;
    }
    arg.kind = OptionalArgument::Kind::Present;
    arg.content = std::move(group).value();
    return arg;
}

bool consume_star(ParserState& s) {
    skip_whitespace_quiet(s);
    if (!peek_is(s, '*')) return false;
    ++s.cursor;
    return true;
}

bool fences_match(char32_t open, char32_t close) {
    switch (open) {
        case '(': return close == ')';
        case '<': return close == '>';
        case '[': return close == ']';
        case '{': return close == '}';
        case '|': return close == '|' || close == 0x3009;
        case 0x2016: return close == 0x2016;
        case 0x2308: return close == 0x2309;
        case 0x230A: return close == 0x230B;
        case 0x3008: return close == 0x3009;
        default: return false;
    }
}

}  // namespace dorvel::math
