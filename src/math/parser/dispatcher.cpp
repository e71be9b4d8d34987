// The single entry for backslash commands: reads the command's name and
// applies the fixed order of rules: user macro, "\sqrt" alias, size words,
// names kept literally, built-in commands (looked up in the table that the
// command families register), function names, symbol tables, and last the
// unknown commands and control symbols.
#include <algorithm>
#include <cassert>

#include "delimiters.hpp"
#include "internal.hpp"
#include "symbol_tables.hpp"

namespace dorvel::math {

std::vector<CommandEntry> registered_commands() {
    std::vector<CommandEntry> all;
    for (auto family :
         {basic_commands(), macro_definition_commands(), declaration_commands(), environment_commands(),
          text_argument_commands(), fraction_commands(), font_commands(), delimiter_commands(), physics_commands(),
          chemistry_commands(), alignment_commands(), let_commands(), small_commands()})
        all.insert(all.end(), family.begin(), family.end());
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return all;
}

namespace {

CommandHandler find_builtin(std::string_view name) {
    static const std::vector<CommandEntry> commands = [] {
        std::vector<CommandEntry> all = registered_commands();
        // A name two families register would reach whichever handler the
        // sort put first; the registry's test names such a name.
        assert(std::adjacent_find(all.begin(), all.end(),
                                  [](const auto& a, const auto& b) { return a.name == b.name; }) == all.end());
        return all;
    }();
    auto it = std::lower_bound(commands.begin(), commands.end(), name,
                               [](const CommandEntry& e, std::string_view n) { return e.name < n; });
    if (it == commands.end() || it->name != name) return nullptr;
    return it->handler;
}

bool is_size_hint_word(std::string_view name) {
    static constexpr std::string_view words[] = {"Big",  "bigg",  "Bigg",  "bigl",  "Bigl", "bigr",
                                                 "Bigr", "biggl", "Biggl", "biggr", "Biggr"};
    return std::find(std::begin(words), std::end(words), name) != std::end(words);
}

DORVEL_COLD_PATH ParseResult size_hinted_delimiter(ParserState& s, std::string_view word) {
    std::size_t noted = s.cursor;
    auto delim = read_delimiter(s, "size-hinted delimiter");
    if (delim.ok()) return Expr(sized_delimiter(word, *delim));
    return keep_as_tex(s, noted, Row{});
}

// The extensible arrows: a label, and an optional lower label in brackets.
DORVEL_COLD_PATH ParseResult extensible_arrow(ParserState& s, std::string_view name, std::uint8_t kind,
                                              bool kept_as_tex) {
    std::size_t noted = s.cursor;
    auto lower = parse_optional_bracket(s);
    if (lower.failed()) return std::move(lower.error);
    auto label = expect_braced_argument(s, "arrow label");
    if (!label.ok()) {
        return keep_as_tex(s, noted, raw_name(name));
    }
    if (kept_as_tex) {
        std::vector<Expr> args;
        args.push_back(std::move(label).value());
        if (lower.present()) args.push_back(std::move(lower.content));
        return raw_command_args_row(name, std::move(args));
    }
    OptExpr lower_label;
    if (lower.present()) lower_label = Box<Expr>(std::move(lower.content));
    return Expr(ExtensibleArrow{std::move(label).value(), std::move(lower_label), kind});
}

DORVEL_COLD_PATH std::optional<ParseResult> table_lookup(ParserState& s, const std::string& name) {
    if (auto k = space_command_kind(name)) return Expr(Space{*k});
    if (is_raw_arrow_command(name)) return extensible_arrow(s, name, 0, true);
    if (auto k = extensible_arrow_kind(name); k != 255) return extensible_arrow(s, name, k, false);
    if (auto c = lookup_big_operator_glyph(name)) return Expr(OperatorGlyph{*c});
    if (name == "bigsqcup") return Expr(SumGlyph{0x2294});
    if (auto c = lookup_command_specific_symbol(name)) return Expr(CommandSymbol{name, *c});
    if (auto c = lookup_delimiter(name)) return Expr(Char{*c});
    if (auto cps = lookup_compound_symbol(name)) {
        Row row;
        for (char32_t c : *cps) row.items.push_back(Char{c});
        return Expr(std::move(row));
    }
    if (auto t = lookup_text_symbol(name)) return Expr(Text{std::string(*t)});
    if (auto c = lookup_command_symbol(name)) return Expr(Char{*c});
    return std::nullopt;
}

// A name that "\let" made equal to "\sqrt".
DORVEL_COLD_PATH ParseResult sqrt_alias(ParserState& s) {
    std::size_t noted = s.cursor;
    auto radicand = expect_braced_argument(s, "square-root radicand");
    if (radicand.ok()) return Expr(Sqrt{std::move(radicand).value()});
    return keep_as_tex(s, noted, RawTex{"\\sqrt"});
}

// "\big": unlike its larger kin, a delimiter it cannot read fails the parse.
DORVEL_COLD_PATH ParseResult big_delimiter(ParserState& s) {
    skip_whitespace_quiet(s);
    if (at_end(s)) return size_hinted_delimiter(s, "big");
    auto delim = read_delimiter(s, "big delimiter");
    if (!delim.ok()) return std::move(delim).error();
    return Expr(sized_delimiter("big", *delim));
}

// The rules that build a node from the name alone, kept out of dispatch.
DORVEL_COLD_PATH ParseResult named_node(ParserState& s, const std::string& name) {
    if (is_literal_command(name)) return raw_name(name);
    if (is_function_name(name)) return Expr(FunctionName{name});
    if (auto found = table_lookup(s, name)) return std::move(*found);
    if (!name.empty()) return parse_unknown_command(s, name);
    return parse_control_symbol(s);
}

ParseResult dispatch(ParserState& s, const std::string& name, CommandCall& call) {
    if (name != "def" && name != "gdef") {
        if (auto it = s.macros.find(name); it != s.macros.end()) return parse_macro_use(s, name, it->second);
    }
    if (s.let_aliases.count(name)) return sqrt_alias(s);
    if (name == "big") return big_delimiter(s);
    if (is_size_hint_word(name)) return size_hinted_delimiter(s, name);
    // Names kept literally come before the built-in commands.
    if (!is_literal_command(name))
        if (CommandHandler handler = find_builtin(name)) return handler(s, call);
    return named_node(s, name);
}

DORVEL_COLD_PATH Error no_backslash_error(const ParserState& s) {
    return Error("expected " + quoted_char('\\') + ", found " + debug_char(peek(s)));
}

}  // namespace

ParseResult parse_command(ParserState& s, std::string_view pending) {
    if (!charge(s)) return abort_error(s);
    if (!peek_is(s, '\\')) return no_backslash_error(s);
    ++s.cursor;
    std::string name = read_command_name(s);
    CommandCall call{name};
    auto result = dispatch(s, name, call);
    if (!result.ok() || call.skip_prefix) return result;
    return prefix_raw_text(std::move(result).value(), pending);
}

}  // namespace dorvel::math
