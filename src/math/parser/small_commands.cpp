// Commands without math structure of their own: coloured boxes, the HTML
// attribute commands, "\char", "\verb", "\hspace", "\cline", "\futurelet",
// "\label" and the references "\ref" and "\eqref".
#include "internal.hpp"

namespace dorvel::math {

namespace {

// A braced text parsed as math; failures are passed up.
ParseResult braced_math(ParserState& s, std::string_view label) {
    auto text = read_braced_raw(s, label);
    if (!text.ok()) return std::move(text).error();
    return parse_nested_text(s, *text);
}

ParseResult parse_colorbox(ParserState& s, CommandCall& c) {
    std::vector<std::string_view> labels;
    if (c.name == "fcolorbox") labels.push_back("fcolorbox frame color");
    labels.push_back("colorbox background color");
    labels.push_back("colorbox content");
    std::vector<Expr> args;
    for (auto label : labels) {
        auto arg = braced_math(s, label);
        if (!arg.ok()) return arg;
        args.push_back(std::move(arg).value());
    }
    return raw_command_args_row(c.name, std::move(args));
}

ParseResult parse_html_command(ParserState& s, CommandCall& c) {
    std::vector<Expr> args;
    for (const char* part : {" attribute", " content"}) {
        auto arg = braced_math(s, std::string(c.name) + part);
        if (!arg.ok()) return arg;
        args.push_back(std::move(arg).value());
    }
    return raw_command_args_row(c.name, std::move(args));
}

bool is_hex_digit(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

ParseResult parse_char_command(ParserState& s, CommandCall&) {
    skip_whitespace_quiet(s);
    if (peek_is(s, '"')) {
        std::size_t quote = s.cursor;
        ++s.cursor;
        std::size_t start = s.cursor;
        while (!at_end(s) && is_hex_digit(*peek(s))) ++s.cursor;
        std::string digits = source_text(s, start, s.cursor);
        if (digits.empty()) {
            s.cursor = quote;
        } else {
            std::size_t significant = digits.find_first_not_of('0');
            if (significant != std::string::npos && digits.size() - significant > 8)
                return Error("invalid \\char hex code " + digits + ": number too large to fit in target type");
            auto parsed = parse_nested_text(s, digits);
            if (!parsed.ok()) return parsed;
            std::vector<Expr> items;
            items.push_back(std::move(parsed).value());
            return raw_prefix_row("\\char\"", std::move(items));
        }
    }
    return parse_unknown_command(s, "char");
}

ParseResult parse_verb(ParserState& s, CommandCall&) {
    if (at_end(s)) return Expr(RawTex{"\\verb"});
    char32_t open = *peek(s);
    ++s.cursor;
    if (is_white_space(open)) return Expr(RawTex{"\\verb"});
    char32_t close = open == '{' ? '}' : open;
    auto found = s.chars.find(close, s.cursor);
    if (found == std::u32string::npos) return Expr(RawTex{"\\verb"});
    std::size_t start = s.cursor;
    s.cursor = found + 1;
    std::string text = open == '{' ? source_text(s, start, found) : source_text(s, start - 1, found + 1);
    auto parsed = parse_nested_text(s, text);
    if (!parsed.ok()) return parsed;
    return raw_command_row("verb", std::move(parsed).value());
}

ParseResult parse_cline_span(ParserState& s, CommandCall&) {
    std::size_t noted = s.cursor;
    if (read_braced_raw(s, "cline span").ok()) return Expr(Row{});
    return keep_as_tex(s, noted, RawTex{"\\cline"});
}

ParseResult parse_hspace(ParserState& s, CommandCall&) {
    std::size_t noted = s.cursor;
    skip_whitespace_quiet(s);
    if (peek_is(s, '*')) ++s.cursor;
    if (read_braced_raw(s, "hspace width").ok()) return Expr(Row{});
    if (aborted(s)) return abort_error(s);
    s.cursor = noted;
    skip_whitespace_quiet(s);
    bool starred = peek_is(s, '*');
    if (starred) ++s.cursor;
    if (expect_braced_argument(s, "hspace width").ok()) return Expr(Row{});
    return keep_as_tex(s, noted, RawTex{starred ? "\\hspace*" : "\\hspace"});
}

ParseResult parse_futurelet(ParserState& s, CommandCall& c) {
    std::size_t start = s.cursor;
    while (!at_end(s) && !is_white_space(*peek(s))) ++s.cursor;
    return Expr(RawTex{"\\" + std::string(c.name) + source_text(s, start, s.cursor)});
}

// "\label" never reaches the output and never fails.
ParseResult parse_label(ParserState& s, CommandCall&) {
    std::size_t noted = s.cursor;
    skip_whitespace_quiet(s);
    if (peek_is(s, '{')) {
        ++s.cursor;
        if (parse_group_until(s, '}').ok()) return Expr(Row{});
    }
    if (aborted(s)) return abort_error(s);
    s.cursor = noted;
    (void)expect_braced_argument(s, "label name");
    if (aborted(s)) return abort_error(s);
    return Expr(Row{});
}

// A reference cannot be expressed in the equation object: the rest of the
// equation is not read and the equation is marked as not translatable.
ParseResult parse_reference_command(ParserState& s, CommandCall& c) {
    std::size_t noted = s.cursor;
    skip_whitespace_quiet(s);
    if (peek_is(s, '{')) {
        ++s.cursor;
        if (parse_group_until(s, '}').ok()) {
            s.cursor = s.chars.size();
            return failed_placeholder();
        }
    }
    return keep_as_tex(s, noted, raw_name(c.name));
}

constexpr CommandEntry commands[] = {
    {"colorbox", parse_colorbox},      {"fcolorbox", parse_colorbox},
    {"htmlId", parse_html_command},    {"htmlClass", parse_html_command},
    {"htmlStyle", parse_html_command}, {"htmlData", parse_html_command},
    {"char", parse_char_command},      {"verb", parse_verb},
    {"cline", parse_cline_span},       {"hspace", parse_hspace},
    {"futurelet", parse_futurelet},    {"label", parse_label},
    {"ref", parse_reference_command},  {"eqref", parse_reference_command},
};

}  // namespace

std::span<const CommandEntry> small_commands() { return commands; }

}  // namespace dorvel::math
