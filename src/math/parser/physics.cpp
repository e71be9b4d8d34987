// Shorthands of the physics package: quantities, absolute values and norms,
// commutator brackets and matrix shorthands. The command stays TeX and its
// arguments, delimited by braces, parentheses, brackets or bars, are
// parsed as math after it.
#include <algorithm>

#include "alignments.hpp"
#include "delimiters.hpp"

namespace dorvel::math {

namespace {

// None means that the input ended before an argument. Delimited holds a row whose first item is
// the opener and whose last is the closer, while Plain holds the content of a braced group or the
// rest of the group, without delimiters around it.
struct PhysicsArgument {
    enum class Kind { None, Delimited, Plain } kind = Kind::None;
    Expr expr;
};

bool is_opener(const ParserState& s) { return peek_is(s, '(') || peek_is(s, '[') || peek_is(s, '|'); }

// Anything other than "(" or "[" gives a bar, so callers test with is_opener first.
char32_t closer_of(char32_t open) { return open == '(' ? ')' : open == '[' ? ']' : '|'; }

// The text up to the delimiter that closes open; braces keep their content.
Result<std::string> read_physics_delimiter(ParserState& s, char32_t open, std::string_view name) {
    skip_whitespace_quiet(s);
    const char32_t close = closer_of(open);
    // The cursor must stand on the opener once white space is skipped, as start is one past it. In
    // "(a(b)c)" the inner pair raises nesting to 1 and lowers it again, so the last parenthesis
    // closes, the text is "a(b)c" and the cursor ends at 7.
    std::size_t start = s.cursor + 1, braces = 0, nesting = 0;
    for (std::size_t i = start; i < s.chars.size(); ++i) {
        if (!charge(s)) return abort_error(s);
        char32_t c = s.chars[i];
        if (c == '{') {
            ++braces;
        } else if (c == '}') {
            // A closing brace without an opening one is passed over; the check also keeps the
            // unsigned counter from wrapping below zero.
            if (braces > 0) --braces;
        } else if (braces == 0) {
            // A bar opens and closes with the same character, so nesting cannot be counted: the
            // first bar outside braces ends the argument, and "|a|b|" gives "a". Inner bars need
            // braces around them. For the other two, only delimiters of the same kind count, so
            // "(a]b)" reads as "a]b".
            if (open == '|') {
                if (c == '|') {
                    s.cursor = i + 1;
                    return source_text(s, start, i);
                }
            } else if (c == open) {
                ++nesting;
            } else if (c == close) {
                if (nesting == 0) {
                    s.cursor = i + 1;
                    return source_text(s, start, i);
                }
                --nesting;
            }
        }
    }
    s.cursor = s.chars.size();
    return Error("unterminated physics delimiter for \\" + std::string(name));
}

// The delimiters are put back as characters around the parsed content. Even "()" gives two items,
// so the result stays a row, and parse_quantity relies on that.
ParseResult physics_argument_math(ParserState& s, char32_t open, std::string_view name) {
    auto text = read_physics_delimiter(s, open, name);
    if (!text.ok()) return std::move(text).error();
    auto parsed = parse_nested_text(s, *text);
    if (!parsed.ok()) return parsed;
    Row row;
    row.items.push_back(Char{open});
    push_flatten(row.items, std::move(parsed).value());
    row.items.push_back(Char{closer_of(open)});
    return unwrap_single_row(std::move(row));
}

// The cases are tried in order: end of input, an opener, a braced group, and then whatever is left
// of the group. An error in any of them is returned and not turned into None.
Result<PhysicsArgument> parse_physics_argument(ParserState& s, std::string_view name) {
    skip_whitespace_quiet(s);
    if (at_end(s)) return PhysicsArgument{};
    std::string label = std::string(name) + " content";
    if (is_opener(s)) {
        auto e = physics_argument_math(s, *peek(s), name);
        if (!e.ok()) return std::move(e).error();
        return PhysicsArgument{PhysicsArgument::Kind::Delimited, std::move(e).value()};
    }
    if (peek_is(s, '{')) {
        auto text = read_braced_raw(s, label);
        if (!text.ok()) return std::move(text).error();
        auto e = parse_nested_text(s, *text);
        if (!e.ok()) return std::move(e).error();
        return PhysicsArgument{PhysicsArgument::Kind::Plain, std::move(e).value()};
    }
    auto e = parse_rest_of_group(s, label);
    if (!e.ok()) return std::move(e).error();
    return PhysicsArgument{PhysicsArgument::Kind::Plain, std::move(e).value()};
}

std::string backslashed(std::string_view word) { return "\\" + std::string(word); }

ParseResult parse_quantity(ParserState& s, CommandCall& c) {
    skip_whitespace_quiet(s);
    bool starred = peek_is(s, '*');
    if (starred) ++s.cursor;
    std::string kept = backslashed(c.name);
    auto size = big_delimiter_size(s);
    // An empty group after the size only separates: in "\qty\big{}\Big(x)" the first size joins
    // the kept text and a second size is read for the argument. A group with content is the
    // argument itself, so the cursor goes back to its brace and parse_physics_argument reads it
    // again.
    if (c.name == "qty" && size) {
        skip_whitespace_quiet(s);
        if (peek_is(s, '{')) {
            std::size_t brace = s.cursor;
            ++s.cursor;
            auto group = parse_group_until(s, '}');
            auto* row = group.ok() ? group->as<Row>() : nullptr;
            if (row && row->items.empty()) {
                kept += backslashed(*size);
                size = big_delimiter_size(s);
            } else {
                if (aborted(s)) return abort_error(s);
                s.cursor = brace;
            }
        }
    }
    auto arg = parse_physics_argument(s, c.name);
    if (!arg.ok()) return std::move(arg).error();
    if (arg->kind == PhysicsArgument::Kind::None) {
        if (starred) kept += "*";
        if (size) kept += backslashed(*size);
        return Expr(RawTex{std::move(kept)});
    }
    // The size goes onto the first item, which physics_argument_math made the opener; std::get
    // would throw if that layout changed. A plain argument has no delimiter to enlarge, so there
    // the size stays in the raw command text.
    if (size && arg->kind == PhysicsArgument::Kind::Delimited) {
        auto& items = std::get<Row>(arg->expr).items;
        items.front() = sized_delimiter(*size, std::get<Char>(items.front()).code_point);
    } else if (size) {
        kept += backslashed(*size);
    }
    Row row;
    row.items.push_back(RawTex{std::move(kept)});
    if (starred) row.items.push_back(Char{'*'});
    push_flatten(row.items, std::move(arg->expr));
    return unwrap_single_row(std::move(row));
}

ParseResult parse_physics_pair(ParserState& s, CommandCall& c) {
    // Only "abs" and "norm" take one argument; every other name sent here needs a second one in
    // braces, as in "\comm{a}{b}".
    const bool two = c.name != "abs" && c.name != "norm";
    skip_whitespace_quiet(s);
    bool starred = peek_is(s, '*');
    if (starred) ++s.cursor;
    auto size = big_delimiter_size(s);
    auto arg = parse_physics_argument(s, c.name);
    if (!arg.ok()) return std::move(arg).error();
    // At the end of the input the command is kept as raw TeX with its star and size, and the
    // second argument is not asked for.
    if (arg->kind == PhysicsArgument::Kind::None) {
        std::string kept = backslashed(c.name);
        if (starred) kept += "*";
        if (size) kept += backslashed(*size);
        return Expr(RawTex{std::move(kept)});
    }
    Row row;
    row.items.push_back(raw_name(c.name));
    if (starred) row.items.push_back(Char{'*'});
    // Unlike in parse_quantity, the size stays raw TeX in front of the argument and is not merged
    // into the opener.
    if (size) row.items.push_back(RawTex{backslashed(*size)});
    push_flatten(row.items, std::move(arg->expr));
    if (two) {
        auto second = expect_braced_argument(s, std::string(c.name) + " argument");
        if (!second.ok()) return second;
        push_flatten(row.items, std::move(second).value());
    }
    return unwrap_single_row(std::move(row));
}

// Puts an expression in front of the first math piece.
void mixed_text_row(std::vector<MixedPiece>& pieces, Expr e) {
    std::vector<Expr> front;
    // The expression is copied here and not moved, because it is still needed whole when there is
    // no math piece to join.
    push_flatten(front, e);
    if (front.empty()) return;
    // Text pieces that come before the first math piece stay in front: adding "*" to the text A
    // and the math x gives A and then "* x". A caller that needs the expression ahead of leading
    // text has to insert it itself, as parse_physics_matrix does for its opener.
    auto first = std::find_if(pieces.begin(), pieces.end(), [](const MixedPiece& p) { return !p.is_text(); });
    if (first == pieces.end()) {
        push_mixed_math(pieces, std::move(e));
        return;
    }
    Row row{std::move(front)};
    push_flatten(row.items, std::move(*first->math_if()));
    *first->math_if() = unwrap_single_row(std::move(row));
}

ParseResult parse_physics_matrix(ParserState& s, CommandCall& c) {
    // If nothing but white space follows, the cursor returns here, so that the white space is left
    // for the caller and only the bare name is consumed.
    std::size_t noted = s.cursor;
    skip_whitespace_quiet(s);
    if (at_end(s)) {
        s.cursor = noted;
        return raw_name(c.name);
    }
    bool starred = peek_is(s, '*');
    if (starred) {
        ++s.cursor;
        skip_whitespace_quiet(s);
        if (at_end(s)) return Expr(RawTex{backslashed(c.name) + "*"});
    }
    std::vector<MixedPiece> pieces;
    push_mixed_text(pieces, backslashed(c.name));
    auto append_all = [&](std::vector<MixedPiece>& more) {
        for (auto& p : more) pieces.push_back(std::move(p));
    };
    if (is_opener(s)) {
        char32_t open = *peek(s);
        auto body = read_physics_delimiter(s, open, c.name);
        if (!body.ok()) return std::move(body).error();
        auto cells = plain_cases_cells(s, *body);
        if (!cells.ok()) return std::move(cells).error();
        auto& cell_pieces = cells->pieces;
        // The star and the opener form one expression, so "\mqty*(a)" starts its math with "*(".
        // If the cells begin with text, it becomes a math piece of its own before that text;
        // otherwise it joins the first math piece.
        Row opening_row;
        if (starred) opening_row.items.push_back(Char{'*'});
        opening_row.items.push_back(Char{open});
        Expr opening = unwrap_single_row(std::move(opening_row));
        if (!cell_pieces.empty() && cell_pieces.front().is_text())
            cell_pieces.insert(cell_pieces.begin(), MixedPiece::math(std::move(opening)));
        else mixed_text_row(cell_pieces, std::move(opening));
        Expr closing = Char{closer_of(open)};
        // The closer mirrors the opener: after trailing text it is a piece of its own, and
        // otherwise it is added to the end of the last math piece. A single math piece a thus ends
        // up as "(a)".
        if (!cell_pieces.empty() && cell_pieces.back().is_text()) {
            cell_pieces.push_back(MixedPiece::math(std::move(closing)));
        } else {
            auto last = std::find_if(cell_pieces.rbegin(), cell_pieces.rend(),
                                     [](const MixedPiece& p) { return !p.is_text(); });
            if (last == cell_pieces.rend()) {
                cell_pieces.push_back(MixedPiece::math(std::move(closing)));
            } else {
                Row row;
                push_flatten(row.items, std::move(*last->math_if()));
                row.items.push_back(std::move(closing));
                *last->math_if() = unwrap_single_row(std::move(row));
            }
        }
        append_all(cell_pieces);
    } else if (peek_is(s, '{')) {
        auto body = read_braced_raw(s, std::string(c.name) + " content");
        if (!body.ok()) return std::move(body).error();
        auto cells = plain_cases_cells(s, *body);
        if (!cells.ok()) return std::move(cells).error();
        // Separated cells keep their braces as text around them, with the star as a math piece
        // before the opening brace. Otherwise the braces are dropped and the star joins the first
        // math piece.
        if (cells->separated) {
            if (starred) pieces.push_back(MixedPiece::math(Char{'*'}));
            push_mixed_text(pieces, "{");
            append_all(cells->pieces);
            push_mixed_text(pieces, "}");
        } else {
            if (starred) mixed_text_row(cells->pieces, Char{'*'});
            append_all(cells->pieces);
        }
    } else {
        auto rest = parse_rest_of_group(s, std::string(c.name) + " content");
        if (!rest.ok()) return rest;
        std::vector<MixedPiece> own;
        expr_to_mixed(own, std::move(rest).value());
        if (starred) mixed_text_row(own, Char{'*'});
        append_all(own);
    }
    return Expr(Mixed{std::move(pieces)});
}

ParseResult parse_xmat(ParserState& s, CommandCall& c) {
    // "xmat" reads three braced arguments and "zmat" two.
    const int count = c.name == "xmat" ? 3 : 2;
    std::size_t noted = s.cursor;
    skip_whitespace_quiet(s);
    bool starred = peek_is(s, '*');
    if (starred) {
        ++s.cursor;
        // The fallback below spells the star in its own text, so the kept source has to begin
        // after it.
        noted = s.cursor;
    }
    std::vector<Expr> items;
    if (starred) items.push_back(Char{'*'});
    for (int n = 1; n <= count; ++n) {
        auto text = read_braced_raw(s, std::string(c.name) + " argument " + std::to_string(n));
        // A failed read and a failed parse end in the same test, so one bad argument keeps the
        // whole command as TeX, even if the earlier ones were parsed.
        auto parsed = text.ok() ? parse_nested_text(s, *text) : ParseResult(std::move(text).error());
        if (!parsed.ok()) {
            return keep_as_tex(s, noted, RawTex{backslashed(c.name) + (starred ? "*" : "")});
        }
        push_flatten(items, std::move(parsed).value());
    }
    // The result is the command name as text and one math piece with the star and all arguments
    // side by side, so "\zmat{a}{b}" gives the name and then a and b.
    Mixed m;
    m.pieces.push_back(MixedPiece::text(backslashed(c.name)));
    m.pieces.push_back(MixedPiece::math(unwrap_single_row(Row{std::move(items)})));
    return Expr(std::move(m));
}

// The handlers look at the name again, so the choice of loop matters: a new name under
// parse_physics_pair takes two arguments, and one under parse_xmat also takes two, unless those
// functions are changed as well.
std::vector<CommandEntry> make_commands() {
    std::vector<CommandEntry> out;
    for (std::string_view n : {"qty", "quantity"}) out.push_back({n, parse_quantity});
    for (std::string_view n : {"abs", "norm", "comm", "acomm", "commutator", "anticommutator", "poissonbracket"})
        out.push_back({n, parse_physics_pair});
    for (std::string_view n : {"xmat", "zmat"}) out.push_back({n, parse_xmat});
    for (std::string_view n :
         {"mqty", "pmqty", "Pmqty", "bmqty", "vmqty", "smqty", "spmqty", "sPmqty", "sbmqty", "svmqty", "mdet", "smdet",
          "matrixquantity", "matrixdeterminant", "smallmatrixquantity", "dmat", "imat", "pmat", "admat"})
        out.push_back({n, parse_physics_matrix});
    return out;
}

}  // namespace

std::span<const CommandEntry> physics_commands() {
    // The table is built once, on the first call. Being static and const, it is not reallocated
    // later, so the returned spans stay valid.
    static const std::vector<CommandEntry> commands = make_commands();
    return commands;
}

}  // namespace dorvel::math
