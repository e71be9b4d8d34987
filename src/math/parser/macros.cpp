// "\def" and "\gdef": a definition records the macro's name and parameter
// count and stays literal TeX around its parsed replacement. Uses of a
// recorded name keep the name as TeX with its braced arguments parsed.
#include <algorithm>

#include "internal.hpp"
#include "utf8.hpp"

namespace dorvel::math {

namespace {

// Shortens text in place and returns the white space cut from its end as UTF-8, so "a  " leaves
// "a" and gives back two spaces. The tail has to be encoded before text is reassigned, since the
// shorter view no longer reaches it. Text that is all white space becomes empty.
std::string rtrim_white_split(std::u32string_view& text) {
    std::size_t end = text.size();
    while (end > 0 && is_white_space(text[end - 1])) --end;
    std::string tail = detail::encode_utf8(text.substr(end));
    text = text.substr(0, end);
    return tail;
}

// The general form: the prefix "\def\name" (with "#" for parameters), the
// parameter items, and the replacement split around its "#1"/"#2" markers.
ParseResult general_definition(const ParserState& s, std::string_view command, const std::string& name, unsigned count,
                               const std::string& replacement) {
    std::string prefix = "\\" + std::string(command) + "\\" + name;
    std::vector<Expr> items;
    // With count 1 the output opens as "\def\f#" followed by the character 1; count 2 adds a raw
    // "#" and the character 2, which together read "\def\f#1#2".
    if (count >= 1) {
        prefix += "#";
        items.push_back(Char{'1'});
    }
    if (count == 2) {
        items.push_back(RawTex{"#"});
        items.push_back(Char{'2'});
    }
    std::vector<Expr> pieces;
    std::u32string r = detail::decode_utf8(replacement);
    std::size_t start = 0;
    // j stands one past a possible "#", so it starts at 1 to keep r[j - 1] in range. A replacement
    // of zero or one character skips the loop and is left to the tail step below.
    std::size_t j = 1;
    while (j < r.size()) {
        // For "a #1+b" the marker is found at j = 3. The head is "a ", which gives the parsed a,
        // the raw text " #" and the character 1; start becomes 4 and j becomes 5, so the scan goes
        // on behind the digit and "+b" is parsed as the tail.
        if (r[j - 1] == '#' && (r[j] == '1' || r[j] == '2')) {
            std::u32string_view head(r.data() + start, j - 1 - start);
            std::string space = rtrim_white_split(head);
            // The head is empty when two markers touch, as in "#1#2", or when only white space
            // stood before the marker. That white space is not lost, as it goes into the raw text
            // in front of "#".
            if (!head.empty()) {
                auto parsed = parse_nested_text(s, detail::encode_utf8(head));
                if (!parsed.ok()) return parsed;
                pieces.push_back(std::move(parsed).value());
            }
            pieces.push_back(RawTex{space + "#"});
            pieces.push_back(Char{r[j]});
            start = j + 1;
            j += 2;
        } else {
            ++j;
        }
    }
    if (start < r.size()) {
        auto parsed = parse_nested_text(s, detail::encode_utf8(std::u32string_view(r).substr(start)));
        if (!parsed.ok()) return parsed;
        pieces.push_back(std::move(parsed).value());
    }
    // Without parameters, a replacement that parsed to nothing but raw TeX is written back whole
    // in its braces. The test for empty pieces is needed because all_of is true for an empty
    // range, which would send "\def\x{}" down this path too.
    if (count == 0 && !pieces.empty() &&
        std::all_of(pieces.begin(), pieces.end(), [](const Expr& e) { return is_raw_tex_only(e); })) {
        Row row;
        row.items.push_back(RawTex{prefix});
        row.items.push_back(EmptySlot{});
        row.items.push_back(RawTex{"{" + replacement + "}"});
        return Expr(std::move(row));
    }
    for (auto& p : pieces) items.push_back(std::move(p));
    return raw_prefix_row(std::move(prefix), std::move(items));
}

// A definition of a name the parser may know as a command: parsed as that
// command applied to the braced replacement, without the name's own entry.
ParseResult known_command_definition(ParserState& s, std::string_view command, const std::string& name,
                                     const std::string& replacement) {
    // For "\def\vec{x}" the child reads "\vec{x}", as if the command had been used on the
    // replacement.
    ParserState child = child_state(s, "\\" + name + "{" + replacement + "}");
    child.macros.erase(name);
    if (!charge(child, child.chars.size() + 1)) return abort_error(child);
    NestingGuard level(child);
    if (!level.ok()) return abort_error(child);
    auto result = parse_group_until(child, std::nullopt);
    if (!result.ok()) return result;
    skip_whitespace_quiet(child);
    // The result counts only if the child was read to its end and holds no raw TeX. The prefix is
    // then just "\def", because the parsed expression already stands for the name and its
    // replacement. Otherwise the definition is built again from the original replacement.
    if (at_end(child) && !contains_raw_tex(*result)) {
        std::vector<Expr> items;
        items.push_back(std::move(result).value());
        return raw_prefix_row("\\" + std::string(command), std::move(items));
    }
    return general_definition(s, command, name, 0, replacement);
}

// "\def{...}": a braced text where the name should be; nothing is recorded.
ParseResult malformed_definition(ParserState& s, std::string_view command, std::size_t entry) {
    s.cursor = entry;
    auto name = read_braced_raw(s, "malformed macro name");
    if (!name.ok()) return std::move(name).error();
    Row row;
    row.items.push_back(RawTex{"\\" + std::string(command) + "{" + *name + "}"});
    for (;;) {
        auto bracket = parse_optional_bracket(s);
        if (bracket.failed()) return std::move(bracket.error);
        if (!bracket.present()) break;
        row.items.push_back(Char{'['});
        push_flatten(row.items, std::move(bracket.content));
        row.items.push_back(Char{']'});
    }
    // Markers from #1 to #9 are taken here, without the limit of two that parse_def sets. Each
    // round notes the cursor before skipping white space and puts it back when no marker follows.
    for (;;) {
        std::size_t x = s.cursor;
        skip_whitespace_quiet(s);
        if (peek_is(s, '#') && peek(s, 1) && *peek(s, 1) >= '1' && *peek(s, 1) <= '9') {
            row.items.push_back(RawTex{"#"});
            row.items.push_back(Char{*peek(s, 1)});
            s.cursor += 2;
            continue;
        }
        s.cursor = x;
        break;
    }
    // The replacement is optional here: a failed read puts the cursor back and the row ends
    // without it. An abort has to be told apart first, or it would pass for a missing group.
    std::size_t x = s.cursor;
    auto replacement = read_braced_raw(s, "malformed macro replacement");
    if (replacement.ok()) {
        if (!replacement->empty()) {
            auto parsed = parse_nested_text(s, *replacement);
            if (!parsed.ok()) return parsed;
            push_flatten(row.items, lower_bodyless_operators(std::move(parsed).value()));
        }
    } else {
        if (aborted(s)) return abort_error(s);
        s.cursor = x;
    }
    return unwrap_single_row(std::move(row));
}

// A backslash starts a real definition, a brace goes to malformed_definition, and with anything
// else the command is kept as a bare name. A backslash without a control word after it is an
// error.
ParseResult parse_def(ParserState& s, CommandCall& call) {
    const std::string command(call.name);
    std::size_t entry = s.cursor;
    skip_whitespace_quiet(s);
    std::string name;
    if (peek_is(s, '\\')) {
        ++s.cursor;
        name = read_command_name(s);
        if (name.empty()) return Error("expected macro control-word name");
    } else if (peek_is(s, '{')) {
        return malformed_definition(s, command, entry);
    } else {
        return raw_name(command);
    }
    skip_whitespace_quiet(s);
    unsigned count = 0;
    // Parameters must be numbered in order: "#1" and "#1#2" pass, while "#2" alone, "#1#1" and a
    // third "#" straight after "#2" are errors.
    if (peek_is(s, '#')) {
        ++s.cursor;
        if (!peek_is(s, '1')) return Error("expected macro parameter marker #1 after #");
        ++s.cursor;
        count = 1;
        if (peek_is(s, '#')) {
            ++s.cursor;
            if (!peek_is(s, '2')) return Error("expected macro parameter marker #2 after #");
            ++s.cursor;
            count = 2;
            if (peek_is(s, '#')) return Error("only up to two macro parameters are supported");
        }
    }
    if (peek_is(s, '[')) {
        // Delimited parameters cannot be represented; the rest is not read.
        s.cursor = s.chars.size();
        return failed_placeholder();
    }
    auto replacement = read_braced_raw(s, "macro replacement");
    if (!replacement.ok()) {
        return keep_as_tex(s, entry, raw_name(command));
    }
    auto output = count == 0 ? known_command_definition(s, command, name, *replacement)
                             : general_definition(s, command, name, count, *replacement);
    if (!output.ok()) return output;
    // The name is recorded only after its definition succeeded, so a failed one leaves any earlier
    // entry as it was. Only the parameter count is stored, and a later definition overwrites it.
    s.macros[name] = MacroDefinition{count};
    return output;
}

// Both names share one handler and record into the same state; the output differs only in the
// command name taken from the call.
constexpr CommandEntry commands[] = {
    {"def", parse_def},
    {"gdef", parse_def},
};

}  // namespace

// The count decides how many braced groups are read, and no replacement is substituted. With two
// parameters, "\f{a}{b}" becomes a row of the name and both parsed arguments; if the second group
// is missing, the row holds just the first. An abort is passed on instead of being treated as a
// missing group.
ParseResult parse_macro_use(ParserState& s, const std::string& name, MacroDefinition def) {
    if (def.parameter_count == 0) return raw_name(name);
    auto first = read_braced_raw(s, def.parameter_count == 1 ? "macro argument" : "macro first argument");
    if (!first.ok()) {
        if (aborted(s)) return abort_error(s);
        return raw_name(name);
    }
    auto first_parsed = parse_nested_text(s, *first);
    if (!first_parsed.ok()) return first_parsed;
    if (def.parameter_count == 1) return raw_command_row(name, std::move(first_parsed).value());
    auto second = read_braced_raw(s, "macro second argument");
    if (!second.ok()) {
        if (aborted(s)) return abort_error(s);
        return raw_command_row(name, std::move(first_parsed).value());
    }
    auto second_parsed = parse_nested_text(s, *second);
    if (!second_parsed.ok()) return second_parsed;
    std::vector<Expr> args;
    args.push_back(std::move(first_parsed).value());
    args.push_back(std::move(second_parsed).value());
    return raw_command_args_row(name, std::move(args));
}

// Unlike parse_macro_use, a missing group is an error here, and the label is handed to the reader
// of the group.
ParseResult parse_braced_nested(ParserState& s, std::string_view label) {
    auto text = read_braced_raw(s, label);
    if (!text.ok()) return std::move(text).error();
    return parse_nested_text(s, *text);
}

std::span<const CommandEntry> macro_definition_commands() { return commands; }

}  // namespace dorvel::math
