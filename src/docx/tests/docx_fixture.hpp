// Small DOCX packages for the pass tests: the parts Pandoc writes, with the
// body and styles each test needs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dorvel/docx/package.hpp"

namespace dorvel::docx::testing {

inline constexpr const char* kWNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char* kRNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

inline std::string document_xml(const std::string& body) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") + "\n" + R"(<w:document xmlns:w=")" + kWNs +
           R"(" xmlns:r=")" + kRNs + R"("><w:body>)" + body + "</w:body></w:document>";
}

inline std::string styles_xml(const std::string& inner) {
    return std::string(R"(<w:styles xmlns:w=")") + kWNs + R"(">)" + inner + "</w:styles>";
}

inline std::string paragraph_style(const std::string& id, const std::string& name, const std::string& inner = "") {
    return R"(<w:style w:type="paragraph" w:styleId=")" + id + R"("><w:name w:val=")" + name + R"("/>)" + inner +
           "</w:style>";
}

inline std::string character_style(const std::string& id, const std::string& name) {
    return R"(<w:style w:type="character" w:styleId=")" + id + R"("><w:name w:val=")" + name + R"("/></w:style>)";
}

inline std::string relationships_xml(const std::string& inner) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           "\n"
           R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
           inner + "</Relationships>";
}

inline std::string relationship(const std::string& id, const std::string& target) {
    return R"(<Relationship Id=")" + id +
           R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target=")" + target +
           R"("/>)";
}

inline std::string content_types_xml(const std::string& inner = "") {
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           "\n"
           R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
           R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
           R"(<Default Extension="xml" ContentType="application/xml"/>)"
           R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
           R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)" +
           inner + "</Types>";
}

inline DocxPackage minimal_package(const std::string& body, const std::string& styles) {
    DocxPackage pkg;
    pkg.insert("[Content_Types].xml", content_types_xml());
    pkg.insert(
        "_rels/.rels",
        relationships_xml(
            R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"));
    pkg.insert("word/document.xml", document_xml(body));
    pkg.insert("word/styles.xml", styles_xml(styles));
    pkg.insert("word/_rels/document.xml.rels", relationships_xml(relationship("rId1", "styles.xml")));
    return pkg;
}

inline XmlNode parse_or_fail(const std::string& xml) {
    auto r = parse_xml_part(xml);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    return r.ok() ? std::move(r).value() : XmlNode{};
}

inline XmlNode part_tree(const DocxPackage& pkg, std::string_view name) {
    auto r = parse_docx_part(pkg, name);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    return r.ok() ? std::move(r).value() : XmlNode{};
}

// The serialization of the root's first "w:body" child's children.
inline std::string body_of(const XmlNode& document) {
    std::string out;
    if (const XmlNode* body = document.first_child("w:body")) {
        for (const auto& c : body->children) write_xml_node(c, out);
    }
    return out;
}

}  // namespace dorvel::docx::testing
