// Chapter-numbered labels ("表 3-2", "图 3-2 (a)", the equation number
// "(3-2)") as one unit on the line: Word breaks a line after an ordinary
// hyphen, so a label printed "表 3-" at the end of one line and "2" at the
// start of the next. The hyphens between the number's parts become Word's
// non-breaking hyphen (w:noBreakHyphen), the space between a label and its
// number a no-break space, and so does the space before a sub-figure's
// letter. Only the numbers the build printed are touched: the first number
// of a caption, the text of a cross-reference link, an equation number in
// parentheses, and a number written after one of the document's own label
// words (the reply letter and the filters write references as plain text,
// "图 3-1"); a range the author typed in the text ("1990-2000") stays as it
// is.
//
// A paragraph's text is read across its runs, since the engine splits a
// reference into runs by script ("图", " ", "3-1"): the edits are positions
// in that text, applied back to the "w:t" elements that hold them.
#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "dorvel/core/chapter_labels.hpp"
#include "dorvel/docx/formatting.hpp"
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {
namespace {

using core::ChapterNumber;
using core::kNoBreakSpace;

// One "w:t" of the paragraph: where it sits and where its text begins in
// the paragraph's text.
struct TextPiece {
    XmlNode* run;
    std::size_t child;
    std::size_t start;
    std::size_t size;
    bool in_link;  // inside a link to a place of this document
};

struct ParagraphText {
    std::string text;
    std::vector<TextPiece> pieces;
};

bool is_hidden(const XmlNode& run) {
    const XmlNode* properties = run.first_child("w:rPr");
    return properties != nullptr && properties->first_child("w:vanish") != nullptr;
}

void add_run(XmlNode& run, bool in_link, ParagraphText& out) {
    // Hidden runs hold the markers of the equations and the headings: their
    // LaTeX and JSON are no printed number.
    if (is_hidden(run)) return;
    for (std::size_t i = 0; i < run.children.size(); ++i) {
        if (!run.children[i].is_element("w:t")) continue;
        std::string text;
        collect_text(run.children[i], text);
        out.pieces.push_back({&run, i, out.text.size(), text.size(), in_link});
        out.text += text;
    }
}

ParagraphText paragraph_text(XmlNode& paragraph) {
    ParagraphText out;
    for (XmlNode& child : paragraph.children) {
        if (child.is_element("w:r")) add_run(child, false, out);
        if (!child.is_element("w:hyperlink")) continue;
        const bool internal = child.attr("w:anchor") != nullptr;
        for (XmlNode& run : child.children) {
            if (run.is_element("w:r")) add_run(run, internal, out);
        }
    }
    return out;
}

// The position of the one space between a label and its number, when the
// number follows a space that follows a word; none otherwise.
std::optional<std::size_t> space_before(std::string_view text, std::size_t begin) {
    if (begin < 2 || text[begin - 1] != ' ' || text[begin - 2] == ' ') return std::nullopt;
    return begin - 1;
}

bool is_caption(const XmlNode& paragraph) {
    static constexpr std::array<std::string_view, 3> kCaptions = {"Caption", "ImageCaption", "TableCaption"};
    const auto style = paragraph_style_id(paragraph.children);
    return style && std::find(kCaptions.begin(), kCaptions.end(), *style) != kCaptions.end();
}

// The piece holding the character at `at`; the pieces are in text order, so
// a long paragraph of many runs costs a binary search per number.
const TextPiece* piece_at(const ParagraphText& paragraph, std::size_t at) {
    const auto after = std::upper_bound(paragraph.pieces.begin(), paragraph.pieces.end(), at,
                                        [](std::size_t x, const TextPiece& piece) { return x < piece.start; });
    if (after == paragraph.pieces.begin()) return nullptr;
    const TextPiece& piece = *std::prev(after);
    return at < piece.start + piece.size ? &piece : nullptr;
}

// An equation number as the build prints it beside the equation: "(3-2)",
// the whole text of its "w:t".
bool is_equation_number(const ParagraphText& paragraph, ChapterNumber number) {
    const TextPiece* piece = piece_at(paragraph, number.begin);
    return piece != nullptr && number.begin == piece->start + 1 && number.end + 1 == piece->start + piece->size &&
           paragraph.text[piece->start] == '(' && paragraph.text[number.end] == ')';
}

// Which characters change: spaces that become no-break spaces, hyphens that
// become w:noBreakHyphen; each list sorted.
struct Edits {
    std::vector<std::size_t> spaces;
    std::vector<std::size_t> hyphens;
};

bool holds(const std::vector<std::size_t>& sorted, std::size_t at) {
    return std::binary_search(sorted.begin(), sorted.end(), at);
}

// Whether an edit falls into [begin, end).
bool any_in(const std::vector<std::size_t>& sorted, std::size_t begin, std::size_t end) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), begin);
    return it != sorted.end() && *it < end;
}

void keep_whole(std::string_view text, ChapterNumber number, bool join_label, Edits& edits) {
    for (std::size_t i = number.begin; i < number.end; ++i) {
        if (text[i] == '-') edits.hyphens.push_back(i);
    }
    if (join_label) {
        if (auto space = space_before(text, number.begin)) edits.spaces.push_back(*space);
    }
    if (core::subfigure_letter_end(text, number.end)) edits.spaces.push_back(number.end);
}

Edits find_edits(const XmlNode& paragraph, const ParagraphText& content, std::span<const std::string> labels) {
    Edits edits;
    const std::string& text = content.text;
    const std::vector<ChapterNumber> numbers = core::chapter_numbers(text);
    // A caption's own number is its first: "Figure 1 Rates 2020-2021" keeps
    // the author's range as written.
    const std::size_t first_digit = text.find_first_of("0123456789");
    const bool caption = is_caption(paragraph);
    for (const ChapterNumber number : numbers) {
        const TextPiece* piece = piece_at(content, number.begin);
        if (caption && number.begin == first_digit) {
            keep_whole(text, number, true, edits);
        } else if ((piece != nullptr && piece->in_link) || core::label_before(text, number.begin, labels)) {
            keep_whole(text, number, true, edits);
        } else if (is_equation_number(content, number)) {
            keep_whole(text, number, false, edits);
        }
    }
    std::sort(edits.spaces.begin(), edits.spaces.end());
    std::sort(edits.hyphens.begin(), edits.hyphens.end());
    return edits;
}

XmlNode text_element(std::string text) {
    XmlNode t = new_element("w:t", {{"xml:space", "preserve"}});
    t.children.push_back(XmlNode::text_node(std::move(text)));
    return t;
}

// The "w:t" of `piece` with its edits: its no-break spaces in place, split
// around each non-breaking hyphen.
std::vector<XmlNode> edited_piece(std::string_view text, const TextPiece& piece, const Edits& edits) {
    std::vector<XmlNode> out;
    std::string current;
    for (std::size_t at = piece.start; at < piece.start + piece.size; ++at) {
        if (holds(edits.hyphens, at)) {
            if (!current.empty()) out.push_back(text_element(std::exchange(current, {})));
            out.push_back(XmlNode::element("w:noBreakHyphen"));
        } else if (holds(edits.spaces, at)) {
            current += kNoBreakSpace;
        } else {
            current += text[at];
        }
    }
    if (!current.empty()) out.push_back(text_element(std::move(current)));
    return out;
}

bool touches(const TextPiece& piece, const Edits& edits) {
    const std::size_t end = piece.start + piece.size;
    return any_in(edits.hyphens, piece.start, end) || any_in(edits.spaces, piece.start, end);
}

void apply_edits(ParagraphText& content, const Edits& edits) {
    // From the last piece back, so that the child indices of the earlier
    // pieces of the same run stay right.
    for (auto it = content.pieces.rbegin(); it != content.pieces.rend(); ++it) {
        if (!touches(*it, edits)) continue;
        std::vector<XmlNode> pieces = edited_piece(content.text, *it, edits);
        auto& children = it->run->children;
        const auto at = children.begin() + static_cast<std::ptrdiff_t>(it->child);
        children.insert(children.erase(at), pieces.begin(), pieces.end());
    }
}

}  // namespace

void keep_chapter_numbers_whole(XmlNode& document, std::span<const std::string> labels) {
    for_each_element(document, [&](XmlNode& e) {
        if (!e.is_element("w:p")) return;
        ParagraphText content = paragraph_text(e);
        if (content.text.find('-') == std::string::npos) return;
        const Edits edits = find_edits(e, content, labels);
        if (!edits.hyphens.empty() || !edits.spaces.empty()) apply_edits(content, edits);
    });
}

}  // namespace dorvel::docx
