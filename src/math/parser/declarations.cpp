// "\newcommand", "\renewcommand", "\providecommand", "\newenvironment" and
// "\renewenvironment" record nothing: the declaration stays literal TeX
// followed by its parts parsed as math. Forms the tree cannot represent
// turn the rest of the equation into the placeholder text.
#include "internal.hpp"
#include "utf8.hpp"

namespace dorvel::math {

namespace {

// Puts back the brackets that parse_optional_bracket took off. The content stays one nested item,
// so the row has exactly three items: "[1]" gives "[", the row for 1, "]".
Expr bracket_row(Expr content) {
    Row row;
    row.items.push_back(Char{'['});
    row.items.push_back(std::move(content));
    row.items.push_back(Char{']'});
    return row;
}

// Reads the name, an optional parameter count and the replacement, in that order, and hands the
// parsed parts to raw_command_args_row. Each part is first read as raw text and then parsed on its
// own, so a part that does not parse makes the whole declaration fall back to TeX.
ParseResult parse_newcommand(ParserState& s, CommandCall& call) {
    const std::string command(call.name);
    std::size_t entry = s.cursor;
    // entry is the position before the first argument. Every fallback passes it on, however far
    // the cursor has moved since.
    auto give_up = [&]() -> ParseResult { return keep_as_tex(s, entry, raw_name(command)); };
    auto name = read_braced_raw(s, command + " name");
    if (!name.ok()) return give_up();
    std::vector<Expr> items;
    std::u32string cps = detail::decode_utf8(*name);
    // A control symbol or a lone backslash is split: for "\+" the backslash becomes raw TeX and
    // only "+" is parsed, so the parser does not run the command being declared. A name such as
    // "\foo" takes the other branch and is parsed whole.
    if (!cps.empty() && cps[0] == '\\' && (cps.size() == 1 || !is_ascii_letter(cps[1]))) {
        auto symbol = parse_nested_text(s, detail::encode_utf8(std::u32string_view(cps).substr(1)));
        if (!symbol.ok()) return give_up();
        Row node;
        node.items.push_back(RawTex{"\\"});
        push_flatten(node.items, std::move(symbol).value());
        items.push_back(std::move(node));
    } else {
        auto parsed = parse_nested_text(s, *name);
        if (!parsed.ok()) return give_up();
        items.push_back(lower_bodyless_operators(std::move(parsed).value()));
    }
    auto count = parse_optional_bracket(s);
    if (count.failed()) return std::move(count.error);
    if (count.present()) {
        items.push_back(bracket_row(std::move(count.content)));
        skip_whitespace_quiet(s);
        if (peek_is(s, '[')) {
            // A default for the first parameter cannot be represented.
            s.cursor = s.chars.size();
            // With the cursor at the end of the input, nothing is left to parse after the
            // placeholder.
            return failed_placeholder();
        }
    }
    auto replacement = read_braced_raw(s, command + " replacement");
    if (!replacement.ok()) return give_up();
    auto parsed = parse_nested_text(s, *replacement);
    if (!parsed.ok()) return give_up();
    items.push_back(lower_bodyless_operators(std::move(parsed).value()));
    return raw_command_args_row(command, std::move(items));
}

// Counts matches that do not overlap. The searched string must not be empty, or the search would
// find the same place forever; split_code passes at least the marker with its braces.
std::size_t count_occurrences(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// One piece of an environment's begin or end code, in source order. Raw is a marker with more
// occurrences than its counterpart, Wrapper any other marker.
struct CodeSegment {
    enum class Kind { Text, Raw, Wrapper } kind;
    std::string text;    // Text and Raw; the white space before a Wrapper
    bool begin = false;  // Wrapper: "\begin" or "\end"
    std::string name;    // Wrapper
};

// Cuts the code at each "\begin{...}" and "\end{...}". "x \begin{a}" gives Text "x" and Raw "
// \begin{a}"; "\begin{a}y\end{a}" gives a Wrapper, Text "y" and a Wrapper.
std::vector<CodeSegment> split_code(std::string_view t) {
    std::vector<CodeSegment> segments;
    std::size_t p = 0;
    for (;;) {
        auto b = t.find("\\begin{", p);
        auto e = t.find("\\end{", p);
        if (b == std::string_view::npos && e == std::string_view::npos) {
            if (p < t.size()) segments.push_back({CodeSegment::Kind::Text, std::string(t.substr(p))});
            break;
        }
        // npos is the largest value, so the comparison also holds when just one of the two markers
        // was found.
        bool is_begin = b < e;
        std::size_t token = is_begin ? b : e;
        // 7 and 5 are the lengths of "\begin{" and "\end{", so open is the first character of the
        // name.
        std::size_t open = token + (is_begin ? 7 : 5);
        auto close = t.find('}', token);
        if (close == std::string_view::npos) {
            segments.push_back({CodeSegment::Kind::Text, std::string(t.substr(p))});
            break;
        }
        std::string name(t.substr(open, close - open));
        std::string_view before = t.substr(p, token - p);
        // keep becomes the length without trailing white space. That space moves into the marker's
        // segment, since parsing the text as math could lose it.
        std::size_t keep = before.size();
        while (keep > 0 && std::string_view(" \t\n\f\r").find(before[keep - 1]) != std::string_view::npos) --keep;
        std::string space(before.substr(keep));
        if (keep > 0) segments.push_back({CodeSegment::Kind::Text, std::string(before.substr(0, keep))});
        // The counts cover the whole text, not just what is left, so all markers of one name and
        // direction get the same kind. With two "\begin{a}" and one "\end{a}", both begins are Raw
        // and the end is a Wrapper.
        std::size_t begins = count_occurrences(t, "\\begin{" + name + "}");
        std::size_t ends = count_occurrences(t, "\\end{" + name + "}");
        if ((is_begin && begins > ends) || (!is_begin && ends > begins))
            segments.push_back({CodeSegment::Kind::Raw, space + std::string(t.substr(token, close + 1 - token))});
        else segments.push_back({CodeSegment::Kind::Wrapper, space, is_begin, name});
        p = close + 1;
    }
    return segments;
}

// Looks through single-item rows and style levels, so a wrapped environment is recognized too. A
// row with a second item beside the environment does not count.
bool is_complete_environment(const Expr& e) {
    const Expr* cur = &e;
    for (;;) {
        if (auto* row = cur->as<Row>(); row && row->items.size() == 1) cur = &row->items.front();
        else if (auto* style = cur->as<StyleLevel>()) cur = &*style->body;
        else break;
    }
    return cur->is<Subarray>() || cur->is<Matrix>() || cur->is<Table>();
}

// Parses the code whole first, and cuts it into pieces only if it contains an environment marker.
// An error returned here makes parse_newenvironment fall back to TeX.
ParseResult parse_environment_code(ParserState& s, std::string_view label) {
    auto text = read_braced_raw(s, label);
    if (!text.ok()) return std::move(text).error();
    auto parsed = parse_nested_text(s, *text);
    if (!parsed.ok()) return parsed;
    Expr x = lower_bodyless_operators(std::move(parsed).value());
    if (text->find("\\begin{") == std::string::npos && text->find("\\end{") == std::string::npos) return x;
    // Code that is one whole environment gives the placeholder, which the caller takes as the
    // result of the entire declaration.
    if (is_complete_environment(x)) return failed_placeholder();
    // The text is scanned and parsed a second time below, so its length is charged before that
    // work starts.
    if (!charge(s, text->size())) return abort_error(s);
    Row row;
    row.items.push_back(RawTex{"{"});
    for (auto& segment : split_code(*text)) {
        if (segment.kind == CodeSegment::Kind::Raw) {
            row.items.push_back(RawTex{std::move(segment.text)});
            continue;
        }
        if (segment.kind == CodeSegment::Kind::Wrapper) {
            if (!segment.text.empty()) row.items.push_back(RawTex{std::move(segment.text)});
            row.items.push_back(RawTex{segment.begin ? "\\begin" : "\\end"});
        }
        // Text and Wrapper segments both get here. For a Wrapper the name alone is parsed and
        // added after "\begin" or "\end", without its braces.
        auto piece = parse_nested_text(s, segment.kind == CodeSegment::Kind::Text ? segment.text : segment.name);
        if (!piece.ok()) return piece;
        push_flatten(row.items, lower_bodyless_operators(std::move(piece).value()));
    }
    row.items.push_back(RawTex{"}"});
    return Expr(std::move(row));
}

ParseResult parse_newenvironment(ParserState& s, CommandCall& call) {
    const std::string command(call.name);
    std::size_t entry = s.cursor;
    auto give_up = [&]() -> ParseResult { return keep_as_tex(s, entry, raw_name(command)); };
    auto name = read_braced_raw(s, command + " name");
    if (!name.ok()) return give_up();
    auto parsed = parse_nested_text(s, *name);
    if (!parsed.ok()) return give_up();
    std::vector<Expr> items;
    items.push_back(std::move(parsed).value());
    // Up to two brackets are kept, so "[1][x]" becomes two bracket rows. parse_newcommand, in
    // contrast, gives up on the equation at a second bracket.
    for (int i = 0; i < 2; ++i) {
        auto bracket = parse_optional_bracket(s);
        if (bracket.failed()) return std::move(bracket.error);
        if (bracket.present()) items.push_back(bracket_row(std::move(bracket.content)));
    }
    for (const char* part : {" begin", " end"}) {
        auto code = parse_environment_code(s, command + part);
        if (!code.ok()) return give_up();
        // The placeholder is returned alone: the name and brackets gathered so far are dropped,
        // and the cursor goes to the end so that nothing follows it.
        if (is_translation_failed(*code)) {
            s.cursor = s.chars.size();
            return code;
        }
        items.push_back(std::move(code).value());
    }
    return raw_command_args_row(command, std::move(items));
}

// The order here is free because registered_commands sorts the merged table, but a name may appear
// in one family only.
constexpr CommandEntry commands[] = {
    {"newcommand", parse_newcommand},           {"renewcommand", parse_newcommand},
    {"providecommand", parse_newcommand},       {"newenvironment", parse_newenvironment},
    {"renewenvironment", parse_newenvironment},
};

}  // namespace

std::span<const CommandEntry> declaration_commands() { return commands; }

}  // namespace dorvel::math
