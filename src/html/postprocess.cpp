/*
 * Turns the HTML of one conversion into the finished page. postprocess_html parses the text, picks
 * or builds a single html element and passes that tree by reference through the author block, the
 * table margins and the chapter labels, then writes it out behind a doctype line. For the margins,
 * a walk over the tree reads each table's attributes, converts the lengths to points and appends
 * custom properties to the table's style attribute. A bad margin costs one warning and leaves that
 * table as it was, while empty input or a parse error ends the conversion.
 */
#include "dorvel/html/postprocess.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "dorvel/core/regex.hpp"
#include "dorvel/html/author_block.hpp"
#include "dorvel/html/chapter_labels.hpp"
#include "dorvel/core/chapter_labels.hpp"
#include "dorvel/core/build_metadata.hpp"
#include "dorvel/core/unicode_text.hpp"

namespace dorvel::html {

namespace {

using core::MetadataValue;

// The order in which the sides are read, and so the order of the written properties and which of
// several bad values is warned of.
constexpr const char* kSides[] = {"top", "right", "bottom", "left"};

// Takes the first top-level html element and drops everything beside it. Without one, the
// top-level nodes are wrapped in a new body and html, after white-space-only text among them is
// removed.
HtmlNode choose_root(std::vector<HtmlNode> top) {
    for (auto& node : top)
        if (node.is_element("html")) return std::move(node);
    std::erase_if(top, [](const HtmlNode& node) { return node.is_text() && core::trim_unicode(node.text()).empty(); });
    std::vector<HtmlNode> body;
    body.push_back(HtmlNode::make_element("body", {}, std::move(top)));
    return HtmlNode::make_element("html", {}, std::move(body));
}

// Points with four decimals, then without trailing zeros and point:
// 2.834645669291339 -> "2.8346", 72 -> "72", 4.251968503937007 -> "4.252".
std::string format_points(double points) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", points);
    // The point stops the zero loop, so a whole number keeps its own zeros: 100 goes from
    // "100.0000" to "100." to "100".
    std::string s(buf);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// Reads the margins of one table; nullopt (after one warning) when a value
// is invalid, so the table stays as it was.
std::optional<std::vector<std::pair<const char*, double>>> read_margins(const HtmlNode& table,
                                                                        const core::WarningSink& sink) {
    auto warn = [&](const Error& error) {
        const std::string* id = table.attribute("id");
        sink("[WARN] Ignoring invalid cell margin on " + (id ? *id : std::string("unnamed table")) + ": " +
             error.display());
    };
    std::optional<double> table_wide;
    // The table-wide value is checked first, so an invalid one rejects the table even when all
    // four sides have values of their own.
    if (const std::string* value = spelled_attribute(table, "cell_margin")) {
        auto points = parse_css_dimension(*value);
        if (!points) {
            warn(points.error());
            return std::nullopt;
        }
        table_wide = *points;
    }
    std::vector<std::pair<const char*, double>> margins;
    for (const char* side : kSides) {
        std::optional<double> own;
        if (const std::string* value = spelled_attribute(table, std::string("cell_margin_") + side)) {
            auto points = parse_css_dimension(*value);
            if (!points) {
                warn(points.error());
                return std::nullopt;
            }
            own = *points;
        }
        // A side's own value wins: cell_margin 4pt with cell_margin_left 10pt gives 4, 4, 4 and
        // 10. A side with neither is left out and keeps the style sheet's value.
        if (own) margins.emplace_back(side, *own);
        else if (table_wide) margins.emplace_back(side, *table_wide);
    }
    return margins;
}

// Needs a non-empty list, which the caller checks. Existing declarations stay in front: "color:
// red;" with a top margin of 5 becomes "color: red; --vqd-table-cell-margin-top: 5pt;".
void apply_margins(HtmlNode& table, const std::vector<std::pair<const char*, double>>& margins) {
    std::string* style = table.attribute("style");
    std::string base(core::trim_unicode(style ? *style : std::string()));
    while (!base.empty() && base.back() == ';') base.pop_back();
    std::string joined = base;
    for (const auto& [side, points] : margins) {
        if (!joined.empty()) joined += "; ";
        joined += "--vqd-table-cell-margin-";
        joined += side;
        joined += ": " + format_points(points) + "pt";
    }
    joined += ';';
    if (style) *style = std::move(joined);
    else table.attributes().emplace_back("style", std::move(joined));
}

}  // namespace

const std::string* spelled_attribute(const HtmlNode& element, std::string_view name) {
    std::string dashed(name);
    for (char& c : dashed)
        if (c == '_') c = '-';
    std::string forms[] = {"data-" + std::string(name), "data-" + dashed, std::string(name), dashed};
    for (const auto& form : forms)
        if (const std::string* value = element.attribute(form)) return value;
    return nullptr;
}

Result<double> parse_css_dimension(std::string_view text) {
    static const core::Regex kDimension = core::Regex::must_compile(R"(^\s*(\d+(?:\.\d+)?)\s*(cm|mm|in|pt)?\s*$)",
                                                                    "table cell margin length", {.caseless = true});
    // The pattern has no sign and wants a digit before the point, so "-1" and ".5" are refused
    // while "2.5 CM" passes.
    auto m = kDimension.match_full(text);
    if (!m) return Error("expected a non-negative value with cm, mm, in, or pt");
    // Digits of other scripts match \d but do not convert.
    std::string number(*m->group(1));
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size() || errno == ERANGE || !std::isfinite(value))
        return Error("invalid float literal");
    // No unit means points. An inch is 72 points or 2.54 cm, so "1in" gives 72 and "10 mm" about
    // 28.35.
    std::string unit = m->group(2) ? core::to_lower_unicode(*m->group(2)) : "pt";
    double factor = 1.0;
    if (unit == "cm") factor = 72.0 / 2.54;
    else if (unit == "mm") factor = 72.0 / 25.4;
    else if (unit == "in") factor = 72.0;
    return value * factor;
}

void apply_table_cell_margin_vars(HtmlNode& root, const core::WarningSink& warn) {
    if (!root.is_element()) return;
    if (root.name() == "table") {
        // An invalid value gives nullopt and a table without margin attributes gives an empty
        // list; both leave the style attribute alone.
        if (auto margins = read_margins(root, warn); margins && !margins->empty()) apply_margins(root, *margins);
    }
    if (std::as_const(root).children().empty()) return;
    // The walk goes on inside tables, so a nested table is handled by its own attributes.
    for (auto& child : root.children()) apply_table_cell_margin_vars(child, warn);
}

Result<std::string> postprocess_html(std::string_view html, const MetadataValue& metadata, bool skip_authors,
                                     const core::WarningSink& warn) {
    std::string text = core::line_feeds_only(html);
    if (text.empty()) return Error("Cannot post-process an empty HTML document");
    DORVEL_TRY(top, parse_html(text, HtmlParseOptions{.for_postprocessing = true}));
    HtmlNode root = choose_root(std::move(top));
    // Previews lose only the author block; the margins and the chapter labels are still done for
    // them.
    if (!skip_authors) insert_html_author_block(root, metadata);
    apply_table_cell_margin_vars(root, warn);
    // The body only: the head's title is text that a span would show as
    // markup.
    if (HtmlNode* body = find_body(root)) keep_chapter_labels_whole(*body, core::chapter_label_words(metadata));
    std::string out = "<!DOCTYPE html>\n";
    serialize_html(root, false, out);
    out += '\n';
    return out;
}

}  // namespace dorvel::html
