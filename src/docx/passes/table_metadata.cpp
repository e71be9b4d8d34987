// Per-table settings: a hidden "VQD_TABLE_METADATA:" paragraph that the
// marker filter put before a table carries the settings of its caption (width,
// alignment, row height, inner cell margins, revised rows and columns). They
// are applied to the table that follows, and the markers are removed.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "dorvel/core/json.hpp"
#include "dorvel/core/number_text.hpp"
#include "dorvel/core/regex.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/docx/formatting.hpp"
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {
namespace {

constexpr std::string_view kTableMarker = "VQD_TABLE_METADATA:";
constexpr std::string_view kRevisionColor = "FF0000";

struct MarkedTable {
    std::size_t table;
    std::optional<std::size_t> caption;
    core::MetadataValue record;
};

// All rows or columns ("*"), or one-based indices.
struct RevisionSelection {
    bool all = false;
    std::vector<std::uint64_t> indices;
};

std::string normalize_setting_name(std::string_view name) {
    std::string normalized = core::to_lower_unicode(core::trim_unicode(name));
    std::replace(normalized.begin(), normalized.end(), '-', '_');
    return normalized;
}

void color_run(XmlNode& run) {
    XmlNode& properties = ensure_child_ordered(run, "w:rPr");
    set_attr(ensure_child_ordered(properties, "w:color"), "w:val", kRevisionColor);
}

void color_direct_runs(XmlNode& paragraph) {
    for (auto& run : paragraph.children) {
        if (run.is_element("w:r")) color_run(run);
    }
}

Result<RevisionSelection> read_revision_selection(std::string_view value) {
    const std::string_view trimmed = core::trim_unicode(value);
    if (trimmed == "*") return RevisionSelection{true, {}};
    static const core::Regex kSeparators = core::Regex::must_compile(R"([,，;；\s]+)", "revision index separators");
    RevisionSelection selection;
    std::size_t start = 0;
    auto take = [&](std::string_view piece) -> Status {
        if (piece.empty()) return {};
        DORVEL_TRY(index, core::parse_decimal_u64(piece));
        if (index == 0) return Error("Revision indices are one-based and must be positive");
        selection.indices.push_back(index);
        return {};
    };
    for (const auto& separator : kSeparators.find_all(trimmed)) {
        DORVEL_TRY_STATUS(take(trimmed.substr(start, separator.start() - start)));
        start = separator.end();
    }
    DORVEL_TRY_STATUS(take(trimmed.substr(start)));
    return selection;
}

// "w:gridSpan" of a cell: 1 unless it holds an unsigned decimal (0 stays 0).
std::uint64_t cell_span(const XmlNode& cell) {
    const XmlNode* properties = cell.first_child("w:tcPr");
    const XmlNode* span = properties != nullptr ? properties->first_child("w:gridSpan") : nullptr;
    const std::string* value = span != nullptr ? span->attr("w:val") : nullptr;
    if (value == nullptr) return 1;
    auto parsed = core::parse_decimal_u64(*value);
    return parsed.ok() ? *parsed : 1;
}

void color_selected_cells(XmlNode& table, const RevisionSelection& selection, bool by_rows) {
    auto listed = [&](std::uint64_t first, std::uint64_t span) {
        return std::any_of(selection.indices.begin(), selection.indices.end(),
                           [&](std::uint64_t k) { return first <= k && k - first < span; });
    };
    std::uint64_t row_number = 0;
    for (auto& row : table.children) {
        if (!row.is_element("w:tr")) continue;
        ++row_number;
        std::uint64_t column = 1;
        for (auto& cell : row.children) {
            if (!cell.is_element("w:tc")) continue;
            const std::uint64_t span = cell_span(cell);
            const bool selected = selection.all || (by_rows ? listed(row_number, 1) : listed(column, span));
            if (selected) {
                for (auto& paragraph : cell.children) {
                    if (paragraph.is_element("w:p")) color_direct_runs(paragraph);
                }
            }
            column += span;
        }
    }
}

Result<std::int64_t> twips_toward_zero(std::string_view value) {
    DORVEL_TRY(emu, parse_word_length(value));
    return emu / kEmuPerTwip;
}

// Applies one setting; `whole_table` is set by a revision selection of "*".
Status apply_table_setting(XmlNode& table, std::string_view name, std::string_view value, bool& whole_table) {
    XmlNode& properties = ensure_child_ordered(table, "w:tblPr");
    if (name == "autofit") {
        XmlNode& width = ensure_child_ordered(properties, "w:tblW");
        const std::string mode = core::to_lower_unicode(value);
        if (mode == "window") {
            set_attr(width, "w:type", "pct");
            set_attr(width, "w:w", "5000");
        } else if (mode == "content") {
            set_attr(width, "w:type", "auto");
            set_attr(width, "w:w", "0");
        }
    } else if (name == "alignment") {
        const std::string side = core::to_lower_unicode(value);
        set_attr(ensure_child_ordered(properties, "w:jc"), "w:val",
                 side == "left" || side == "right" ? side : std::string("center"));
    } else if (name == "row_height") {
        DORVEL_TRY(emu, parse_word_length(value));
        // Word's row height is an unsigned measure: a negative length is
        // refused rather than written into a file Word would reject.
        if (emu < 0) return Error("Row height must be greater than or equal to 0");
        const std::int64_t twips = twips_from_emu(emu);
        for (auto& row : table.children) {
            if (!row.is_element("w:tr")) continue;
            XmlNode& row_properties = ensure_child_ordered(row, "w:trPr");
            set_attr_i64(ensure_child_ordered(row_properties, "w:trHeight"), "w:val", twips);
        }
    } else if (name == "cell_margin") {
        DORVEL_TRY(twips, twips_toward_zero(value));
        const std::array<CellMargin, 4> sides = {
            {{"top", twips}, {"bottom", twips}, {"left", twips}, {"right", twips}}};
        set_table_cell_margins(table, sides);
    } else if (name == "cell_margin_top" || name == "cell_margin_left" || name == "cell_margin_bottom" ||
               name == "cell_margin_right") {
        DORVEL_TRY(twips, twips_toward_zero(value));
        const std::array<CellMargin, 1> side = {{{name.substr(std::string_view("cell_margin_").size()), twips}}};
        set_table_cell_margins(table, side);
    } else if (name == "revision_rows" || name == "revision_columns") {
        DORVEL_TRY(selection, read_revision_selection(value));
        if (selection.all) whole_table = true;
        color_selected_cells(table, selection, name == "revision_rows");
    }
    return {};
}

bool is_table_caption_style(std::string_view style) {
    return style.find("Caption") != std::string_view::npos || style.find("Table") != std::string_view::npos ||
           style.find("题注") != std::string_view::npos;
}

}  // namespace

void apply_table_metadata(std::vector<XmlNode>& document, const core::WarningSink& warn) {
    XmlNode* body = find_body(document);
    if (body == nullptr) return;
    auto& children = body->children;

    std::optional<core::MetadataValue> pending;
    std::optional<std::size_t> caption;
    std::vector<bool> marker(children.size(), false);
    bool any_marker = false;
    std::vector<MarkedTable> tables;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const XmlNode& child = children[i];
        if (child.is_element("w:p")) {
            if (text_starts_with(child, kTableMarker)) {
                std::string text;
                collect_text(child, text);
                marker[i] = any_marker = true;
                auto record = core::read_json(std::string_view(text).substr(kTableMarker.size()));
                if (record.ok()) {
                    pending = std::move(record).value();
                    caption.reset();
                }
                continue;
            }
            if (pending) {
                const auto style = paragraph_style_id(child.children);
                if (style && is_table_caption_style(*style)) caption = i;
            }
        } else if (child.is_element("w:tbl") && pending) {
            tables.push_back(MarkedTable{i, caption, std::move(*pending)});
            pending.reset();
            caption.reset();
        }
    }

    for (auto& marked : tables) {
        const core::MetadataValue* attributes = marked.record.get("attributes");
        if (attributes == nullptr || !attributes->is_object()) continue;
        XmlNode& table = children[marked.table];
        bool whole_table = false;
        for (const auto& [raw_name, raw_value] : *attributes->as_object()) {
            const std::string name = normalize_setting_name(raw_name);
            const std::string value = raw_value.is_string() ? *raw_value.as_string() : raw_value.to_json();
            Status applied = apply_table_setting(table, name, value, whole_table);
            if (!applied.ok()) {
                warn("[DOCX] Failed to apply table setting " + name + "=" + value + ": " + applied.error().message());
            }
        }
        if (whole_table && marked.caption) color_direct_runs(children[*marked.caption]);
    }

    if (!any_marker) return;
    std::size_t index = 0;
    std::erase_if(children, [&](const XmlNode&) { return marker[index++]; });
}

}  // namespace dorvel::docx
