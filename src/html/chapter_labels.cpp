// Chapter-numbered labels on the page ("图 3-1", "表 2-1 实验设置", the
// reference "图 <a>3-2 (a)</a>") stay on one line: a browser breaks a line
// after an ordinary hyphen, and Chromium printed "图 3-" at the end of a line
// of the Chinese sample and "1" at the start of the next. Each label with
// its number goes into a span with white-space: nowrap. The text stays as
// the author's engine wrote it, so copying from the page gives the plain
// hyphen and whatever reads the page's text back finds what it found before;
// a U+2011 non-breaking hyphen would change both, and the page's fonts need
// not have its glyph.
#include "dorvel/html/chapter_labels.hpp"

#include <array>
#include <algorithm>

#include "dorvel/core/chapter_labels.hpp"

namespace dorvel::html {
namespace {

HtmlNode nowrap(std::vector<HtmlNode> children) {
    return HtmlNode::make_element("span", {{"style", "white-space: nowrap"}}, std::move(children));
}

// Elements whose text is no prose: code, formulas (their LaTeX holds
// "\tag{2-1}"), scripts.
bool is_verbatim(const HtmlNode& element) {
    static constexpr std::array<std::string_view, 7> kNames = {"script",   "style", "code", "pre",
                                                               "textarea", "svg",   "math"};
    if (std::find(kNames.begin(), kNames.end(), element.name()) != kNames.end()) return true;
    return has_class(element, "math");
}

// Appends `text` to `out`, every label with its number in a span of its
// own.
void split_text(const std::string& text, std::span<const std::string> labels, std::vector<HtmlNode>& out) {
    std::size_t from = 0;
    for (const core::ChapterNumber number : core::chapter_numbers(text)) {
        if (number.begin < from) continue;
        const auto label = core::label_before(text, number.begin, labels);
        if (!label || *label < from) continue;
        const std::size_t end = core::subfigure_letter_end(text, number.end).value_or(number.end);
        if (*label > from) out.push_back(HtmlNode::make_text(text.substr(from, *label - from)));
        out.push_back(nowrap({HtmlNode::make_text(text.substr(*label, end - *label))}));
        from = end;
    }
    if (from == 0) {
        out.push_back(HtmlNode::make_text(text));
    } else if (from < text.size()) {
        out.push_back(HtmlNode::make_text(text.substr(from)));
    }
}

// Whether the element is a link within the page whose text begins with a
// chapter number: a cross-reference ("3-1", "3-2 (a)").
bool is_numbered_reference(const HtmlNode& element) {
    const std::string* href = element.attribute("href");
    if (!element.is_element("a") || href == nullptr || !href->starts_with('#')) return false;
    const auto& children = element.children();
    if (children.empty() || !children.front().is_text()) return false;
    const auto numbers = core::chapter_numbers(children.front().text());
    return !numbers.empty() && numbers.front().begin == 0;
}

// Puts the reference into a span, together with the label word that ends
// the text just before it ("图 " + link).
void join_reference(HtmlNode reference, std::span<const std::string> labels, std::vector<HtmlNode>& out) {
    std::vector<HtmlNode> joined;
    if (!out.empty() && out.back().is_text()) {
        std::string& before = out.back().text();
        if (const auto label = core::label_before(before, before.size(), labels)) {
            joined.push_back(HtmlNode::make_text(before.substr(*label)));
            before.erase(*label);
            if (before.empty()) out.pop_back();
        }
    }
    joined.push_back(std::move(reference));
    out.push_back(nowrap(std::move(joined)));
}

}  // namespace

void keep_chapter_labels_whole(HtmlNode& element, std::span<const std::string> labels) {
    if (!element.is_element() || is_verbatim(element) || std::as_const(element).children().empty()) return;
    std::vector<HtmlNode> out;
    for (HtmlNode& child : element.children()) {
        if (child.is_text()) {
            split_text(child.text(), labels, out);
        } else if (is_numbered_reference(child)) {
            join_reference(std::move(child), labels, out);
        } else {
            keep_chapter_labels_whole(child, labels);
            out.push_back(std::move(child));
        }
    }
    element.children() = std::move(out);
}

}  // namespace dorvel::html
