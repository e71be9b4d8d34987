// The final check: a paragraph that still shows Pandoc syntax (fenced div
// markers, attribute blocks, cross-reference labels, citation keys, raw HTML)
// or a reference label printed twice ("Figure Figure 1") fails the build,
// naming the kind and quoting the paragraph. Math is not text here: the
// hidden equation markers and the TeX that Pandoc writes for a formula it
// cannot lay out are left out. Nothing is changed.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "dorvel/core/regex.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/docx/passes.hpp"
#include "unicode_text.hpp"

namespace dorvel::docx {
namespace {

// Bounds the backtracking of one match. Ordinary paragraphs need a few
// thousand steps; a hostile one (an unclosed tag followed by pages of
// blanks) would otherwise take the raw-HTML pattern minutes.
constexpr std::uint32_t kMatchLimit = 2'000'000;

core::Regex pattern(std::string_view text, std::string_view description) {
    return core::Regex::must_compile(text, description, core::RegexOptions{.match_limit = kMatchLimit});
}

struct Patterns {
    core::Regex part_names =
        pattern(R"(^word/(document|header\d+|footer\d+|footnotes|endnotes)\.xml$)", "checked parts");
    core::Regex fenced_div = pattern(R"(^\s*:{3,}(?:\s*\{[^{}]*\}|\s*)$)", "fenced div marker");
    core::Regex attribute_block = pattern(R"(\{#[A-Za-z][\w.-]*(?::[\w.-]+)?(?:\s+[^{}]+)?\})", "attribute block");
    core::Regex crossref_label = pattern(
        R"([@#](?:sec|fig|tbl|eq|app|alg|lem|thm|cor|def|prop|exm|exr):[A-Za-z0-9._:-]+)", "cross-reference label");
    core::Regex bare_citation = pattern(R"(-?@[A-Za-z0-9_][A-Za-z0-9_:+-]*)", "bare citation");
    core::Regex bracketed_citation = pattern(R"(\[\s*@[\w:-]+(?:\s*;\s*@[\w:-]+)*\s*\])", "bracketed citation");
    core::Regex raw_html = pattern(R"(<!--.*?-->|</?[A-Za-z][A-Za-z0-9:-]*(?:\s+[^<>]*?)?\s*/?>)", "raw HTML");
    core::Regex doubled_word =
        pattern(R"(\b(Section|Figure|Table|Equation)\s+(Section|Figure|Table|Equation)\b)", "doubled label word");
    core::Regex doubled_parenthesized =
        pattern(R"(\b(Section|Figure|Table|Equation)\s*\(\s*(Section|Figure|Table|Equation)\s+\d+(?:\.\d+)*\s*\))",
                "doubled parenthesized label");
    core::Regex doubled_numbered = pattern(
        R"(\b(Section|Figure|Table|Equation)\s+(\d+(?:\.\d+)*)\s+(Section|Figure|Table|Equation)\s+(\d+(?:\.\d+)*)\b)",
        "doubled numbered label");
};

const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

// A label or citation glued to the word before it ("a/#fig:1", an e-mail
// address) is ordinary text.
bool glued(std::string_view text, std::size_t start, std::string_view extra) {
    if (start == 0) return false;
    const char32_t before = code_point_before(text, start);
    if (before < 0x80 && extra.find(static_cast<char>(before)) != std::string_view::npos) return true;
    return is_unicode_alphanumeric(before);
}

using Finding = Result<std::optional<std::string_view>>;

Finding first_unglued(const core::Regex& regex, std::string_view text, std::string_view extra, std::string_view label) {
    DORVEL_TRY(matches, regex.find_all_checked(text));
    for (const auto& m : matches) {
        if (!glued(text, m.start(), extra)) return std::optional(label);
    }
    return std::optional<std::string_view>();
}

Finding first_repeat(const core::Regex& regex, std::string_view text, std::size_t a, std::size_t b,
                     std::optional<std::pair<std::size_t, std::size_t>> second_pair, std::string_view label) {
    DORVEL_TRY(matches, regex.find_all_checked(text));
    for (const auto& m : matches) {
        bool repeated = m.group(a) == m.group(b);
        if (second_pair) repeated = repeated && m.group(second_pair->first) == m.group(second_pair->second);
        if (repeated) return std::optional(label);
    }
    return std::optional<std::string_view>();
}

Finding anywhere(const core::Regex& regex, std::string_view text, std::string_view label) {
    DORVEL_TRY(found, regex.search_checked(text));
    return found ? std::optional(label) : std::nullopt;
}

// A test runs only on a paragraph that holds one of its literals: every
// match of its pattern contains one, and on a long document most paragraphs
// hold none, so the nine scans of each paragraph shrink to a few byte
// searches (the check was about a tenth of the finishing of a thesis).
struct SyntaxTest {
    std::array<std::string_view, 4> any_of;
    Finding (*run)(const Patterns&, std::string_view);
};

constexpr std::array<std::string_view, 4> kLabelWords = {"Section", "Figure", "Table", "Equation"};

bool holds_any(std::string_view text, const std::array<std::string_view, 4>& literals) {
    return std::any_of(literals.begin(), literals.end(), [&](std::string_view literal) {
        return !literal.empty() && text.find(literal) != std::string_view::npos;
    });
}

// The kind of leftover syntax in one normalised paragraph text, if any.
Finding find_unrendered(const Patterns& p, std::string_view text) {
    static constexpr SyntaxTest kTests[] = {
        {{":::"},
         [](const Patterns& p, std::string_view t) { return anywhere(p.fenced_div, t, "Pandoc fenced_divs marker"); }},
        {{"{#"},
         [](const Patterns& p, std::string_view t) {
             return anywhere(p.attribute_block, t, "Pandoc attribute block");
         }},
        {{"@", "#"},
         [](const Patterns& p, std::string_view t) {
             return first_unglued(p.crossref_label, t, "_/", "Pandoc cross-reference label");
         }},
        {{"@"},
         [](const Patterns& p, std::string_view t) {
             return anywhere(p.bracketed_citation, t, "Pandoc citation syntax");
         }},
        {{"@"},
         [](const Patterns& p, std::string_view t) {
             return first_unglued(p.bare_citation, t, "-./_", "Pandoc citation syntax");
         }},
        {{"<"}, [](const Patterns& p, std::string_view t) { return anywhere(p.raw_html, t, "raw HTML tag"); }},
        {kLabelWords,
         [](const Patterns& p, std::string_view t) {
             return first_repeat(p.doubled_word, t, 1, 2, std::nullopt, "duplicated reference label word");
         }},
        {kLabelWords,
         [](const Patterns& p, std::string_view t) {
             return first_repeat(p.doubled_parenthesized, t, 1, 2, std::nullopt,
                                 "duplicated parenthesized reference label");
         }},
        {kLabelWords,
         [](const Patterns& p, std::string_view t) {
             return first_repeat(p.doubled_numbered, t, 1, 3, std::pair<std::size_t, std::size_t>{2, 4},
                                 "duplicated numbered reference label");
         }},
    };
    for (const SyntaxTest& test : kTests) {
        if (!holds_any(text, test.any_of)) continue;
        DORVEL_TRY(found, test.run(p, text));
        if (found) return found;
    }
    return std::optional<std::string_view>();
}

// The visible text of a paragraph without its math: the equation markers,
// and the TeX that Pandoc writes between dollar signs for a formula it
// cannot lay out (one run, or the runs after a marker up to the closing
// sign). An "@" of a commutative diagram is no citation.
struct ParagraphText {
    std::string text;
    bool after_marker = false;  // right after a marker: its TeX text may follow
    bool in_tex = false;        // inside that text, up to the closing "$"
    std::size_t tex_size = 0;
};

void append_text_without_math(const XmlNode& element, ParagraphText& out) {
    for (const XmlNode& child : element.children) {
        if (!child.is_element()) continue;
        if (child.name != "w:r") {
            append_text_without_math(child, out);
            continue;
        }
        std::string text;
        collect_text(child, text);
        if (is_formula_marker_run(child, text)) {
            out.after_marker = true;
            out.in_tex = false;
            continue;
        }
        if (out.after_marker && !text.empty()) {
            if (!out.in_tex && text.front() == '$') {
                out.in_tex = true;
                out.tex_size = 0;
            }
            if (out.in_tex) {
                out.tex_size += text.size();
                if (out.tex_size >= 2 && text.back() == '$') out.after_marker = out.in_tex = false;
                continue;
            }
            out.after_marker = false;
        }
        if (text.size() >= 2 && text.front() == '$' && text.back() == '$') continue;
        // The run is no marker run (seen above): its visible text is that of
        // its children.
        for (const XmlNode& part : child.children) {
            if (part.is_element()) append_visible_text(part, out.text);
        }
    }
}

void collect_texts_without_math(const XmlNode& node, std::vector<std::string>& out) {
    for_each_element(node, [&](const XmlNode& e) {
        if (e.name != "w:p") return;
        ParagraphText paragraph;
        append_text_without_math(e, paragraph);
        out.push_back(std::move(paragraph.text));
    });
}

}  // namespace

Status check_unrendered_pandoc_syntax(const DocxPackage& package, const XmlNode& document) {
    const Patterns& p = patterns();
    std::vector<std::string> texts;
    collect_texts_without_math(document, texts);
    for (const auto& [name, bytes] : package.parts()) {
        if (name == "word/document.xml" || !p.part_names.full_match(name)) continue;
        DORVEL_TRY(tree, parse_docx_part(package, name));
        collect_texts_without_math(tree, texts);
    }
    for (const std::string& raw : texts) {
        const std::string text = core::collapse_unicode_space(raw);
        auto found = find_unrendered(p, text);
        if (!found.ok()) {
            // Only a hostile paragraph exhausts the match limit; the build
            // stops rather than pass a document it could not check.
            std::size_t cut = std::min<std::size_t>(text.size(), 80);
            while (cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            return Error("Final DOCX check cannot examine the paragraph beginning: " + text.substr(0, cut))
                .caused_by(found.error());
        }
        if (*found) {
            return Error("Final DOCX still contains unrendered Pandoc syntax (" + std::string(**found) + "): " + text);
        }
    }
    return {};
}

}  // namespace dorvel::docx
