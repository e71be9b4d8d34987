// Delimiters, matrices, aligned tables and stacks.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "typst/printer.hpp"

namespace dorvel::wmf::typst {
namespace {

bool no_delimiter(char32_t c) { return c == 0 || c == '.'; }

// A delimiter's character: TeX draws "\left<" and "\bigl>" as angle
// brackets, not as the relations less-than and greater-than.
std::string delimiter_token(char32_t c) {
    if (c == '<') c = 0x27E8;
    else if (c == '>') c = 0x27E9;
    return character_token(c);
}

// The size of \left and \right delimiters as TeX chooses it: the first
// form at least 0.901 of twice the body's extent from the axis tall. The
// engine takes the first form no shorter than the size given less 0.1 em;
// by its default, the full extent, parentheses around \frac{1}{2} came out
// a size taller than TeX's. (TeX's other bound, the extent less 5 pt, is
// the larger only over bodies taller than about four em, where ours come
// out a point or two shorter.)
constexpr std::string_view kFenceSize = ", size: #(90.1% + 0.1em)";

// A body between two delimiters sized as TeX's \left and \right.
std::string fenced(char32_t left, std::string_view body, char32_t right) {
    std::string inner;
    if (!no_delimiter(left)) inner += delimiter_token(left) + " ";
    inner += body;
    if (!no_delimiter(right)) inner += " " + delimiter_token(right);
    return "lr(" + inner + std::string(kFenceSize) + ")";
}

// A column of a LaTeX array's column list: its alignment letter, and
// whether LaTeX pads each side with \arraycolsep (an @{...} beside the
// column replaces that padding).
struct ArrayColumn {
    char align = 'c';
    bool pad_left = true, pad_right = true;
    std::string_view right_space;  // an @{...} space after the column, in place of its padding
};

// The braced group at spec[i] ("{...}"), or an empty view where there is none.
std::string_view braced_group(std::string_view spec, std::size_t i) {
    if (i >= spec.size() || spec[i] != '{') return {};
    for (std::size_t j = i, depth = 0; j < spec.size(); ++j) {
        if (spec[j] == '{') ++depth;
        else if (spec[j] == '}' && --depth == 0) return spec.substr(i, j - i + 1);
    }
    return {};
}

// A column list with each *{n}{columns} written out n times, up to a
// bounded length (a hostile count stops there).
std::string expand_repeats(std::string_view spec, int depth = 0) {
    constexpr std::size_t kMaxLength = 4096;
    std::string out;
    for (std::size_t i = 0; i < spec.size() && out.size() < kMaxLength; ++i) {
        const std::string_view count = spec[i] == '*' ? braced_group(spec, i + 1) : std::string_view{};
        const std::string_view group = count.empty() ? count : braced_group(spec, i + 1 + count.size());
        if (group.empty() || depth > 4) {
            out += spec[i];
            continue;
        }
        const std::string inner = expand_repeats(group.substr(1, group.size() - 2), depth + 1);
        int n = 0;
        for (char c : count.substr(1, count.size() - 2)) {
            if (c >= '0' && c <= '9') n = std::min(n * 10 + (c - '0'), 1000);
        }
        for (int k = 0; k < n && out.size() < kMaxLength; ++k) out += inner;
        i += count.size() + group.size();
    }
    return out.substr(0, std::min(out.size(), kMaxLength));
}

std::vector<ArrayColumn> array_columns(std::string_view given) {
    const std::string expanded = expand_repeats(given);
    const std::string_view spec = expanded;
    std::vector<ArrayColumn> out;
    bool no_left_pad = false;  // an @{...} before the next column
    for (std::size_t i = 0; i < spec.size(); ++i) {
        const char c = spec[i];
        if (c == '{') {  // the argument of p, @, !, > or <: skipped whole
            for (int depth = 0; i < spec.size(); ++i) {
                if (spec[i] == '{') ++depth;
                else if (spec[i] == '}' && --depth == 0) break;
            }
        } else if (c == 'l' || c == 'c' || c == 'r' || c == 'p' || c == 'm' || c == 'b') {
            out.push_back({c == 'c' || c == 'r' ? c : 'l', !no_left_pad, true});
            no_left_pad = false;
        } else if (c == '@') {
            if (!out.empty()) out.back().pad_right = false;
            no_left_pad = true;
        }
    }
    return out;
}

// The cells of an array, each set by the formula scope's arraycell: its
// column's alignment and padding, and the strut that spaces the rows.
std::string array_cells(Printer& p, const math::ExprRows& rows, std::size_t count,
                        const std::vector<ArrayColumn>& columns, std::string_view stretch = {}) {
    std::string out;
    for (std::size_t r = 0; r < rows.size() && r < count; ++r) {
        if (r) out += "; ";
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const ArrayColumn column = c < columns.size() ? columns[c] : ArrayColumn{};
            if (c) out += ", ";
            out += std::string("arraycell(#\"") + column.align + "\", " + p.arg(rows[r][c]);
            if (!column.pad_left) out += ", left: #0pt";
            if (!column.right_space.empty()) out += ", right: #" + std::string(column.right_space);
            else if (!column.pad_right) out += ", right: #0pt";
            if (!stretch.empty()) out += ", stretch: #" + std::string(stretch);
            out += ")";
        }
    }
    return out;
}

// The Typst alignment argument for the first column letter (l, c or r) of a LaTeX array's column list.
std::string alignment(std::string_view columns) {
    for (char c : columns) {
        if (c == 'l') return ", align: #left";
        if (c == 'r') return ", align: #right";
        if (c == 'c') return "";
    }
    return "";
}

// Whether every cell that is not empty is set in display style: the
// tree's dcases and drcases, whose cells it sets in display style.
bool in_display_style(const math::ExprRows& rows) {
    bool any = false;
    for (const auto& row : rows)
        for (const math::Expr& cell : row) {
            if (const auto* r = cell.as<math::Row>(); r && r->items.empty()) continue;
            const auto* style = cell.as<math::StyleLevel>();
            if (!style || style->level != 0) return false;
            any = true;
        }
    return any;
}

// Line numbers as the engine's list items.
std::string line_list(const std::vector<std::size_t>& lines, std::size_t last) {
    std::string out;
    for (std::size_t n : lines)
        if (n <= last) out += (out.empty() ? "" : ", ") + std::to_string(n);
    return out;
}

// A last row of one empty cell is what a final "\\" before "\end" leaves;
// LaTeX sets no row there.
bool ends_with_empty_row(const math::ExprRows& rows) {
    if (rows.size() < 2 || rows.back().size() != 1) return false;
    const auto* row = rows.back().front().as<math::Row>();
    return row && row->items.empty();
}

// The array's rules as the engine's augmentation lines: a horizontal rule
// above row n is line n, a vertical rule after column n line n.
std::string augmentation(const math::Table& e, std::size_t printed_rows, std::size_t printed_columns) {
    const std::string horizontal = line_list(e.rule_rows, printed_rows);
    const std::string vertical = line_list(math::array_column_rules(e.column_spec.value_or("")), printed_columns);
    if (horizontal.empty() && vertical.empty()) return "";
    std::string out = ", augment: #(";
    if (!horizontal.empty()) out += "hline: (" + horizontal + ",)";
    if (!vertical.empty()) out += std::string(horizontal.empty() ? "" : ", ") + "vline: (" + vertical + ",)";
    // LaTeX's \arrayrulewidth at every size, in the colour of the text.
    return out + ", stroke: 0.4pt)";
}

// The call that sets an array: the engine's matrix, or the formula
// scope's clinedarray where "\cline" rules some of its columns (the
// engine's rules span every column): the rules as (row, first column, last
// column) from 0, a row of the row count standing for below the last, cut
// to the columns there are, and overlapping or touching spans of a row
// merged into one (LaTeX draws them as one line); and each column's
// alignment.
std::string partial_rules(const math::Table& e, std::size_t printed_rows, std::size_t printed_columns,
                          const std::vector<ArrayColumn>& spec) {
    struct Span {
        std::size_t row, first, last;
    };
    std::vector<Span> spans;
    for (const math::PartialRule& r : e.partial_rules) {
        if (r.row > printed_rows || r.first < 1 || r.first > printed_columns || r.last < r.first) continue;
        spans.push_back({r.row, r.first - 1, std::min(r.last, printed_columns) - 1});
    }
    if (spans.empty()) return "mat(";
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.row != b.row ? a.row < b.row : a.first < b.first; });
    std::string rules;
    for (std::size_t i = 0; i < spans.size();) {
        Span run = spans[i++];
        while (i < spans.size() && spans[i].row == run.row && spans[i].first <= run.last + 1)
            run.last = std::max(run.last, spans[i++].last);
        rules +=
            "(" + std::to_string(run.row) + ", " + std::to_string(run.first) + ", " + std::to_string(run.last) + "), ";
    }
    std::string aligns;
    for (std::size_t c = 0; c < printed_columns; ++c)
        aligns += std::string("\"") + (c < spec.size() ? spec[c].align : 'c') + "\", ";
    return "clinedarray(rules: #(" + rules + "), aligns: #(" + aligns + "), ";
}

}  // namespace

std::string sized_delimiter(char32_t c, int size, std::string_view cls) {
    std::string call = "bigdelim(" + delimiter_token(c);
    if (size > 1) call += ", size: #" + std::to_string(std::min(size, 4));
    if (cls != "normal") call += ", class: #\"" + std::string(cls) + "\"";
    return call + ")";
}

void print_node(Printer& p, const math::SizedDelimiter& e) {
    if (no_delimiter(e.code_point)) return;
    static constexpr std::string_view kClasses[] = {"normal", "opening", "closing"};
    p.token(sized_delimiter(e.code_point, e.size, kClasses[e.side < 3 ? e.side : 0]));
}

void print_node(Printer& p, const math::Fenced& e) { p.token(fenced(e.left, p.same_style_arg(*e.body), e.right)); }

void print_node(Printer& p, const math::OneSidedFence& e) {
    if (no_delimiter(e.delimiter)) {
        p.node(*e.body);
        return;
    }
    const std::string body = p.same_style_arg(*e.body);
    p.token(e.side == 0 ? fenced(e.delimiter, body, 0) : fenced(0, body, e.delimiter));
}

void print_node(Printer& p, const math::Matrix& e) {
    if (e.kind == math::MatrixKind::Small) {
        // smallmatrix, in the script style the tree sets it in: its cells
        // in script style too (the engine sets a matrix's cells a style
        // smaller than the matrix), columns a \thickspace of the text apart
        // (0.2777 em, 0.37 em of XITS Math's script size, where the
        // engine's stood 0.5 em apart), and rows 0.05 em apart, which with
        // the engine's row extents stands rows of letters and digits as far
        // apart as TeX's lineskip of 1.5 pt (the engine's 0.2 em set them
        // 1.2 pt further apart).
        std::string body;
        for (std::size_t r = 0; r < e.rows.size(); ++r) {
            if (r) body += "; ";
            for (std::size_t c = 0; c < e.rows[r].size(); ++c)
                body += (c ? ", script(" : "script(") + p.arg(e.rows[r][c]) + ")";
        }
        p.token("mat(delim: #none, column-gap: #0.37em, row-gap: #0.05em, " + body + ")");
        return;
    }
    // matrix, pmatrix, bmatrix, Bmatrix, vmatrix, Vmatrix: amsmath's array
    // of centred columns with no padding outside the first and last, rows a
    // baseline skip apart, between \left and \right delimiters.
    static constexpr char32_t kDelims[][2] = {{0, 0},     {0, 0},     {'(', ')'},      {'[', ']'},
                                              {'{', '}'}, {'|', '|'}, {0x2016, 0x2016}};
    const std::uint8_t k = math::kind_number(e.kind);
    const auto [left, right] = k < 7 ? kDelims[k] : kDelims[0];
    std::size_t count = 0;
    for (const auto& row : e.rows) count = std::max(count, row.size());
    std::vector<ArrayColumn> columns(count);
    if (count) columns.front().pad_left = columns.back().pad_right = false;
    const std::string body =
        "mat(delim: #none, row-gap: #0em, column-gap: #0pt, " + array_cells(p, e.rows, SIZE_MAX, columns) + ")";
    p.token(left ? fenced(left, body, right) : body);
}

namespace {

// A row's "\tag" as LaTeX sets it beside the formula: a wide space (2 em),
// then the number in text, its parentheses included.
std::string with_tag(Printer& p, const math::Table& e, std::size_t row, std::string cell) {
    if (row >= e.row_labels.size() || !e.row_labels[row].tag) return cell;
    return cell + " wide " + p.arg(*e.row_labels[row].tag);
}

// The amsmath alignments (align, split, aligned, alignat, gather, gathered,
// multline and their starred forms). Inside an equation amsmath centres
// them on the axis: a matrix of their rows (the engine's own lines would
// stand on the first row's baseline). Columns pair right- and left-aligned,
// pairs 10 pt apart (\minalignsep) except in alignat; gather's one column
// centres; multline sets its first row left, its last right and the others
// centred. A formula of one cell is that cell and its tag.
void print_alignment(Printer& p, const math::Table& e) {
    const std::size_t count = e.rows.size() - (ends_with_empty_row(e.rows) ? 1 : 0);
    std::size_t columns = 0;
    for (std::size_t r = 0; r < count; ++r) columns = std::max(columns, e.rows[r].size());
    if (count == 1 && columns == 1) {
        p.token(with_tag(p, e, 0, p.arg(e.rows[0][0])));
        return;
    }
    const bool gather = e.kind == 8 || e.kind == 9, multline = e.kind == 10;
    if (multline && columns == 1) {
        std::string rows;
        for (std::size_t r = 0; r < count; ++r) {
            const math::Expr empty = math::Row{};
            rows += (r ? ", " : "") + with_tag(p, e, r, p.arg(e.rows[r].empty() ? empty : e.rows[r][0]));
        }
        p.token("multlinerows(" + rows + ")");
        return;
    }
    std::string body;
    for (std::size_t r = 0; r < count; ++r) {
        if (r) body += "; ";
        for (std::size_t c = 0; c < columns; ++c) {
            if (c) body += ", ";
            const math::Expr empty = math::Row{};
            const math::Expr& cell = c < e.rows[r].size() ? e.rows[r][c] : empty;
            std::string arg = c + 1 == columns ? with_tag(p, e, r, p.arg(cell)) : p.arg(cell);
            if (gather || multline) {
                const char* side = !multline ? "c" : r == 0 ? "l" : r + 1 == count ? "r" : "c";
                body += std::string("alignedcell(#\"") + side + "\", " + arg + ")";
                continue;
            }
            const bool left = c % 2 == 1;
            body += std::string("alignedcell(#\"") + (left ? "l" : "r") + "\", " + arg;
            if (left) body += ", lead: #true";
            if (left && c + 1 < columns && e.kind != 4) body += ", right: #10pt";
            body += ")";
        }
    }
    p.token("mat(delim: #none, row-gap: #4pt, column-gap: #0pt, " + body + ")");
}

}  // namespace

void print_node(Printer& p, const math::Table& e) {
    switch (e.kind) {
        case 0: {  // array
            // Rows a baseline skip apart; the columns' padding is in their
            // cells, so rules stand at the cells' edges with no gap beyond
            // them: a rule above a row spans the array from its outer rules,
            // or its outer padding, as LaTeX's does.
            const std::size_t count = e.rows.size() - (ends_with_empty_row(e.rows) ? 1 : 0);
            std::size_t columns = 0;
            for (std::size_t r = 0; r < count; ++r) columns = std::max(columns, e.rows[r].size());
            const std::vector<ArrayColumn> spec = array_columns(e.column_spec.value_or(""));
            p.token(partial_rules(e, count, columns, spec) + "delim: #none, row-gap: #0em, column-gap: #0pt" +
                    augmentation(e, count, columns) + ", " + array_cells(p, e.rows, count, spec) + ")");
            return;
        }
        case 6:    // cases, dcases
        case 7: {  // rcases, drcases
            // Left-aligned columns a quad apart with a brace sized as
            // \left's on one side: amsmath's cases an array whose rows are
            // stretched by 1.2, mathtools' rcases, dcases and drcases rows on
            // struts spread by \jot (3 pt, as a tenth of the formula's size
            // at 10 pt; their rows stood 2.4 pt further apart, and their
            // brace a size taller).
            std::size_t count = 0;
            for (const auto& row : e.rows) count = std::max(count, row.size());
            std::vector<ArrayColumn> columns(count, ArrayColumn{'l', false, false, "1em"});
            if (count) columns.back().right_space = {};
            const bool spread = e.kind == 7 || in_display_style(e.rows);
            const std::string body = std::string("mat(delim: #none, row-gap: #") + (spread ? "0.3em" : "0em") +
                                     ", column-gap: #0pt, " +
                                     array_cells(p, e.rows, SIZE_MAX, columns, spread ? "" : "1.2") + ")";
            p.token(e.kind == 7 ? fenced(0, body, '}') : fenced('{', body, 0));
            return;
        }
        default: print_alignment(p, e); return;
    }
}

// The rows of \substack and subarray: cells in script style on struts
// that stand the rows a fixed baseline distance apart, as LaTeX sets them
// (the engine sets a matrix's cells a style smaller than the matrix, in a
// limit script-script, and spaces its rows by their ink).
std::string script_cells(Printer& p, const math::ExprRows& rows) {
    std::string out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r) out += "; ";
        const std::string struts =
            std::string(r > 0 ? ", above: #true" : "") + (r + 1 < rows.size() ? ", below: #true" : "");
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            out += (c ? ", substackcell(" : "substackcell(") + p.arg(rows[r][c]) + struts + ")";
    }
    return out;
}

void print_node(Printer& p, const math::Substack& e) {
    p.token("mat(delim: #none, row-gap: #0em, " + script_cells(p, e.rows) + ")");
}

void print_node(Printer& p, const math::Subarray& e) {
    p.token("mat(delim: #none, row-gap: #0em" + alignment(e.column_spec) + ", " + script_cells(p, e.rows) + ")");
}

}  // namespace dorvel::wmf::typst
