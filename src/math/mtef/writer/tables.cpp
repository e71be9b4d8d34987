// Matrices, arrays and the align and cases families: MATRIX records, piles
// and matrices inside fence templates.
#include <algorithm>

#include "writer.hpp"

namespace dorvel::math::mtef {

Outcome MtefWriter::write_matrix_record(const ExprRows& rows, std::uint8_t L, int mode, const Table* array) {
    if (rows.size() > 255) return Error("matrix has too many rows");
    std::size_t cols = 0;
    for (const auto& row : rows) cols = std::max(cols, row.size());
    if (cols > 255) return Error("matrix has too many columns");
    std::uint8_t just = mode != 0 ? 1 : 0;
    if (array) {
        // A MATRIX has one justification for all its columns (0 left, 1
        // centre, 2 right): columns aligned differently are centred, and the
        // pass tells it (literal_tex_of).
        const std::string letters = array_column_letters(array->column_spec.value_or(""));
        const bool alike = letters.find_first_not_of(letters.empty() ? ' ' : letters.front()) == std::string::npos;
        just = !alike || letters.empty() || letters.front() == 'c' ? 1 : letters.front() == 'l' ? 0 : 2;
    }
    const auto R = static_cast<std::uint8_t>(rows.size()), C = static_cast<std::uint8_t>(cols);
    put({0x05, 0x00, 0x01, just, 0x01, R, C});
    // Partition lines, solid (type 1), 2 bits each from the low bits up: an
    // array's "\hline" rows and the "|" of its column list.
    auto partitions = [&](const std::vector<std::size_t>& lines, std::size_t count) {
        std::vector<std::uint8_t> bytes((count + 4) / 4, 0);
        for (std::size_t i : lines)
            if (i <= count) bytes[i / 4] = static_cast<std::uint8_t>(bytes[i / 4] | (1u << (2 * (i % 4))));
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    partitions(array ? array->rule_rows : std::vector<std::size_t>{}, R);
    partitions(array ? array_column_rules(array->column_spec.value_or("")) : std::vector<std::size_t>{}, C);

    const std::size_t total = rows.size() * cols;
    bool prev_settled = false, prev_coloured = false, prev_empty = false;
    WriteOutcome last{false, L};
    std::size_t k = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < cols; ++c, ++k) {
            if (mode != 2 && k > 0 && !prev_empty && (prev_settled || prev_coloured)) color_reset();
            const Expr* cell = c < rows[r].size() ? &rows[r][c] : nullptr;
            if (!cell || is_empty_row(*cell)) {
                empty_line();
                prev_empty = true;
                prev_settled = false;
                prev_coloured = false;
                last = WriteOutcome{false, L};
                continue;
            }
            const bool is_last = k + 1 == total;
            Expr prefixed;
            const Expr* line = cell;
            if (array && c == 0 && r > 0 && r < array->row_spaces.size() && !array->row_spaces[r].empty()) {
                std::vector<Expr> items{RawTex{array->row_spaces[r]}};
                if (const auto* row = cell->as<Row>()) items.insert(items.end(), row->items.begin(), row->items.end());
                else items.push_back(*cell);
                prefixed = make_row(std::move(items));
                line = &prefixed;
            }
            DORVEL_TRY(o, write_line(*line, L));
            if (o.level_after == L) {
                if (mode == 2 && !is_last) color_reset();
            } else if (!(is_last && (mode == 2 || array))) {
                size_record(L);
            }
            prev_empty = false;
            prev_settled = o.colour_settled;
            prev_coloured = contains_color(*cell);
            last = o;
        }
    }
    end();
    return last;
}

Outcome MtefWriter::write_fenced_matrix(const ExprRows& rows, Selector selector, char32_t left, char32_t right,
                                        std::uint8_t L) {
    if (pending.first_is_delimited_array) {
        pending.first_is_delimited_array = false;
        color_select();
    }
    tmpl(selector, tv::fence::kBoth);
    color_reset();
    line_start();
    DORVEL_TRY(m, write_matrix_record(rows, L, 2));
    end();
    if (m.level_after != L) {
        size_record(L);
        color_select();
    }
    DORVEL_TRY_STATUS(write_fence_delimiter(left, right));
    end();
    return WriteOutcome{true, L};
}

Outcome MtefWriter::write_brace_table(const ExprRows& rows, std::uint8_t L, bool left) {
    if (pending.first_is_delimited_array) {
        pending.first_is_delimited_array = false;
        color_select();
    }
    tmpl(Selector::BraceFence, left ? tv::fence::kLeft : tv::fence::kRight);
    color_reset();
    line_start();
    // dcases and drcases (every cell in display style): a full-size record
    // before the matrix, which changes nothing MathType draws at that size,
    // tells the reader the cells' style.
    if (L == 0 && display_style_rows(rows)) size_record(0);
    DORVEL_TRY_STATUS(write_matrix_record(rows, L, 0));
    end();
    write_expanding_char(left ? '{' : '}');
    end();
    return WriteOutcome{true, L};
}

namespace {

// The amsmath alignments as MathType writes aligned lines: a PILE whose
// ruler holds one tab stop per "&" of the widest row, each row a LINE with a
// tab character (MTCode 9) where the source has "&". The reader tells the
// environments apart by the pile's justification and the stop types:
//
// | environments                  | PILE justification | stops                           |
// |-------------------------------|--------------------|---------------------------------|
// | align, align*, aligned, split | relational (4)     | relational (3), left (0), ...   |
// | alignat, alignat*, alignedat  | left (1)           | relational (3), left (0), ...   |
// | gather, gather*, gathered     | centre (2)         | none                            |
// | multline, multline*           | left (1)           | centre (1), right (2)           |
//
// A row's "\tag" follows one more tab, to a last right stop (2) that the
// ruler has when any row is tagged; a tagged row has all its cells (empty
// ones added) so that the tag's tab is always the last stop's.
// A multline's middle rows begin with one tab (centred), its last row with
// two (flush right).
constexpr std::uint8_t kTabStopLeft = 0, kTabStopCentre = 1, kTabStopRight = 2, kTabStopRelational = 3;
constexpr std::uint8_t kJustifyLeft = 1, kJustifyCentre = 2, kJustifyRelational = 4;

bool any_tag(const Table& t) {
    return std::any_of(t.row_labels.begin(), t.row_labels.end(), [](const RowLabel& l) { return l.tag.has_value(); });
}

}  // namespace

void MtefWriter::write_tab() { write_char_record(0x81, 0x0009, false, 0); }

Outcome MtefWriter::write_alignment_row(const std::vector<Expr>& cells, std::size_t lead_tabs, const Expr* tag,
                                        std::uint8_t L) {
    line_start();
    WriteOutcome last{false, L};
    for (std::size_t i = 0; i < lead_tabs; ++i) write_tab();
    auto separate = [&] {
        size_unless(last, L);
        color_reset();
        write_tab();
        last = WriteOutcome{false, L};
    };
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (c > 0) separate();
        if (is_empty_row(cells[c])) continue;
        DORVEL_TRY(o, write_line_content(cells[c], L));
        last = o;
    }
    if (tag) {
        separate();
        DORVEL_TRY(o, write_line_content(*tag, L));
        last = o;
    }
    end();
    return last;
}

Outcome MtefWriter::write_alignment(const Table& t, std::uint8_t L) {
    if (t.rows.size() > 255) return Error("alignment has too many rows");
    std::size_t cols = 0;
    for (const auto& row : t.rows) cols = std::max(cols, row.size());
    if (cols > 255) return Error("alignment has too many columns");
    const bool tagged = any_tag(t);
    const bool gather = t.kind == 8 || t.kind == 9, multline = t.kind == 10;
    std::vector<std::uint8_t> stops;
    if (multline) stops = {kTabStopCentre, kTabStopRight};
    else if (!gather)
        for (std::size_t i = 1; i < cols; ++i) stops.push_back(i % 2 == 1 ? kTabStopRelational : kTabStopLeft);
    if (tagged) stops.push_back(kTabStopRight);
    const std::uint8_t justify = gather                      ? kJustifyCentre
                                 : (multline || t.kind == 4) ? kJustifyLeft
                                                             : kJustifyRelational;
    put({0x04, 0x02, justify, 0x01, static_cast<std::uint8_t>(stops.size())});
    for (std::uint8_t type : stops) put({type, 0x00, 0x00});
    WriteOutcome last{false, L};
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        if (r > 0) {
            size_unless(last, L);
            color_reset();
        }
        const Expr* tag = r < t.row_labels.size() && t.row_labels[r].tag ? &**t.row_labels[r].tag : nullptr;
        std::vector<Expr> cells = t.rows[r];
        if (tag && !multline) cells.resize(std::max<std::size_t>(cols, 1), Expr(Row{}));
        std::size_t lead = 0;
        if (multline && r > 0) lead = r + 1 == t.rows.size() ? 2 : 1;
        DORVEL_TRY(o, write_alignment_row(cells, lead, tag, L));
        last = o;
    }
    end();
    return last;
}

Outcome MtefWriter::write_single_cell_table(const Expr& cell, std::uint8_t L) {
    if (!starts_with_special_construct(cell)) color_select();
    return write_sequence(cell, L);
}

Outcome MtefWriter::write_matrix_node(const Matrix& m, std::uint8_t L) {
    switch (m.kind) {
        case MatrixKind::Plain: return write_matrix_record(m.rows, L, 1);
        case MatrixKind::Small: size_record(L); return write_matrix_record(m.rows, L, 1);
        case MatrixKind::Paren: return write_fenced_matrix(m.rows, Selector::ParenFence, '(', ')', L);
        case MatrixKind::Bracket: return write_fenced_matrix(m.rows, Selector::BracketFence, '[', ']', L);
        case MatrixKind::Brace: return write_fenced_matrix(m.rows, Selector::BraceFence, '{', '}', L);
        case MatrixKind::Bar: return write_fenced_matrix(m.rows, Selector::BarFence, '|', '|', L);
        default: return write_fenced_matrix(m.rows, Selector::DoubleBarFence, 0x2016, 0x2016, L);
    }
}

Outcome MtefWriter::write_table_node(const Table& t, std::uint8_t L) {
    switch (t.kind) {
        case 0: return write_matrix_record(t.rows, L, 1, &t);
        case 6: return write_brace_table(t.rows, L, true);
        case 7: return write_brace_table(t.rows, L, false);
        case 1:
            if (t.rows.size() == 1 && t.rows[0].size() == 1 && !any_tag(t))
                return write_single_cell_table(t.rows[0][0], L);
            return write_alignment(t, L);
        default: return write_alignment(t, L);
    }
}

}  // namespace dorvel::math::mtef
