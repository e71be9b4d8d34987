#include "dorvel/reply/margin_lines.hpp"

#include "dorvel/core/number_text.hpp"
#include "dorvel/core/unicode_text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace dorvel::reply {

namespace {

// Two items whose centres lie this close belong to one row.
constexpr double kRowBand = 1.0;
// A margin number pairs with a row within this distance of its centre, or
// within three quarters of its own height when that is larger.
constexpr double kMinimumNumberTolerance = 3.0;
constexpr double kNumberToleranceFactor = 0.75;
// Margin numbers stand left of every text of their page by more than this.
constexpr double kMarginGap = 2.0;

double centre(const PositionedText& item) { return (item.y0 + item.y1) * 0.5; }

// Unicode scalar values: every byte that does not continue a sequence.
std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

std::optional<double> number_of(const core::MetadataValue* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->as_f64();
}

// The item an object stands for, when it has a text and a box.
std::optional<PositionedText> layout_item(const core::MetadataObject& object) {
    const core::MetadataValue* text = object.find("text");
    const core::MetadataValue* bbox = object.find("bbox");
    if (text == nullptr || !text->is_string() || bbox == nullptr) return std::nullopt;
    PositionedText item;
    if (const auto* corners = bbox->as_array()) {
        if (corners->size() != 4) return std::nullopt;
        double values[4];
        for (std::size_t i = 0; i < 4; ++i) {
            auto n = number_of(&(*corners)[i]);
            if (!n) return std::nullopt;
            values[i] = *n;
        }
        item = {{}, values[0], values[1], values[2], values[3]};
    } else if (bbox->is_object()) {
        auto x = number_of(bbox->get("x")), y = number_of(bbox->get("y"));
        auto w = number_of(bbox->get("w")), h = number_of(bbox->get("h"));
        if (!x || !y || !w || !h) return std::nullopt;
        item = {{}, *x, *y, *x + *w, *y + *h};
    } else {
        return std::nullopt;
    }
    item.text = collapse_whitespace(*text->as_string());
    return item;
}

void walk_layout(const core::MetadataValue& value, std::vector<PositionedText>& out) {
    if (const auto* object = value.as_object()) {
        if (auto item = layout_item(*object)) {
            if (!item->text.empty()) out.push_back(std::move(*item));
            return;
        }
        for (const auto& [key, member] : *object) {
            if (member.is_object() || member.is_array()) walk_layout(member, out);
        }
    } else if (const auto* array = value.as_array()) {
        for (const auto& element : *array) walk_layout(element, out);
    }
}

// The index of the item with the most characters; among equals the last.
template <class Items, class Get>
std::size_t longest(const Items& items, Get get) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < items.size(); ++i) {
        if (character_count(get(items[i]).text) >= character_count(get(items[best]).text)) best = i;
    }
    return best;
}

// The items of a row as one: their texts in ascending x0 (items with equal
// x0 in row order) joined by single spaces, from the leftmost to the
// rightmost edge, at the height of the row's first item (the one the row
// was grouped by, so that a tall formula does not move the row).
PositionedText merge_row(std::vector<const PositionedText*> row) {
    const PositionedText& first = *row.front();
    std::stable_sort(row.begin(), row.end(),
                     [](const PositionedText* a, const PositionedText* b) { return a->x0 < b->x0; });
    PositionedText merged = *row.front();
    merged.y0 = first.y0;
    merged.y1 = first.y1;
    for (std::size_t i = 1; i < row.size(); ++i) {
        merged.text += ' ';
        merged.text += row[i]->text;
        merged.x0 = std::fmin(merged.x0, row[i]->x0);
        merged.x1 = std::fmax(merged.x1, row[i]->x1);
    }
    return merged;
}

}  // namespace

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    for (std::string_view piece : core::split_unicode_space(text)) {
        if (!out.empty()) out += ' ';
        out.append(piece);
    }
    return out;
}

std::vector<PositionedText> parse_pdf_layout(const core::MetadataValue& value) {
    std::vector<PositionedText> items;
    walk_layout(value, items);
    return items;
}

std::vector<NumberedLine> match_pdf_line_numbers(const core::MetadataValue& extraction) {
    std::vector<NumberedLine> lines;
    const core::MetadataValue* pages = extraction.get("pages");
    if (pages == nullptr || !pages->is_array()) return lines;
    std::uint64_t last = 0;
    for (const auto& page : *pages->as_array()) {
        const core::MetadataValue* layout = page.get("layout");
        if (layout == nullptr) continue;
        std::vector<std::pair<PositionedText, std::uint64_t>> numbers;
        std::vector<PositionedText> texts;
        for (auto& item : parse_pdf_layout(*layout)) {
            if (auto value = core::parse_decimal_u64(item.text); value.ok()) {
                numbers.emplace_back(std::move(item), *value);
            } else {
                texts.push_back(std::move(item));
            }
        }
        double threshold = std::numeric_limits<double>::infinity();
        for (const auto& text : texts) {
            if (!std::isnan(text.x0) && text.x0 < threshold) threshold = text.x0;
        }
        threshold -= kMarginGap;

        std::vector<std::vector<const PositionedText*>> rows;
        for (const auto& text : texts) {
            auto row = rows.begin();
            for (; row != rows.end(); ++row) {
                if (std::abs(centre(*row->front()) - centre(text)) <= kRowBand) break;
            }
            if (row == rows.end()) rows.push_back({&text});
            else row->push_back(&text);
        }
        // A row is one printed line: a line broken around an equation
        // object or a table's cells comes as several items, and every one
        // of them belongs to the text of that line, read left to right.
        std::vector<PositionedText> merged;
        merged.reserve(rows.size());
        for (auto& row : rows) merged.push_back(merge_row(row));
        std::vector<const PositionedText*> candidates;
        candidates.reserve(merged.size());
        for (const auto& row : merged) candidates.push_back(&row);

        for (const auto& [number, value] : numbers) {
            if (value <= last || !(number.x0 < threshold)) continue;
            const double height = number.y1 - number.y0;
            const double tolerance = kNumberToleranceFactor * height > kMinimumNumberTolerance
                                         ? kNumberToleranceFactor * height
                                         : kMinimumNumberTolerance;
            std::vector<const PositionedText*> near;
            for (const auto* candidate : candidates) {
                if (std::abs(centre(*candidate) - centre(number)) <= tolerance) near.push_back(candidate);
            }
            if (near.empty()) continue;
            const auto* chosen = near[longest(
                near, [](const auto* p) -> const auto& { return *p; })];
            lines.push_back({value, chosen->text});
            last = value;
        }
    }
    return lines;
}

}  // namespace dorvel::reply
