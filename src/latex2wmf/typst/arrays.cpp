// Delimiters, matrices, aligned tables and stacks.
#include <cstdint>

#include "typst/printer.hpp"

namespace dorvel::wmf::typst {
namespace {

bool no_delimiter(char32_t c) { return c == 0 || c == '.'; }

// Rows of cells as the arguments of mat or cases: cells separated by
// commas, rows by semicolons; the first `count` rows, and with `strut`
// appended to each row's first cell when it is given.
std::string cells(Printer& p, const math::ExprRows& rows, std::string_view cell_separator,
                  std::string_view row_separator, std::size_t count = SIZE_MAX, std::string_view strut = {}) {
    std::string out;
    for (std::size_t r = 0; r < rows.size() && r < count; ++r) {
        if (r) out += row_separator;
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (c) out += cell_separator;
            out += p.arg(rows[r][c]);
            if (c == 0 && !strut.empty()) out += " " + std::string(strut);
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
std::string augmentation(const math::Table& e, std::size_t printed_rows) {
    const std::string horizontal = line_list(e.rule_rows, printed_rows);
    const std::string vertical = line_list(math::array_column_rules(e.column_spec.value_or("")), SIZE_MAX);
    if (horizontal.empty() && vertical.empty()) return "";
    std::string out = ", augment: #(";
    if (!horizontal.empty()) out += "hline: (" + horizontal + ",)";
    if (!vertical.empty()) out += std::string(horizontal.empty() ? "" : ", ") + "vline: (" + vertical + ",)";
    return out + ")";
}

}  // namespace

void print_node(Printer& p, const math::SizedDelimiter& e) {
    if (no_delimiter(e.code_point)) return;
    p.token("bigdelim(" + character_token(e.code_point) + ")");
}

void print_node(Printer& p, const math::Fenced& e) {
    std::string inner;
    if (!no_delimiter(e.left)) inner += character_token(e.left) + " ";
    inner += p.arg(*e.body);
    if (!no_delimiter(e.right)) inner += " " + character_token(e.right);
    p.token("lr(" + inner + ")");
}

void print_node(Printer& p, const math::OneSidedFence& e) {
    if (no_delimiter(e.delimiter)) {
        p.node(*e.body);
        return;
    }
    const std::string d = character_token(e.delimiter);
    p.token("lr(" + (e.side == 0 ? d + " " + p.arg(*e.body) : p.arg(*e.body) + " " + d) + ")");
}

void print_node(Printer& p, const math::Matrix& e) {
    // matrix, smallmatrix, pmatrix, bmatrix, Bmatrix, vmatrix, Vmatrix (the
    // engine takes one character as a delimiter: the double bar is ‖)
    static constexpr const char* kDelims[] = {"#none", "#none", "#\"(\"", "#\"[\"", "#\"{\"", "#\"|\"", "#\"‖\""};
    const std::string mat = std::string("mat(delim: ") + kDelims[e.kind < 7 ? e.kind : 0] + ", " +
                            cells(p, e.rows, ", ", "; ") + ")";
    p.token(e.kind == 1 ? "script(" + mat + ")" : mat);
}

void print_node(Printer& p, const math::Table& e) {
    switch (e.kind) {
        case 0: {  // array
            // Rows a baseline skip apart and columns twice \arraycolsep
            // (5 pt) apart, as LaTeX sets an array.
            const std::size_t count = e.rows.size() - (ends_with_empty_row(e.rows) ? 1 : 0);
            p.token("mat(delim: #none, row-gap: #0em, column-gap: #10pt" + alignment(e.column_spec.value_or("")) +
                    augmentation(e, count) + ", " + cells(p, e.rows, ", ", "; ", count, "arraystrut") + ")");
            return;
        }
        case 6:  // cases, dcases
        case 7:  // rcases, drcases
            p.token(std::string("cases(") + (e.kind == 7 ? "reverse: #true, " : "") +
                    cells(p, e.rows, " & ", ", ") + ")");
            return;
        default:  // align, split, aligned, alignat, gather, gathered
            p.token(cells(p, e.rows, " & ", " \\ "));
            return;
    }
}

void print_node(Printer& p, const math::Substack& e) {
    p.token("mat(delim: #none, row-gap: #0.1em, " + cells(p, e.rows, ", ", "; ") + ")");
}

void print_node(Printer& p, const math::Subarray& e) {
    p.token("mat(delim: #none, row-gap: #0.1em" + alignment(e.column_spec) + ", " + cells(p, e.rows, ", ", "; ") +
            ")");
}

}  // namespace dorvel::wmf::typst
