// Trees for the pass tests: a document body or a styles part written as
// short XML, with the namespaces Pandoc's DOCX declares, and the canonical
// text of an element to compare against.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dorvel/docx/xml_node.hpp"

namespace dorvel::docx::testing {

inline constexpr const char* kNamespaces =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:v="urn:schemas-microsoft-com:vml")";

inline XmlNode parse_tree(const std::string& xml) {
    auto r = parse_xml_part(xml);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display()) << "\n" << xml;
    return r.ok() ? std::move(r).value() : XmlNode{};
}

// A "w:document" root whose body holds `body`.
inline XmlNode document_tree(const std::string& body) {
    return parse_tree(std::string("<w:document ") + kNamespaces + "><w:body>" + body + "</w:body></w:document>");
}

inline XmlNode styles_tree(const std::string& styles) {
    return parse_tree(std::string("<w:styles ") + kNamespaces + ">" + styles + "</w:styles>");
}

// The serialization of the body's children.
inline std::string body_xml(const XmlNode& document) {
    std::string out;
    if (const XmlNode* body = document.first_child("w:body")) {
        for (const auto& c : body->children) write_xml_node(c, out);
    }
    return out;
}

// The serialization of the first element so named, or "" when there is none.
inline std::string first_xml(const XmlNode& root, std::string_view name) {
    const XmlNode* found = find_first_element(root, name);
    return found == nullptr ? std::string() : write_xml_node(*found);
}

inline std::string children_xml(const XmlNode& element) {
    std::string out;
    for (const auto& c : element.children) write_xml_node(c, out);
    return out;
}

// Elements of a paragraph and its runs.
inline std::string para(const std::string& inner, const std::string& style = "") {
    std::string p = "<w:p>";
    if (!style.empty()) p += R"(<w:pPr><w:pStyle w:val=")" + style + R"("/></w:pPr>)";
    return p + inner + "</w:p>";
}
inline std::string escaped(const std::string& text) {
    std::string out;
    escape_xml_text(text, EscapeMode::text, out);
    return out;
}
inline std::string run(const std::string& text) { return "<w:r><w:t>" + escaped(text) + "</w:t></w:r>"; }
inline std::string omml(const std::string& text) { return "<m:oMath><m:r><m:t>" + text + "</m:t></m:r></m:oMath>"; }

// A one-row table: a grid of `widths` and one cell per text (a text of "$"
// stands for a cell holding an equation).
inline std::string table(const std::vector<std::string>& widths, const std::vector<std::string>& cells,
                         const std::string& properties = "") {
    std::string t = "<w:tbl><w:tblPr>" + properties + "</w:tblPr><w:tblGrid>";
    for (const auto& w : widths) t += R"(<w:gridCol w:w=")" + w + R"("/>)";
    t += "</w:tblGrid><w:tr>";
    for (const auto& c : cells) t += "<w:tc>" + para(c == "$" ? omml("x=1") : run(c)) + "</w:tc>";
    return t + "</w:tr></w:tbl>";
}

}  // namespace dorvel::docx::testing
