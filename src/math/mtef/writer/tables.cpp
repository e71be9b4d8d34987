// Matrices, arrays and the align and cases families: MATRIX records, piles
// and matrices inside fence templates.
#include "../utf8.hpp"
#include "writer.hpp"

namespace dorvel::math::mtef {

Outcome MtefWriter::write_matrix_record(const ExprRows& rows, std::uint8_t L, int mode, const Table* array) {
    if (rows.size() > 255) return Error("matrix has too many rows");
    std::size_t cols = 0;
    for (const auto& row : rows) cols = std::max(cols, row.size());
    if (cols > 255) return Error("matrix has too many columns");
    std::uint8_t just = mode != 0 ? 1 : 0;
    if (array) just = array->column_spec && utf8::trim(*array->column_spec) == "r" ? 2 : 1;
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

Outcome MtefWriter::write_fenced_matrix(const ExprRows& rows, std::uint8_t selector, char32_t left, char32_t right,
                                        std::uint8_t L) {
    if (first_is_delimited_array) {
        first_is_delimited_array = false;
        color_select();
    }
    tmpl(selector, 3);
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
    if (first_is_delimited_array) {
        first_is_delimited_array = false;
        color_select();
    }
    tmpl(2, left ? 1 : 2);
    color_reset();
    line_start();
    DORVEL_TRY_STATUS(write_matrix_record(rows, L, 0));
    end();
    write_expanding_char(left ? '{' : '}');
    end();
    return WriteOutcome{true, L};
}

Outcome MtefWriter::write_padded_matrix(const ExprRows& rows, std::uint8_t L) {
    line_start();
    std::size_t cols = 0;
    for (const auto& row : rows) cols = std::max(cols, row.size());
    bool pad = false;
    for (const auto& row : rows) pad = pad || (cols > 0 && row.size() == cols - 1);
    if (!pad) return write_matrix_record(rows, L, 0);
    ExprRows padded = rows;
    for (auto& row : padded)
        if (row.size() == cols - 1) row.insert(row.begin(), Expr(Row{}));
    return write_matrix_record(padded, L, 0);
}

Outcome MtefWriter::write_tagged_pile(const Table& t, std::uint8_t L) {
    put({0x04, 0x00, 0x01, 0x01});
    WriteOutcome last{false, L};
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        if (i > 0) {
            size_unless(last, L);
            color_reset();
        }
        std::vector<Expr> items;
        auto add = [&](const Expr& e) {
            if (const auto* row = e.as<Row>()) items.insert(items.end(), row->items.begin(), row->items.end());
            else items.push_back(e);
        };
        for (const auto& cell : t.rows[i]) add(cell);
        if (i < t.row_labels.size() && t.row_labels[i].tag) {
            items.push_back(RawTex{"\\tag"});
            add(**t.row_labels[i].tag);
        }
        Expr line = items.size() == 1 ? std::move(items.front()) : make_row(std::move(items));
        DORVEL_TRY(o, write_line(line, L));
        last = o;
    }
    return last;
}

Outcome MtefWriter::write_single_cell_table(const Expr& cell, std::uint8_t L) {
    if (!starts_with_special_construct(cell)) color_select();
    return write_sequence(cell, L);
}

Outcome MtefWriter::write_matrix_node(const Matrix& m, std::uint8_t L) {
    switch (m.kind) {
        case 0: return write_matrix_record(m.rows, L, 1);
        case 1: size_record(L); return write_matrix_record(m.rows, L, 1);
        case 2: return write_fenced_matrix(m.rows, 1, '(', ')', L);
        case 3: return write_fenced_matrix(m.rows, 3, '[', ']', L);
        case 4: return write_fenced_matrix(m.rows, 2, '{', '}', L);
        case 5: return write_fenced_matrix(m.rows, 4, '|', '|', L);
        default: return write_fenced_matrix(m.rows, 5, 0x2016, 0x2016, L);
    }
}

Outcome MtefWriter::write_table_node(const Table& t, std::uint8_t L) {
    auto aligned_family = [&]() -> Outcome {
        bool labelled = false;
        if (t.row_labels.size() >= 2)
            for (const auto& label : t.row_labels)
                labelled = labelled || label.tag || label.has_label || label.no_number;
        // The LINE or PILE these open is closed by the stream's END when the
        // table opened the equation body, and here everywhere else.
        auto o = labelled ? write_tagged_pile(t, L) : write_padded_matrix(t.rows, L);
        if (o.ok() && &t != body_table) end();
        return o;
    };
    switch (t.kind) {
        case 0: return write_matrix_record(t.rows, L, 1, &t);
        case 1:
            if (t.rows.size() == 1 && t.rows[0].size() == 1) return write_single_cell_table(t.rows[0][0], L);
            return aligned_family();
        case 2: return write_tex_environment({"split", "&", "\\end", true}, t, L);
        case 3: return write_tex_environment({"aligned", "&", "\\end", true}, t, L);
        case 6: return write_brace_table(t.rows, L, true);
        case 7: return write_brace_table(t.rows, L, false);
        case 8: return write_tex_environment({"gather", "", "\\end", true}, t, L);
        case 9: return write_tex_environment({"gathered", "", "\\end", false}, t, L);
        default: return aligned_family();
    }
}

}  // namespace dorvel::math::mtef
