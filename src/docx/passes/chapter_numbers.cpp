// Chapter-numbered labels ("表 3-2", "图 3-2 (a)", the equation number
// "(3-2)") as one unit on the line: Word breaks a line after an ordinary
// hyphen, so a label printed "表 3-" at the end of one line and "2" at the
// start of the next. The hyphens between the number's parts become Word's
// non-breaking hyphen (w:noBreakHyphen), and the space between a label and
// its number a no-break space. Only the numbers the build printed are
// touched: the first number of a caption, the text of a cross-reference
// link, an equation number in parentheses; a range the author typed in the
// text ("1990-2000") stays as it is.
#include <algorithm>
#include <array>

#include "dorvel/docx/formatting.hpp"
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {
namespace {

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The hyphens of the first chapter number of the text ("3-2", "1-2-3"): a
// hyphen with a digit on each side. Empty when there is none.
std::vector<std::size_t> number_hyphens(std::string_view text, std::size_t& number_start) {
    std::vector<std::size_t> hyphens;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] != '-' || !is_digit(text[i - 1]) || !is_digit(text[i + 1])) continue;
        if (hyphens.empty()) {
            number_start = i;
            while (number_start > 0 && is_digit(text[number_start - 1])) --number_start;
        } else {
            // Only the parts of that one number: digits all the way back.
            std::size_t k = hyphens.back() + 1;
            while (k < i && is_digit(text[k])) ++k;
            if (k != i) break;
        }
        hyphens.push_back(i);
    }
    return hyphens;
}

XmlNode text_element(std::string text) {
    XmlNode t = new_element("w:t", {{"xml:space", "preserve"}});
    t.children.push_back(XmlNode::text_node(std::move(text)));
    return t;
}

std::string element_text(const XmlNode& t) {
    std::string text;
    for (const XmlNode& c : t.children) {
        if (c.kind == XmlKind::text) text += c.text;
    }
    return text;
}

// Rewrites the first w:t of the run that holds a chapter number: its
// hyphens become w:noBreakHyphen, and with `join_label` the white space
// just before the number a no-break space. True when it found one.
bool keep_number_whole(XmlNode& run, bool join_label) {
    for (std::size_t i = 0; i < run.children.size(); ++i) {
        if (!run.children[i].is_element("w:t")) continue;
        std::string text = element_text(run.children[i]);
        std::size_t start = 0;
        std::vector<std::size_t> hyphens = number_hyphens(text, start);
        if (hyphens.empty()) continue;
        if (join_label) {
            // A caption's own number is its first: "Figure 1 Rates 2020-2021"
            // keeps the author's range as written.
            if (text.find_first_of("0123456789") != start) return false;
            if (start > 0 && text[start - 1] == ' ') {
                text.replace(start - 1, 1, kNoBreakSpace);
                for (std::size_t& h : hyphens) h += kNoBreakSpace.size() - 1;
            }
        }
        std::vector<XmlNode> pieces;
        std::size_t from = 0;
        for (std::size_t h : hyphens) {
            if (h > from) pieces.push_back(text_element(text.substr(from, h - from)));
            pieces.push_back(XmlNode::element("w:noBreakHyphen"));
            from = h + 1;
        }
        if (from < text.size()) pieces.push_back(text_element(text.substr(from)));
        run.children.erase(run.children.begin() + static_cast<std::ptrdiff_t>(i));
        run.children.insert(run.children.begin() + static_cast<std::ptrdiff_t>(i), pieces.begin(), pieces.end());
        return true;
    }
    return false;
}

bool is_caption(const XmlNode& paragraph) {
    static constexpr std::array<std::string_view, 3> kCaptions = {"Caption", "ImageCaption", "TableCaption"};
    const auto style = paragraph_style_id(paragraph.children);
    return style && std::find(kCaptions.begin(), kCaptions.end(), *style) != kCaptions.end();
}

// A run of white space only just before a cross-reference ("表", " ",
// link "2-1") becomes a no-break space, which keeps the label with its
// number.
void join_label_before(std::vector<XmlNode>& siblings, std::size_t link) {
    if (link == 0 || !siblings[link - 1].is_element("w:r")) return;
    XmlNode& run = siblings[link - 1];
    XmlNode* t = run.first_child("w:t");
    if (t == nullptr || element_text(*t) != " ") return;
    t->children = {XmlNode::text_node(std::string(kNoBreakSpace))};
}

void keep_link_numbers_whole(XmlNode& parent) {
    for (std::size_t i = 0; i < parent.children.size(); ++i) {
        XmlNode& child = parent.children[i];
        if (!child.is_element("w:hyperlink") || child.attr("w:anchor") == nullptr) continue;
        bool found = false;
        for (XmlNode& run : child.children) {
            if (run.is_element("w:r")) found = keep_number_whole(run, false) || found;
        }
        if (found) join_label_before(parent.children, i);
    }
}

// An equation number as the build prints it beside the equation: "(3-2)".
bool is_equation_number(std::string_view text) {
    if (text.size() < 5 || text.front() != '(' || text.back() != ')') return false;
    std::size_t start = 0;
    const std::vector<std::size_t> hyphens = number_hyphens(text, start);
    if (hyphens.empty() || start != 1) return false;
    std::size_t end = hyphens.back() + 1;
    while (end < text.size() && is_digit(text[end])) ++end;
    return end == text.size() - 1;
}

}  // namespace

void keep_chapter_numbers_whole(XmlNode& document) {
    for_each_element(document, [](XmlNode& e) {
        if (!e.is_element("w:p")) return;
        if (is_caption(e)) {
            for (XmlNode& run : e.children) {
                if (!run.is_element("w:r")) continue;
                std::string text;
                collect_text(run, text);
                if (text.find_first_of("0123456789") == std::string::npos) continue;
                keep_number_whole(run, true);
                break;
            }
        }
        keep_link_numbers_whole(e);
        for (XmlNode& run : e.children) {
            if (!run.is_element("w:r")) continue;
            const XmlNode* t = run.first_child("w:t");
            if (t != nullptr && is_equation_number(element_text(*t))) keep_number_whole(run, false);
        }
    });
}

}  // namespace dorvel::docx
