// "\begin{name} ... \end{name}": matrices, aligned and cases-like tables,
// arrays, subarrays and "equation" are read into their nodes; every other
// environment, and every one whose structured reading fails, is read again
// as a raw environment (TeX around its parsed body).
#include <algorithm>

#include "internal.hpp"
#include "utf8.hpp"

namespace dorvel::math {

namespace {

// What one pass over a table-like body yields, before a node is chosen for it. RowReader fills it;
// matrix_environment, subarray_environment and make_table then move out the parts their node keeps
// and let the rest go. The vectors rows, row_spaces and separator_spaces run in step, one entry
// for each row, so code that adds or removes a row has to touch all three, as parse_array does.
struct EnvironmentRows {
    ExprRows rows;
    std::vector<std::string> row_spaces;
    // Within a row there is one entry per "&", hence one fewer than the row has cells.
    std::vector<std::vector<std::string>> separator_spaces;
    std::string closing_space;
    // One entry per row, except for an array, where it stays empty.
    std::vector<RowLabel> row_labels;
    // Indexes of the rows that a "\hline" stands above, ascending and without repeats. After
    // parse_array an index equal to the number of rows means a rule below the last one.
    std::vector<std::size_t> rule_rows;
    std::vector<PartialRule> partial_rules;
    std::vector<std::string> row_break_options;
};

// The star and the extra space of a row break ("\\*", "\\[2pt]") set no
// content: read as cells they show as text. As in amsmath, only a bracket
// right after the break is its option; after a blank it is content.
void skip_row_break_options(ParserState& s, std::vector<std::string>& options) {
    if (peek_is(s, '*')) ++s.cursor;
    if (!peek_is(s, '[')) return;
    const std::size_t close = s.chars.find(U']', s.cursor);
    // With no "]" ahead, or another "[" before it, the bracket stays unread and becomes content of
    // the next row. When there is no second "[", find gives npos, which is never below close.
    if (close == std::u32string::npos || s.chars.find(U'[', s.cursor + 1) < close) return;
    options.push_back(source_text(s, s.cursor, close + 1));
    s.cursor = close + 1;
}

// The column span "first-last" of "\cline", columns counted from 1; a
// span that is not two such numbers in order gives nothing.
std::optional<PartialRule> cline_span(std::string_view text, std::size_t row) {
    // Trims blanks and reads plain decimal digits; a sign or a letter gives nothing. In "1-2-3"
    // the text after the first dash is "2-3", whose dash is no digit, so the whole span is
    // refused.
    auto number = [&](std::string_view part) -> std::optional<std::size_t> {
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        // Four digits at most keep n at 9999 or below, so the sum cannot overflow.
        if (part.empty() || part.size() > 4) return std::nullopt;
        std::size_t n = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        return n;
    };
    const auto dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto first = number(text.substr(0, dash)), last = number(text.substr(dash + 1));
    // "2-4" passes and gives columns 2 to 4; "0-2" fails because columns start at 1, and "3-1"
    // because it runs backwards.
    if (!first || !last || *first < 1 || *last < *first) return std::nullopt;
    return PartialRule{row, *first, *last};
}

// The environments whose rows carry equation labels ("\label", "\notag",
// "\tag" at a row's end).
bool is_align_name(std::string_view name) {
    return name == "align" || name == "alignat" || name == "align*" || name == "alignat*";
}

DORVEL_COLD_PATH Error row_end_error(std::string_view name) {
    return Error("expected &, \\\\, or \\end{" + std::string(name) + "}");
}

// Reads operands until something that ends a cell and leaves that terminator unread for
// RowReader::read to judge. An empty cell comes back as a Row without items, the form that
// parse_array and table_environment test for.
ParseResult parse_environment_cell(ParserState& s, std::string_view name) {
    std::vector<Expr> items;
    for (;;) {
        if (!charge(s)) return abort_error(s);
        std::size_t noted = s.cursor;
        std::string ws = skip_whitespace(s);
        // The label commands end a cell in the align family alone, where read_row_labels takes
        // them up. In "aligned" and the others they are read as ordinary operands.
        bool stop = at_end(s) || peek_is(s, '&') || at_double_backslash(s) || at_command_word(s, "end") ||
                    (is_align_name(name) &&
                     (at_command_word(s, "label") || at_command_word(s, "notag") || at_command_word(s, "nonumber")));
        if (stop) {
            // Steps back over the blanks just skipped, so that the caller can read them again and
            // store them as separator or closing space.
            s.cursor = noted;
            return Expr(Row{std::move(items)});
        }
        // An infix command splits the whole cell: the items read so far go to its left, and the
        // rest of the cell, read by recursion, to its right. The recursive call has already
        // reached the end of the cell, so the result is returned at once. The guard bounds the
        // depth, since a cell may hold a long chain of such commands.
        if (auto op = peek_infix_command(s)) {
            NestingGuard level(s);
            if (!level.ok()) return abort_error(s);
            auto right = parse_environment_cell(s, name);
            if (!right.ok()) return right;
            return build_infix_fraction(std::move(*op), Row{std::move(items)}, std::move(right).value());
        }
        auto operand = parse_operand_with_limits(s);
        if (!operand.ok()) return operand;
        Expr e = prefix_raw_text(std::move(operand).value(), ws);
        // The placeholder replaces the whole cell, including the items read before it. The cursor
        // stays behind the failed operand, so if more content follows, the caller ends in
        // row_end_error.
        if (is_translation_failed(e)) return failed_placeholder();
        // Dropping empty rows keeps a cell made of nothing else equal to the empty cell.
        if (auto* row = e.as<Row>(); row && row->items.empty()) continue;
        items.push_back(std::move(e));
    }
}

// Expects the cursor on the backslash of a command. The name must match in full, star included:
// "align" is not closed by "\end{align*}". In a structured reading this error makes
// parse_environment start over with the raw one.
DORVEL_COLD_PATH Status expect_environment_end(ParserState& s, std::string_view name) {
    ++s.cursor;
    std::string word = read_command_name(s);
    if (word != "end") return Error("expected \\end{" + std::string(name) + "}, found \\" + word);
    auto read = read_braced_raw(s, "environment end name");
    if (!read.ok()) return std::move(read).error();
    if (*read != name) return Error("expected \\end{" + std::string(name) + "}, found \\end{" + *read + "}");
    return {};
}

// Looks ahead without moving the cursor, and compares the literal characters "\end{name}".
bool at_end_environment(const ParserState& s, std::string_view name) {
    if (!continues_with(s, "\\end{")) return false;
    std::u32string expected = detail::decode_utf8(name);
    expected.push_back('}');
    // Skips the five characters of "\end{". The test above has shown that they are there, so the
    // subtraction on the next line cannot wrap.
    std::size_t from = s.cursor + 5;
    if (s.chars.size() - from < expected.size()) return false;
    return std::u32string_view(s.chars).substr(from, expected.size()) == expected;
}

// The alignments whose rows may carry a "\tag": the display environments
// LaTeX numbers, and their inner forms, which the MTEF reader prints for
// them (math mode takes no align).
bool takes_tags(std::string_view name) {
    static constexpr std::string_view kNames[] = {"align",    "align*",    "alignat",  "alignat*", "alignedat",
                                                  "aligned",  "split",     "gather",   "gather*",  "gathered",
                                                  "multline", "multline*", "multlined"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// A "\tag" that ended a row: the tag moves into the row's label, where the
// writer sets it beside the row as LaTeX does (one row too: left in the
// cell it would be written as TeX text).
void extract_row_tags(std::string_view name, ExprRows& rows, std::vector<RowLabel>& labels) {
    if (!takes_tags(name)) return;
    for (std::size_t i = 0; i < std::min(rows.size(), labels.size()); ++i) {
        if (labels[i].tag || rows[i].empty()) continue;
        // A tag is looked for at one place, the last item of the row's last cell; one followed by
        // further content stays where it is.
        auto* cell = rows[i].back().as<Row>();
        if (!cell || cell->items.empty()) continue;
        auto* last = cell->items.back().as<Row>();
        // The shape sought is a Row that starts with the raw text "\tag" and has at least one more
        // item, the tag's content.
        if (!last || last->items.size() < 2) continue;
        auto* raw = last->items.front().as<RawTex>();
        if (!raw || raw->text != "\\tag") continue;
        // Everything after "\tag" moves into the label, and the emptied group is then taken off
        // the cell so that it is not written twice.
        Row tag;
        for (std::size_t k = 1; k < last->items.size(); ++k) tag.items.push_back(std::move(last->items[k]));
        labels[i].tag = Box<Expr>(unwrap_single_row(std::move(tag)));
        cell->items.pop_back();
    }
}

// Reads the body of one environment, with the cursor starting after the name and any column
// argument. Good for one read, because read() moves out away at the end. The methods depend on
// their order: row_prefix takes the current row's index from the size of row_spaces, which read()
// extends before it parses the cells.
struct RowReader {
    ParserState& s;
    std::string_view name;
    bool array;  // "array": row prefixes, no row labels, plain separator spacing
    EnvironmentRows out;

    Result<EnvironmentRows> read() {
        for (;;) {
            if (!charge(s)) return abort_error(s);
            std::string lead = skip_whitespace(s);
            if (array) lead = normalize_space_text(lead);
            if (at_command_word(s, "end")) {
                auto end = expect_environment_end(s, name);
                if (!end.ok()) return std::move(end).error();
                if (!array) extract_row_tags(name, out.rows, out.row_labels);
                out.closing_space = array ? std::string() : lead;
                return std::move(out);
            }
            // row_prefix has run before push_back extends the vector, so inside it the size still
            // equals the index of the row about to be read.
            out.row_spaces.push_back(array ? row_prefix(std::move(lead)) : std::move(lead));
            std::vector<Expr> cells;
            std::vector<std::string> separators;
            // Declared outside the cell loop, so labels found after different cells of a row
            // gather in one RowLabel.
            RowLabel label;
            for (;;) {
                auto cell = parse_environment_cell(s, name);
                if (!cell.ok()) return std::move(cell).error();
                cells.push_back(std::move(cell).value());
                if (!array && is_align_name(name)) {
                    auto labels = read_row_labels(label);
                    if (!labels.ok()) return std::move(labels).error();
                }
                std::string ws = normalize_space_text(skip_whitespace(s));
                if (at_end(s)) return row_end_error(name);
                if (peek_is(s, '&')) {
                    // When no blank was skipped here, the reading of the cell may have passed it
                    // already; looking back from the cursor recovers it. An array does without
                    // this.
                    separators.push_back(ws.empty() && !array ? trailing_whitespace_before_cursor(s) : ws);
                    ++s.cursor;
                    continue;
                }
                if (at_double_backslash(s)) {
                    s.cursor += 2;
                    // Has to come right after the break, before any blank is skipped, since a
                    // bracket counts as an option only there.
                    skip_row_break_options(s, out.row_break_options);
                    push_row(std::move(cells), std::move(separators), std::move(label));
                    break;
                }
                if (at_command_word(s, "end")) {
                    out.closing_space = ws.empty() ? trailing_whitespace_before_cursor(s) : ws;
                    auto end = expect_environment_end(s, name);
                    if (!end.ok()) return std::move(end).error();
                    push_row(std::move(cells), std::move(separators), std::move(label));
                    if (!array) {
                        single_row_rule();
                        extract_row_tags(name, out.rows, out.row_labels);
                    }
                    return std::move(out);
                }
                // Reached when a cell stopped early, for instance when an align row has content
                // after its "\notag". The error sends the environment to the raw reading.
                return row_end_error(name);
            }
        }
    }

    DORVEL_COLD_PATH void push_row(std::vector<Expr> cells, std::vector<std::string> separators, RowLabel label) {
        out.rows.push_back(std::move(cells));
        out.separator_spaces.push_back(std::move(separators));
        if (!array) out.row_labels.push_back(std::move(label));
    }

    // Takes any run of label commands, in any order. The numbers added to the cursor are the
    // lengths of the command words with their backslash.
    DORVEL_COLD_PATH Status read_row_labels(RowLabel& label) {
        for (;;) {
            if (at_command_word(s, "label")) {
                s.cursor += 6;
                auto group = expect_braced_group(s, "environment row label");
                if (!group.ok()) return std::move(group).error();
                // The fact that there was a label is kept; the text of its group is dropped.
                label.has_label = 1;
            } else if (at_command_word(s, "notag")) {
                s.cursor += 6;
                label.no_number = 1;
                label.number_text = "\\notag";
            } else if (at_command_word(s, "nonumber")) {
                s.cursor += 9;
                label.no_number = 1;
                // Both commands write the same field, so of several in a row the last one read
                // gives the text.
                label.number_text = "\\nonumber";
            } else {
                return {};
            }
        }
    }

    // A one-row align keeps its "\notag" or "\nonumber" as TeX at the end of
    // its last cell.
    DORVEL_COLD_PATH void single_row_rule() {
        if (!is_align_name(name) || out.rows.size() != 1) return;
        RowLabel& label = out.row_labels.front();
        if (!label.number_text) return;
        Expr raw = RawTex{std::move(*label.number_text)};
        // A moved-from optional still holds a value, so it has to be reset for the label to count
        // as having no text.
        label.number_text.reset();
        Expr& cell = out.rows.front().back();
        if (auto* row = cell.as<Row>()) {
            row->items.push_back(std::move(raw));
        } else {
            // The cell may be a bare node, such as the fraction from an infix command; it is
            // wrapped in a Row to make room for the command after it.
            Row row2;
            row2.items.push_back(std::move(cell));
            row2.items.push_back(std::move(raw));
            cell = std::move(row2);
        }
    }

    // "\hline" and "\cline{i-j}" leave no trace in the row, only their
    // place among the rules; each "\hdashline" stays in the row's prefix.
    DORVEL_COLD_PATH std::string row_prefix(std::string lead) {
        std::string prefix;
        // The row that is about to start, counted from 0: a "\hline" at the top of the array gets
        // 0, one after the first "\\" gets 1.
        const std::size_t row = out.row_spaces.size();
        for (;;) {
            if (at_command_word(s, "hline")) {
                s.cursor += 6;
                // "\hline\hline" above the same row is recorded once.
                if (out.rule_rows.empty() || out.rule_rows.back() != row) out.rule_rows.push_back(row);
                lead = normalize_space_text(skip_whitespace(s));
            } else if (at_command_word(s, "cline")) {
                const std::size_t noted = s.cursor;
                s.cursor += 6;
                skip_whitespace_quiet(s);
                auto span = read_braced_raw(s, "cline span");
                if (!span.ok()) {  // read again as a command, which keeps it as TeX
                    s.cursor = noted;
                    break;
                }
                // A span that cline_span refuses is skipped without a trace, as its braces have
                // already been read.
                if (auto rule = cline_span(*span, row)) out.partial_rules.push_back(*rule);
                lead = normalize_space_text(skip_whitespace(s));
            } else if (at_command_word(s, "hdashline")) {
                s.cursor += 10;
                prefix += lead + "\\hdashline";
                skip_whitespace_quiet(s);
            } else {
                break;
            }
        }
        // Blanks before a row are normally dropped from an array; they are kept when the row opens
        // with a fill command.
        if (prefix.empty() && !lead.empty() && (at_command_word(s, "hfil") || at_command_word(s, "hfill")))
            prefix = lead;
        return prefix;
    }
};

// The entry for everything but "array": spaces before rows are stored as written and labels are
// collected. The name must be the full one, with its star, because the closing "\end" is compared
// with it.
Result<EnvironmentRows> parse_environment_rows(ParserState& s, std::string_view name) {
    return RowReader{s, name, false, {}}.read();
}

// Gives the specifier's text, or nothing when the body starts at once; "{}" gives an empty text,
// which is not the same as nothing. A braced group that cannot be read is an error. Without
// braces, the run of characters up to the first blank, "&", "\\" or "\end" is taken: in "cc a & b"
// that is "cc".
Result<std::optional<std::string>> read_array_column_spec(ParserState& s) {
    skip_whitespace_quiet(s);
    if (at_end(s)) return std::optional<std::string>();
    if (peek_is(s, '{')) {
        auto spec = read_braced_raw(s, "array column specifier");
        if (!spec.ok()) return std::move(spec).error();
        return std::optional<std::string>(std::move(spec).value());
    }
    auto stops_run = [&] { return peek_is(s, '&') || at_double_backslash(s) || at_command_word(s, "end"); };
    if (stops_run()) return std::optional<std::string>();
    std::size_t start = s.cursor, depth = 0;
    while (!at_end(s)) {
        char32_t c = *peek(s);
        // Inside braces nothing ends the run, so "p{2 cm}c" stays whole despite its blank.
        if (depth == 0 && (is_white_space(c) || stops_run())) break;
        // A "}" without an opening brace leaves the depth at 0; counting it would wrap the
        // unsigned value.
        if (c == '{') ++depth;
        else if (c == '}' && depth > 0) --depth;
        ++s.cursor;
    }
    return std::optional<std::string>(source_text(s, start, s.cursor));
}

// Moves all the collected parts into a Table, so the rows passed in are used up. The kind comes
// from the caller: 0 from parse_array, otherwise the number listed in structured_environment.
Table make_table(EnvironmentRows rows, std::uint8_t kind, std::optional<std::string> column_spec = std::nullopt) {
    Table t;
    t.rows = std::move(rows.rows);
    t.row_spaces = std::move(rows.row_spaces);
    t.separator_spaces = std::move(rows.separator_spaces);
    t.closing_space = std::move(rows.closing_space);
    t.row_labels = std::move(rows.row_labels);
    t.column_spec = std::move(column_spec);
    t.rule_rows = std::move(rows.rule_rows);
    t.partial_rules = std::move(rows.partial_rules);
    t.row_break_options = std::move(rows.row_break_options);
    t.kind = kind;
    return t;
}

DORVEL_COLD_PATH ParseResult parse_array(ParserState& s, std::string_view name) {
    std::size_t spec_start = s.cursor;
    auto spec = read_array_column_spec(s);
    if (!spec.ok()) return std::move(spec).error();
    // An unbraced specifier that runs to the end of the input leaves no body to read. The text is
    // kept as TeX and returned as a success, so no raw reading follows. The index is valid because
    // a specifier was found at or after spec_start.
    if (*spec && s.chars[spec_start] != '{' && at_end(s)) {
        Row row;
        row.items.push_back(RawTex{"\\begin{" + std::string(name) + "}" + source_text(s, spec_start, s.cursor)});
        return Expr(std::move(row));
    }
    auto rows = RowReader{s, name, true, {}}.read();
    if (!rows.ok()) return std::move(rows).error();
    // A rule after the last row ("\\ \hline" before "\end") is a rule below
    // that row, not a row of its own.
    const auto* last =
        rows->rows.size() >= 2 && rows->rows.back().size() == 1 ? rows->rows.back().front().as<Row>() : nullptr;
    if (last && last->items.empty() && !rows->rule_rows.empty() && rows->rule_rows.back() + 1 == rows->rows.size()) {
        rows->rows.pop_back();
        rows->row_spaces.pop_back();
        rows->separator_spaces.pop_back();
    }
    // An empty body becomes one row with one empty cell, with matching entries in the space lists,
    // so the table has at least one cell.
    if (rows->rows.empty()) {
        rows->rows.push_back({});
        rows->rows.back().push_back(Row{});
        rows->row_spaces.push_back("");
        rows->separator_spaces.push_back({});
    }
    return Expr(make_table(std::move(rows).value(), 0, std::move(spec).value()));
}

// Has no rows or separators: the operands go into one flat Row and the blanks between them are
// dropped.
DORVEL_COLD_PATH ParseResult parse_equation_body(ParserState& s) {
    std::vector<Expr> items;
    for (;;) {
        if (!charge(s)) return abort_error(s);
        skip_whitespace_quiet(s);
        // A missing "\end{equation}" is accepted, and what was read so far is the body.
        if (at_end(s)) return Expr(Row{std::move(items)});
        // Must be tested before the general "\end" below, which would otherwise keep the
        // equation's own end as text and read on.
        if (at_end_environment(s, "equation")) {
            auto end = expect_environment_end(s, "equation");
            if (!end.ok()) return std::move(end).error();
            return Expr(Row{std::move(items)});
        }
        if (at_command_word(s, "end")) {
            s.cursor += 4;
            auto other = read_braced_raw(s, "mismatched environment end name");
            if (!other.ok()) return std::move(other).error();
            // The end of some other environment stays in the body as TeX, and reading goes on
            // after it.
            items.push_back(RawTex{"\\end{" + *other + "}"});
            continue;
        }
        auto operand = parse_operand_with_limits(s);
        if (!operand.ok()) return operand;
        items.push_back(std::move(operand).value());
    }
}

// A matrix keeps its cells and row break options; spaces, labels and rules are not passed on.
DORVEL_COLD_PATH ParseResult matrix_environment(ParserState& s, std::string_view name, MatrixKind kind) {
    auto rows = parse_environment_rows(s, name);
    if (!rows.ok()) return std::move(rows).error();
    Expr matrix = Matrix{std::move(rows->rows), kind, std::move(rows->row_break_options)};
    if (kind == MatrixKind::Small) return Expr(StyleLevel{std::move(matrix), 2});
    return matrix;
}

DORVEL_COLD_PATH ParseResult table_environment(ParserState& s, std::string_view name, std::uint8_t kind,
                                               bool column_count) {
    // The column count has to be read before the rows, or its group would land in the first cell.
    // The value itself is not used, but without a readable group the structured reading fails.
    if (column_count) {
        auto count = read_braced_raw(s, "alignat column count");
        if (!count.ok()) return std::move(count).error();
    }
    auto rows = parse_environment_rows(s, name);
    if (!rows.ok()) return std::move(rows).error();
    Table t = make_table(std::move(rows).value(), kind);
    // mathtools' dcases and drcases are cases whose cells are set in display
    // style: a fraction or a sum in a cell is as large as in a display.
    if (name == "dcases" || name == "drcases")
        for (auto& row : t.rows)
            for (Expr& cell : row)
                if (const auto* r = cell.as<Row>(); !r || !r->items.empty()) cell = StyleLevel{std::move(cell), 0};
    return Expr(std::move(t));
}

// The column specifier is required here, unlike in parse_array, and of the rows' data just the
// cells are kept.
DORVEL_COLD_PATH ParseResult subarray_environment(ParserState& s, std::string_view name) {
    auto spec = read_braced_raw(s, "subarray column specifier");
    if (!spec.ok()) return std::move(spec).error();
    auto rows = parse_environment_rows(s, name);
    if (!rows.ok()) return std::move(rows).error();
    return Expr(Subarray{std::move(spec).value(), std::move(rows->rows)});
}

// The structured reading; nothing when the name is read as a raw environment.
std::optional<ParseResult> structured_environment(ParserState& s, std::string_view name) {
    static constexpr std::pair<std::string_view, MatrixKind> matrices[] = {
        {"matrix", MatrixKind::Plain},  {"pmatrix", MatrixKind::Paren}, {"bmatrix", MatrixKind::Bracket},
        {"Bmatrix", MatrixKind::Brace}, {"vmatrix", MatrixKind::Bar},   {"Vmatrix", MatrixKind::DoubleBar}};
    // Names that share a number become the same kind of table. "cases" and "dcases" are both 6 and
    // differ in the style that table_environment gives to the cells.
    static constexpr std::pair<std::string_view, std::uint8_t> tables[] = {
        {"align", 1},  {"split", 2},   {"aligned", 3}, {"cases", 6},   {"dcases", 6},
        {"rcases", 7}, {"drcases", 7}, {"gather", 8},  {"gathered", 9}};
    // The display environments an author writes inside $$ ... $$ are read as
    // their inner forms: the starred ones number no line, and an object
    // numbers none either.
    static constexpr std::pair<std::string_view, std::uint8_t> displays[] = {
        {"align*", 1}, {"gather*", 8}, {"multline", 10}, {"multline*", 10}, {"multlined", 10}};
    // These names, and "alignat*" below, must be matched before the test for a star, which sends
    // every starred name outside its own list to the raw reading.
    for (auto [n, kind] : displays)
        if (name == n) return table_environment(s, name, kind, false);
    if (name == "alignat*" || name == "alignedat") return table_environment(s, name, 4, true);
    std::string_view base = name;
    if (name.ends_with('*')) {
        static constexpr std::string_view starred[] = {"matrix*",  "smallmatrix*", "pmatrix*", "bmatrix*",
                                                       "Bmatrix*", "vmatrix*",     "Vmatrix*", "equation*"};
        if (std::find(std::begin(starred), std::end(starred), name) == std::end(starred)) return std::nullopt;
        // A starred matrix may carry a bracket, as in "\begin{pmatrix*}[r]"; it is read and
        // dropped so that it does not turn into content of the first cell.
        auto bracket = parse_optional_bracket(s);
        if (bracket.failed()) return ParseResult(std::move(bracket.error));
        // Returns after the bracket has been read, so the first raw reading of the body starts
        // behind it.
        if (name == "equation*") return std::nullopt;
        // The star goes from base alone, which serves for the lookup. The readers still get the
        // full name, which the closing "\end" has to match.
        base.remove_suffix(1);
    }
    for (auto [n, kind] : matrices)
        if (base == n) return matrix_environment(s, name, kind);
    if (base == "smallmatrix") return matrix_environment(s, name, MatrixKind::Small);
    for (auto [n, kind] : tables)
        if (base == n) return table_environment(s, name, kind, false);
    if (base == "alignat") return table_environment(s, name, 4, true);
    if (base == "array") return parse_array(s, name);
    if (base == "subarray") return subarray_environment(s, name);
    if (base == "equation") return parse_equation_body(s);
    return std::nullopt;
}

// Style 2 is for a name that is itself a command: "\foo" is written back as "\begin\foo", without
// braces.
std::uint8_t name_style(std::string_view name) { return name.starts_with('\\') ? 2 : 0; }

ParseResult begin_command(ParserState& s, CommandCall&) {
    auto name = read_braced_raw(s, "environment name");
    if (!name.ok()) return std::move(name).error();
    return parse_environment(s, *name);
}

// Handles an "\end" that no environment reader has claimed; it is kept as TeX instead of failing
// the formula.
ParseResult end_command(ParserState& s, CommandCall&) {
    std::size_t noted = s.cursor;
    auto name = read_braced_raw(s, "environment name");
    if (!name.ok()) {
        return keep_as_tex(s, noted, RawTex{"\\end"});
    }
    return Expr(RawTex{"\\end{" + *name + "}"});
}

constexpr CommandEntry commands[] = {
    {"begin", begin_command},
    {"end", end_command},
};

}  // namespace

bool is_gather_name(std::string_view name) { return name == "gather" || name == "gather*"; }

// Tries the structured reading, or the raw one if the name has none, and on failure rewinds and
// reads raw. The cursor must stand just after the name, since that is where the second reading
// starts.
ParseResult parse_environment(ParserState& s, const std::string& name) {
    std::size_t entry = s.cursor;
    if (auto structured = structured_environment(s, name)) {
        // An aborted state is returned at once, even though it is an error: a second reading would
        // be refused as well.
        if (structured->ok() || aborted(s)) return std::move(*structured);
    } else {
        auto raw = parse_raw_environment(s, name, name_style(name));
        if (raw.ok() || aborted(s)) return raw;
    }
    // The structured (or first raw) reading failed: read it again as a raw
    // environment from just after the name.
    s.cursor = entry;
    // A failed array gets its begin and end as one piece of TeX each, while other plain names go
    // through the style that spells out the name.
    std::uint8_t style = name == "array" || name == "array*" ? 1 : name_style(name);
    return parse_raw_environment(s, name, style);
}

std::span<const CommandEntry> environment_commands() { return commands; }

// ---- Raw environments ------------------------------------------------------

namespace {

// Style 1 gives the single text "\begin{name}", style 2 the command followed directly by the name,
// and style 0 a Row of "\begin" and a nested Row with the name's characters. raw_environment_end
// mirrors this, so both have to be called with the same style.
Expr raw_environment_begin(const std::string& name, std::uint8_t style) {
    if (style == 1) return RawTex{"\\begin{" + name + "}"};
    if (style == 2) return RawTex{"\\begin" + name};
    Row row;
    row.items.push_back(RawTex{"\\begin"});
    row.items.push_back(Row{string_to_chars(name)});
    return row;
}

Expr raw_environment_end(const std::string& name, std::uint8_t style) {
    if (style == 1) return RawTex{"\\end{" + name + "}"};
    if (style == 2) return RawTex{"\\end" + name};
    Row row;
    row.items.push_back(RawTex{"\\end"});
    row.items.push_back(Row{string_to_chars(name)});
    return row;
}

// White space written directly before position `at`, back to a line break.
std::string lead_before(const ParserState& s, std::size_t at) {
    std::size_t start = at;
    while (start > 0 && is_white_space(s.chars[start - 1]) && s.chars[start - 1] != '\n' && s.chars[start - 1] != '\r')
        --start;
    return source_text(s, start, at);
}

// Closed: the environment's own "\end" was read here. ClosedInside: a raw environment nested in it
// met that "\end" and kept it in its own body. Open: the input ended or the body failed.
enum class EndStatus { Closed, ClosedInside, Open };

// Keeps the name on the stack of open raw environments while its body is read. The destructor
// removes it on each way out, early error returns included, so foreign_end sees just the
// environments that are really open.
struct OpenEnvironment {
    ParserState& s;
    explicit OpenEnvironment(ParserState& st, const std::string& name) : s(st) { s.open_environments.push_back(name); }
    ~OpenEnvironment() { s.open_environments.pop_back(); }
};

// The "\end" of another environment inside a raw environment's body: kept
// in the body, and noted when it closes an enclosing raw environment.
DORVEL_COLD_PATH Status foreign_end(ParserState& s, std::string text, std::vector<Expr>& items) {
    if (text.empty()) text = trailing_whitespace_before_cursor(s);
    if (!text.empty()) items.push_back(RawTex{std::move(text)});
    ++s.cursor;
    std::string word = read_command_name(s);
    if (word != "end") return Error("expected \\end, found \\" + word);
    auto other = read_braced_raw(s, "mismatched environment end name");
    if (!other.ok()) return std::move(other).error();
    auto& open_names = s.open_environments;
    // The last name on the stack is the environment being read, so the search starts one below it
    // and goes outwards. With {A, B} open and "\end{A}" met inside B, i goes from 1 to 0, finds A
    // and notes it. With a single open name the loop does not run.
    for (std::size_t i = open_names.size() - 1; i-- > 0;) {
        if (open_names[i] == *other) {
            // B is not stopped by this: it reads on, and A closes when control returns to its loop
            // and it finds its name among the pending ones.
            s.pending_end_names.push_back(*other);
            break;
        }
    }
    items.push_back(raw_environment_end(*other, name_style(*other)));
    return {};
}

}  // namespace

// Reads the body as a flat list of items, with separators and foreign ends kept as TeX, and wraps
// it between the begin and end nodes. It works with nested calls through shared state: pending_raw
// hands over text, open_environments lists who is open, and pending_end_names tells an outer call
// that its end was already read.
ParseResult parse_raw_environment(ParserState& s, const std::string& name, std::uint8_t style) {
    std::vector<Expr> items;
    std::optional<Expr> failed_body;
    EndStatus status = EndStatus::Open;
    {
        OpenEnvironment open(s, name);
        const bool gather = is_gather_name(name);
        for (;;) {
            if (!charge(s)) return abort_error(s);
            // Text left pending by an earlier reader comes before the blanks that follow it. The
            // explicit clear matters because a moved-from string has no guaranteed content.
            std::string text = std::move(s.pending_raw);
            s.pending_raw.clear();
            text += skip_whitespace(s);
            // Comes before the test for the end of the input: the nested environment may have read
            // everything, and the note must still be used up. A single entry is erased, so a
            // second note for an outer environment of the same name survives.
            if (auto it = std::find(s.pending_end_names.begin(), s.pending_end_names.end(), name);
                it != s.pending_end_names.end()) {
                s.pending_end_names.erase(it);
                if (!text.empty()) items.push_back(RawTex{std::move(text)});
                status = EndStatus::ClosedInside;
                break;
            }
            if (at_end(s)) break;
            // Has to precede the general "\end" test, which would treat this environment's own end
            // as a foreign one.
            if (at_end_environment(s, name)) {
                if (text.empty()) text = trailing_whitespace_before_cursor(s);
                if (!text.empty()) items.push_back(RawTex{std::move(text)});
                auto end = expect_environment_end(s, name);
                if (!end.ok()) return std::move(end).error();
                status = EndStatus::Closed;
                break;
            }
            if (peek_is(s, '&')) {
                if (text.empty()) text = trailing_whitespace_before_cursor(s);
                items.push_back(RawTex{text + "&"});
                ++s.cursor;
                continue;
            }
            if (at_command_word(s, "end")) {
                auto other = foreign_end(s, std::move(text), items);
                if (!other.ok()) return std::move(other).error();
                continue;
            }
            if (at_double_backslash(s)) {
                s.cursor += 2;
                // Row breaks are kept as text in the gather environments; elsewhere they are
                // passed over and the rows run together.
                if (gather) {
                    if (text.empty()) text = trailing_whitespace_before_cursor(s);
                    items.push_back(RawTex{text + "\\\\"});
                }
                continue;
            }
            std::size_t operand_start = s.cursor;
            auto operand = parse_operand_with_limits(s);
            if (!operand.ok()) return operand;
            std::string lead = text.empty() ? lead_before(s, operand_start) : text;
            Expr e = prefix_leading_raw(std::move(operand).value(), lead);
            // The placeholder takes the place of the whole body, and the items read before it are
            // discarded. The status stays Open, so no end node is written.
            if (is_translation_failed(e)) {
                failed_body = failed_placeholder();
                break;
            }
            items.push_back(std::move(e));
            // A break right after an operand is taken at once, with the text that operand left
            // pending placed in front of it.
            if (gather && at_double_backslash(s)) {
                std::string pending = std::move(s.pending_raw);
                s.pending_raw.clear();
                s.cursor += 2;
                items.push_back(RawTex{pending + "\\\\"});
            }
        }
    }
    Row result;
    result.items.push_back(raw_environment_begin(name, style));
    result.items.push_back(failed_body ? std::move(*failed_body) : Expr(Row{std::move(items)}));
    // With ClosedInside the "\end" already stands in the nested body, so adding it here would
    // write it twice.
    if (status == EndStatus::Closed) result.items.push_back(raw_environment_end(name, style));
    return Expr(std::move(result));
}

}  // namespace dorvel::math
