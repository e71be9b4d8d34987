// "\let": the statement stays literal TeX ("\let" and its two tokens shown as
// the math they denote); a name made equal to "\sqrt" is recorded, so that
// its later uses in the equation read as square roots.
#include <algorithm>

#include "internal.hpp"
#include "symbol_tables.hpp"

namespace dorvel::math {

namespace {

bool is_vert_word(std::string_view n) { return n == "lvert" || n == "rvert" || n == "lVert" || n == "rVert"; }

// The font commands that vanish from "\let" statements.
bool let_target_probe(std::string_view text) {
    static constexpr std::string_view fonts[] = {"\\bold",   "\\boldsymbol", "\\textnormal", "\\mathnormal", "\\textbf",
                                                 "\\mathbf", "\\textit",     "\\mathit",     "\\mathrm",     "\\textsf",
                                                 "\\mathsf", "\\texttt",     "\\mathtt"};
    return std::find(std::begin(fonts), std::end(fonts), text) != std::end(fonts);
}

Expr let_target_style(Expr e) {
    if (auto* raw = e.as<RawTex>(); raw && let_target_probe(raw->text)) return Row{};
    if (auto* row = e.as<Row>()) {
        for (auto& item : row->items) item = let_target_style(std::move(item));
    } else if (auto* style = e.as<StyleLevel>()) {
        *style->body = let_target_style(std::move(*style->body));
    } else if (auto* alphabet = e.as<MathAlphabet>()) {
        *alphabet->body = let_target_style(std::move(*alphabet->body));
    } else if (auto* sqrt = e.as<Sqrt>()) {
        *sqrt->radicand = let_target_style(std::move(*sqrt->radicand));
    }
    return e;
}

// A name that no table or list of the dispatcher knows.
bool in_no_table(std::string_view n) {
    return !lookup_command_symbol(n) && !lookup_compound_symbol(n) && !lookup_text_symbol(n) &&
           !lookup_command_specific_symbol(n) && !lookup_delimiter(n) && !lookup_big_operator_glyph(n) &&
           n != "bigsqcup" && extensible_arrow_kind(n) == 255 && !is_raw_arrow_command(n) && !space_command_kind(n) &&
           !is_function_name(n);
}

std::optional<std::string> peek_control_word(const ParserState& s) {
    std::size_t i = s.cursor;
    while (i < s.chars.size() && is_white_space(s.chars[i])) ++i;
    if (i + 1 >= s.chars.size() || s.chars[i] != '\\' || !is_ascii_letter(s.chars[i + 1])) return std::nullopt;
    std::size_t end = i + 1;
    while (end < s.chars.size() && is_ascii_letter(s.chars[end])) ++end;
    return source_text(s, i + 1, end);
}

Expr resolve_name(const ParserState& s, const std::string& n) {
    if (is_vert_word(n) || is_literal_command(n) || s.macros.count(n)) return raw_name(n);
    if (auto c = lookup_command_specific_symbol(n)) return CommandSymbol{n, *c};
    if (auto c = lookup_big_operator_glyph(n)) return OperatorGlyph{*c};
    if (n == "bigsqcup") return SumGlyph{0x2294};
    if (auto c = lookup_delimiter(n)) return Char{*c};
    if (auto cps = lookup_compound_symbol(n)) {
        Row row;
        for (char32_t c : *cps) row.items.push_back(Char{c});
        return row;
    }
    if (auto t = lookup_text_symbol(n)) return Text{std::string(*t)};
    if (auto c = lookup_command_symbol(n)) return Char{*c};
    if (is_function_name(n)) return FunctionName{n};
    return raw_name(n);
}

Expr parse_let_bar_target(ParserState& s, LineKind kind) {
    std::size_t start = s.cursor;
    auto argument = expect_braced_argument(s, "let bar target content");
    if (argument.ok()) return Line{std::move(argument).value(), kind};
    s.cursor = start;
    return Line{Row{}, kind};
}

// "\sqrt" as the target: a root read with its index and radicand.
Expr let_root(ParserState& s) {
    std::size_t after = s.cursor;
    auto index = parse_optional_bracket(s);
    if (index.failed()) {
        s.cursor = after;
        return RawTex{"\\sqrt"};
    }
    auto radicand = expect_braced_argument(s, "square-root radicand");
    if (!radicand.ok()) {
        s.cursor = after;
        return RawTex{"\\sqrt"};
    }
    Expr r = let_target_style(std::move(radicand).value());
    if (auto* row = r.as<Row>(); row && row->items.empty() && peek_is(s, '[')) {
        ++s.cursor;
        r = Char{'['};
    }
    if (index.present()) return Root{std::move(index.content), std::move(r)};
    return Sqrt{std::move(r)};
}

ParseResult parse_let(ParserState& s, CommandCall&) {
    std::size_t noted = s.cursor;
    auto alias = peek_control_word(s);
    skip_whitespace_quiet(s);
    if (at_end(s)) {
        s.cursor = noted;
        return Expr(RawTex{"\\let"});
    }
    Expr name_node;
    char32_t c = *peek(s);
    if (c != '\\') {
        ++s.cursor;
        auto e = char_to_expr(s, c, "");
        if (!e.ok()) return e;
        name_node = std::move(e).value();
    } else if (!peek(s, 1)) {
        return let_name_error();
    } else if (!is_ascii_letter(*peek(s, 1))) {
        name_node = Char{*peek(s, 1)};
        s.cursor += 2;
    } else {
        ++s.cursor;
        name_node = resolve_name(s, read_command_name(s));
    }
    name_node = let_target_style(std::move(name_node));
    auto target_name = peek_control_word(s);
    skip_whitespace_quiet(s);
    Row row;
    row.items.push_back(RawTex{"\\let"});
    push_flatten(row.items, std::move(name_node));
    if (at_end(s)) return unwrap_single_row(std::move(row));

    Expr target;
    auto word = peek_control_word(s);
    if (word && is_vert_word(*word) && at_command_word(s, *word)) {
        s.cursor += 1 + word->size();
        target = raw_name(*word);
    } else if (word && s.macros.count(*word)) {
        s.cursor += 1 + word->size();
        if (*word == "underline") target = parse_let_bar_target(s, LineKind::Under);
        else if (*word == "overline" || *word == "bar") target = parse_let_bar_target(s, LineKind::Over);
        else target = Row{};
    } else if (at_command_word(s, "sqrt")) {
        s.cursor += 5;
        target = let_root(s);
    } else if (word && in_no_table(*word)) {
        s.cursor += 1 + word->size();
        target = let_target_style(raw_name(*word));
    } else {
        auto atom = parse_scripted_atom(s);
        if (!atom.ok()) return atom;
        target = let_target_style(std::move(atom).value());
        if (auto* sqrt = target.as<Sqrt>()) {
            if (auto* rad = sqrt->radicand->as<Row>(); rad && rad->items.empty()) {
                std::size_t before = s.cursor;
                auto radicand = expect_braced_argument(s, "let sqrt fallback radicand");
                if (radicand.ok()) *sqrt->radicand = std::move(radicand).value();
                else s.cursor = before;
            }
        }
    }
    if (aborted(s)) return abort_error(s);
    if (alias) {
        if (target_name == "sqrt") s.let_aliases[*alias] = "sqrt";
        else s.let_aliases.erase(*alias);
    }
    push_flatten(row.items, std::move(target));
    // Pending white space goes with a following command that stays TeX.
    if (auto next = peek_control_word(s);
        next && peek_is(s, '\\') && !s.macros.count(*next) &&
        (is_literal_command(*next) || let_target_probe("\\" + *next) || is_vert_word(*next) || in_no_table(*next))) {
        std::string pending = std::move(s.pending_raw);
        s.pending_raw.clear();
        if (!pending.empty()) row.items.push_back(RawTex{std::move(pending)});
    }
    return unwrap_single_row(std::move(row));
}

constexpr CommandEntry commands[] = {{"let", parse_let}};

}  // namespace

std::span<const CommandEntry> let_commands() { return commands; }

}  // namespace dorvel::math
