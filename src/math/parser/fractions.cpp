// Fractions, radicals and stacks: "\frac" and its forms, the styled
// binomials, "\genfrac", "\substack", "\root ... \of" and groups holding
// more than one "\over".
#include <algorithm>
#include <iterator>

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

namespace dorvel::math {

// "0pt", "0.0em": a length of zero, in any unit of TeX.
bool zero_length(std::string_view text) {
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && white(text.front())) text.remove_prefix(1);
    while (!text.empty() && white(text.back())) text.remove_suffix(1);
    std::size_t i = 0, zeros = 0;
    for (; i < text.size() && (text[i] == '0' || text[i] == '.'); ++i) zeros += text[i] == '0';
    static constexpr std::string_view kUnits[] = {"pt", "em", "ex", "mu", "bp", "mm",
                                                  "cm", "in", "pc", "sp", "dd", "cc"};
    return zeros > 0 && std::find(std::begin(kUnits), std::end(kUnits), text.substr(i)) != std::end(kUnits);
}

namespace {

ParseResult fraction(ParserState& s, std::string_view name, std::string_view numerator_label,
                     std::string_view denominator_label, std::optional<std::uint8_t> style) {
    // An argument without braces is one token, as TeX reads it: in
    // \frac a b^2 the square is the fraction's, not the denominator's.
    std::size_t noted = s.cursor;
    auto numerator = expect_braced_token(s, numerator_label);
    if (!numerator.ok()) {
        return keep_as_tex(s, noted, raw_name(name));
    }
    auto denominator = expect_braced_token(s, denominator_label);
    if (!denominator.ok()) {
        if (aborted(s)) return abort_error(s);
        return raw_command_row(name, std::move(numerator).value());
    }
    Expr frac = Frac{std::move(numerator).value(), std::move(denominator).value(),
                     static_cast<std::uint8_t>(name == "cfrac" ? 1 : 0)};
    if (style) return Expr(StyleLevel{std::move(frac), *style});
    return frac;
}

ParseResult parse_frac(ParserState& s, CommandCall& c) {
    std::optional<std::uint8_t> style;
    if (c.name == "dfrac") style = 0;
    if (c.name == "tfrac") style = 1;
    return fraction(s, c.name, "fraction numerator", "fraction denominator", style);
}

ParseResult parse_cfrac(ParserState& s, CommandCall&) {
    std::size_t noted = s.cursor;
    auto option = parse_optional_bracket(s);
    if (option.failed()) return std::move(option.error);
    if (!option.present()) {
        s.cursor = noted;
        return fraction(s, "cfrac", "continued fraction numerator", "continued fraction denominator", std::nullopt);
    }
    // The alignment option has no place in the tree; the whole fraction is
    // marked as not translatable.
    (void)expect_braced_argument(s, "continued fraction numerator");
    (void)expect_braced_argument(s, "continued fraction denominator");
    if (aborted(s)) return abort_error(s);
    return failed_placeholder();
}

ParseResult parse_binom_styled(ParserState& s, CommandCall& c) {
    auto upper = expect_braced_token(s, "binomial upper");
    if (!upper.ok()) return upper;
    auto lower = expect_braced_token(s, "binomial lower");
    if (!lower.ok()) return lower;
    return Expr(StyleLevel{Binomial{std::move(upper).value(), std::move(lower).value(), 2},
                           static_cast<std::uint8_t>(c.name == "dbinom" ? 0 : 1)});
}

Result<std::optional<char32_t>> read_genfrac_delimiter(ParserState& s, std::string_view label) {
    skip_whitespace_quiet(s);
    if (!peek_is(s, '{')) {
        auto d = read_delimiter(s, label);
        if (!d.ok()) return std::move(d).error();
        return std::optional<char32_t>(*d);
    }
    auto text = read_braced_raw(s, label);
    if (!text.ok()) return std::move(text).error();
    ParserState inner = fresh_state(s, *text);
    skip_whitespace_quiet(inner);
    if (at_end(inner)) return std::optional<char32_t>();
    auto d = read_delimiter(inner, label);
    if (!d.ok()) return std::move(d).error();
    return std::optional<char32_t>(*d);
}

// \genfrac in the forms an object draws alike and reads back: a fraction
// (the default rule) or a stack without a rule (a rule of zero), bare or,
// without a rule, in parentheses (\binom's form), in display or text style.
// Another rule, other delimiters or a script style: the formula is not
// translatable, and the pass keeps the Word equation with a warning rather
// than show the command as text.
ParseResult parse_genfrac(ParserState& s, CommandCall&) {
    auto left = read_genfrac_delimiter(s, "genfrac left delimiter");
    if (!left.ok()) return std::move(left).error();
    auto right = read_genfrac_delimiter(s, "genfrac right delimiter");
    if (!right.ok()) return std::move(right).error();
    auto thickness = read_braced_raw(s, "genfrac line thickness");
    if (!thickness.ok()) return std::move(thickness).error();
    auto style = read_braced_raw(s, "genfrac style");
    if (!style.ok()) return std::move(style).error();
    auto numerator = expect_braced_argument(s, "genfrac numerator");
    if (!numerator.ok()) return numerator;
    auto denominator = expect_braced_argument(s, "genfrac denominator");
    if (!denominator.ok()) return denominator;
    const bool rule = thickness->find_first_not_of(" \t\r\n") == std::string::npos;
    const bool bare = !*left && !*right, parentheses = *left == U'(' && *right == U')';
    if ((!rule && !zero_length(*thickness)) || !(bare || (parentheses && !rule))) return failed_placeholder();
    std::optional<std::uint8_t> level;
    if (const auto at = style->find_first_not_of(" \t\r\n"); at != std::string::npos) {
        const char digit = (*style)[at];
        if (digit < '0' || digit > '1' || style->find_first_not_of(" \t\r\n", at + 1) != std::string::npos)
            return failed_placeholder();
        level = static_cast<std::uint8_t>(digit - '0');
    }
    Expr stack = rule ? Expr(Frac{std::move(numerator).value(), std::move(denominator).value()})
                      : Expr(Binomial{std::move(numerator).value(), std::move(denominator).value(),
                                      static_cast<std::uint8_t>(parentheses ? 2 : 0)});
    if (level) return Expr(StyleLevel{std::move(stack), *level});
    return stack;
}

ParseResult parse_substack_cell(ParserState& s) {
    std::vector<Expr> items;
    for (;;) {
        if (!charge(s)) return abort_error(s);
        skip_whitespace_quiet(s);
        if (at_end(s) || peek_is(s, '}') || at_double_backslash(s)) return Expr(Row{std::move(items)});
        if (auto op = peek_infix_command(s)) {
            NestingGuard level(s);
            if (!level.ok()) return abort_error(s);
            auto right = parse_substack_cell(s);
            if (!right.ok()) return right;
            return build_infix_fraction(std::move(*op), Row{std::move(items)}, std::move(right).value());
        }
        auto operand = parse_operand_with_limits(s);
        if (!operand.ok()) return operand;
        Expr e = std::move(operand).value();
        if (auto* row = e.as<Row>(); row && row->items.empty()) continue;
        if (is_translation_failed(e)) return failed_placeholder();
        items.push_back(std::move(e));
    }
}

ParseResult parse_substack(ParserState& s) {
    ++s.cursor;
    ExprRows rows;
    for (;;) {
        skip_whitespace_quiet(s);
        if (peek_is(s, '}')) {
            ++s.cursor;
            return Expr(Substack{std::move(rows)});
        }
        auto cell = parse_substack_cell(s);
        if (!cell.ok()) return cell;
        rows.emplace_back();
        rows.back().push_back(std::move(cell).value());
        skip_whitespace_quiet(s);
        if (peek_is(s, '}')) {
            ++s.cursor;
            return Expr(Substack{std::move(rows)});
        }
        if (!at_double_backslash(s)) return Error("expected \\\\ or closing brace for substack content");
        s.cursor += 2;
    }
}

ParseResult substack(ParserState& s, CommandCall&) {
    if (peek_is(s, '{')) return parse_substack(s);
    std::size_t noted = s.cursor;
    auto rest = parse_rest_of_group(s, "substack content");
    if (rest.ok() || aborted(s)) return rest;
    s.cursor = noted;
    return Expr(RawTex{"\\substack"});
}

// "\root 3\of x" stays TeX: the index and the radicand are parsed between
// the kept words.
ParseResult parse_root_of(ParserState& s, CommandCall&) {
    std::size_t noted = s.cursor;
    std::string prefix = "\\root";
    std::string w = skip_whitespace(s);
    if (!peek_is(s, '{') && !peek_is(s, '[')) {
        s.cursor = noted;
        return Expr(RawTex{"\\root"});
    }
    char32_t opener = *peek(s);
    ++s.cursor;
    if (opener == '{') prefix += w + "{";
    std::size_t index_start = s.cursor, of = s.cursor;
    for (; of < s.chars.size(); ++of) {
        if (!charge(s)) return abort_error(s);
        if (at_command_word_at(s, of, "of")) break;
    }
    if (of >= s.chars.size()) {
        s.cursor = noted;
        return Expr(RawTex{"\\root"});
    }
    std::size_t index_end = of;
    while (index_end > index_start && is_white_space(s.chars[index_end - 1])) --index_end;
    std::string trailing = source_text(s, index_end, of);
    std::string closer;
    if (opener == '[' && index_end > index_start && s.chars[index_end - 1] == '}') {
        --index_end;
        closer = "}";
    }
    std::string index = source_text(s, index_start, index_end);
    auto parsed_index = parse_nested_text(s, opener == '[' ? "[" + index : index);
    if (!parsed_index.ok()) return parsed_index;
    s.cursor = of + 3;
    auto radicand = parse_rest_of_group(s, "root radicand");
    if (!radicand.ok()) return radicand;
    Row row;
    row.items.push_back(RawTex{std::move(prefix)});
    push_flatten(row.items, std::move(parsed_index).value());
    row.items.push_back(RawTex{closer + trailing + "\\of"});
    push_flatten(row.items, std::move(radicand).value());
    return unwrap_single_row(std::move(row));
}

constexpr CommandEntry commands[] = {
    {"frac", parse_frac},       {"dfrac", parse_frac},          {"tfrac", parse_frac},
    {"cfrac", parse_cfrac},     {"dbinom", parse_binom_styled}, {"tbinom", parse_binom_styled},
    {"genfrac", parse_genfrac}, {"substack", substack},         {"root", parse_root_of},
};

}  // namespace

std::span<const CommandEntry> fraction_commands() { return commands; }

}  // namespace dorvel::math
