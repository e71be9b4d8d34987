// "\ce{...}": mhchem's formulas. The common ones (coefficients, elements
// with their counts and charges, "+" between species, the reaction arrows,
// adduct dots) are built as the formula mhchem sets: upright element
// letters, counts as subscripts, charges as superscripts. Any other is
// parsed as ordinary math with the command kept as TeX around it; an
// isotope prefix such as "^{14}_{6}C" keeps its opening and script marks as
// TeX, and an unbraced subscript of letters and digits becomes a real
// subscript of its first character.
#include <algorithm>

#include "internal.hpp"

namespace dorvel::math {

namespace {

struct CeFragment {
    std::string source;
    Expr expr;
    std::size_t end = 0;  // byte position just after the fragment
    bool braced = false;
};

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A script fragment after "^" or "_" at byte position p.
Result<std::optional<CeFragment>> parse_ce_part(ParserState& s, std::string_view t, std::size_t p) {
    if (p >= t.size()) return std::optional<CeFragment>();
    if (t[p] == '{') {
        std::size_t depth = 0;
        for (std::size_t i = p; i < t.size(); ++i) {
            if (t[i] == '{') {
                ++depth;
            } else if (t[i] == '}' && --depth == 0) {
                std::string inner(t.substr(p + 1, i - p - 1));
                auto parsed = parse_nested_text(s, inner);
                if (!parsed.ok()) return std::move(parsed).error();
                return std::optional<CeFragment>(CeFragment{inner, std::move(parsed).value(), i + 1, true});
            }
        }
        return std::optional<CeFragment>();
    }
    std::size_t i = p;
    if (t[i] == '+' || t[i] == '-') ++i;
    std::size_t run = i;
    while (run < t.size() && t[run] >= '0' && t[run] <= '9') ++run;
    if (run == i)
        while (run < t.size() && is_alnum(t[run])) ++run;
    if (run == p) return std::optional<CeFragment>();
    std::string source(t.substr(p, run - p));
    auto parsed = parse_nested_text(s, source);
    if (!parsed.ok()) return std::move(parsed).error();
    return std::optional<CeFragment>(CeFragment{source, std::move(parsed).value(), run, false});
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Letters and digits upright, as mhchem sets them; the signs of a charge
// stay the math signs.
Expr upright(std::string_view text) {
    Row row;
    std::vector<Expr> run;
    auto flush = [&] {
        if (!run.empty()) row.items.push_back(MathAlphabet{Row{std::move(run)}, MathAlphabetKind::RomanText});
        run.clear();
    };
    for (char c : text) {
        if (c == '+' || c == '-') {
            flush();
            row.items.push_back(Char{static_cast<char32_t>(c)});
        } else {
            run.push_back(Char{static_cast<char32_t>(c)});
        }
    }
    flush();
    return unwrap_single_row(Expr(std::move(row)));
}

// The reaction arrows and signs of mhchem that stand alone between species.
std::optional<Expr> ce_operator(std::string_view word) {
    if (word == "->") return Expr(CommandSymbol{"longrightarrow", 0x27F6});
    if (word == "<-") return Expr(CommandSymbol{"longleftarrow", 0x27F5});
    if (word == "<=>") return Expr(CommandSymbol{"rightleftharpoons", 0x21CC});
    if (word == "<->") return Expr(Char{0x2194});
    if (word == "+" || word == "=") return Expr(Char{static_cast<char32_t>(word[0])});
    return std::nullopt;
}

// Puts a script on the last item of a species: a count as its subscript,
// a charge as its superscript (an item with a count keeps it).
bool attach_ce_script(std::vector<Expr>& items, Expr script, bool superscript) {
    if (items.empty()) return false;
    Expr& last = items.back();
    if (auto* sc = last.as<Scripts>()) {
        OptExpr& slot = superscript ? sc->sup : sc->sub;
        if (slot) return false;
        slot = Box<Expr>(std::move(script));
        return true;
    }
    Scripts sc{std::move(last), std::nullopt, std::nullopt};
    (superscript ? sc.sup : sc.sub) = Box<Expr>(std::move(script));
    last = std::move(sc);
    return true;
}

// A script's text after "^" or "_" at w[i]: a braced group of letters,
// digits and signs, or a run of digits with an optional sign.
std::optional<std::string> ce_script_text(std::string_view w, std::size_t& i) {
    std::size_t from = i, to = i;
    if (i < w.size() && w[i] == '{') {
        to = w.find('}', i);
        if (to == std::string_view::npos) return std::nullopt;
        from = i + 1;
        i = to + 1;
    } else {
        while (to < w.size() && is_digit(w[to])) ++to;
        if (to < w.size() && (w[to] == '+' || w[to] == '-')) ++to;
        i = to;
    }
    std::string text(w.substr(from, to - from));
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (!is_digit(c) && !is_letter(c) && c != '+' && c != '-') return std::nullopt;
    return text;
}

// One species of mhchem ("2H2O", "SO4^{2-}", "Fe(OH)3", "Na+", "H2O(l)");
// nothing for a word of another form.
std::optional<Row> ce_species(std::string_view w) {
    Row row;
    std::size_t i = 0;
    while (i < w.size() && is_digit(w[i])) row.items.push_back(Char{static_cast<char32_t>(w[i++])});
    while (i < w.size()) {
        const char c = w[i];
        if (is_letter(c)) {
            std::size_t end = i + 1;
            if (c >= 'A' && c <= 'Z') {
                while (end < w.size() && w[end] >= 'a' && w[end] <= 'z') ++end;
            } else {
                while (end < w.size() && is_letter(w[end])) ++end;
            }
            row.items.push_back(upright(w.substr(i, end - i)));
            i = end;
        } else if (c == '(' || c == ')' || c == '[' || c == ']') {
            row.items.push_back(Char{static_cast<char32_t>(c)});
            ++i;
        } else if (is_digit(c)) {
            std::size_t end = i;
            while (end < w.size() && is_digit(w[end])) ++end;
            if (!attach_ce_script(row.items, upright(w.substr(i, end - i)), false)) return std::nullopt;
            i = end;
        } else if (c == '^' || c == '_') {
            ++i;
            auto text = ce_script_text(w, i);
            if (!text || !attach_ce_script(row.items, upright(*text), c == '^')) return std::nullopt;
        } else if ((c == '+' || c == '-') && i + 1 == w.size() && !row.items.empty()) {
            if (!attach_ce_script(row.items, upright(std::string(1, c)), true)) return std::nullopt;
            ++i;
        } else if ((c == '.' || c == '*') && i > 0) {
            row.items.push_back(Char{0x22C5});
            ++i;
        } else {
            return std::nullopt;
        }
    }
    if (row.items.empty()) return std::nullopt;
    return row;
}

// The formula of mhchem's common forms, word by word; nothing when a word
// is of another form.
std::optional<Expr> ce_formula(std::string_view t) {
    Row row;
    std::size_t i = 0;
    while (i < t.size()) {
        if (t[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t end = t.find(' ', i);
        if (end == std::string_view::npos) end = t.size();
        const std::string_view word = t.substr(i, end - i);
        if (auto op = ce_operator(word)) {
            row.items.push_back(std::move(*op));
        } else if (auto species = ce_species(word)) {
            push_flatten(row.items, Expr(std::move(*species)));
        } else {
            return std::nullopt;
        }
        i = end;
    }
    if (row.items.empty()) return std::nullopt;
    return unwrap_single_row(Expr(std::move(row)));
}

ParseResult parse_ce(ParserState& s, CommandCall&) {
    std::size_t noted = s.cursor;
    auto text = read_braced_raw(s, "ce content");
    if (!text.ok()) {
        return keep_as_tex(s, noted, RawTex{"\\ce"});
    }
    const std::string& t = *text;
    if (auto formula = ce_formula(t)) return std::move(*formula);
    if (t.starts_with('^')) {
        auto sup = parse_ce_part(s, t, 1);
        if (!sup.ok()) return std::move(sup).error();
        if (*sup) {
            Row row;
            row.items.push_back(RawTex{"\\ce{^"});
            std::size_t rest = (*sup)->end;
            bool usable = true;
            if (rest < t.size() && t[rest] == '_') {
                auto sub = parse_ce_part(s, t, rest + 1);
                if (!sub.ok()) return std::move(sub).error();
                if (!*sub) {
                    usable = false;
                } else {
                    push_flatten(row.items, std::move((*sup)->expr));
                    CeFragment& b = **sub;
                    bool letters_and_digits =
                        !b.source.empty() && std::all_of(b.source.begin(), b.source.end(), is_alnum);
                    if (!b.braced && letters_and_digits) {
                        auto first = parse_nested_text(s, b.source.substr(0, 1));
                        if (!first.ok()) return first;
                        row.items.push_back(Scripts{Row{}, Box<Expr>(std::move(first).value()), std::nullopt});
                        if (b.source.size() > 1) {
                            auto others = parse_nested_text(s, b.source.substr(1));
                            if (!others.ok()) return others;
                            push_flatten(row.items, std::move(others).value());
                        }
                    } else {
                        row.items.push_back(RawTex{"_"});
                        push_flatten(row.items, std::move(b.expr));
                    }
                    rest = b.end;
                }
            } else {
                push_flatten(row.items, std::move((*sup)->expr));
            }
            if (usable) {
                if (rest < t.size()) {
                    auto tail = parse_nested_text(s, t.substr(rest));
                    if (!tail.ok()) return tail;
                    push_flatten(row.items, std::move(tail).value());
                }
                row.items.push_back(RawTex{"}"});
                return unwrap_single_row(std::move(row));
            }
        }
    }
    auto formula = parse_nested_text(s, t);
    if (!formula.ok()) return formula;
    return raw_command_row("ce", std::move(formula).value());
}

constexpr CommandEntry commands[] = {{"ce", parse_ce}};

}  // namespace

std::span<const CommandEntry> chemistry_commands() { return commands; }

}  // namespace dorvel::math
