// A compact, read-only element tree of an XML document read with expat, for
// the readers of SVG pictures and Word styles: namespace-qualified element and attribute names, attributes in
// document order, children, and the text of style elements. Names and
// values live in one arena owned by the tree, so reading a document costs a
// handful of allocations rather than several per element.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/error.hpp"

namespace dorvel::core {

// Namespace names are interned: 0 is "no namespace".
using XmlNamespace = std::uint16_t;
inline constexpr std::uint32_t kNoElement = 0xFFFFFFFF;

struct XmlAttribute {
    XmlNamespace ns = 0;
    std::string_view name;
    std::string_view value;
};

struct XmlElement {
    XmlNamespace ns = 0;
    std::string_view name;
    std::span<const XmlAttribute> attributes;
    std::uint32_t first_child = kNoElement;  // indices into XmlDom::elements
    std::uint32_t next_sibling = kNoElement;
    std::string text;  // character data, kept for <style> only

    // The value of an attribute without namespace, or null.
    const std::string_view* attribute(std::string_view local) const {
        for (const auto& a : attributes)
            if (a.ns == 0 && a.name == local) return &a.value;
        return nullptr;
    }
    const std::string_view* attribute(XmlNamespace ns, std::string_view local) const {
        for (const auto& a : attributes)
            if (a.ns == ns && a.name == local) return &a.value;
        return nullptr;
    }
};

class XmlDom {
public:
    XmlDom() = default;
    XmlDom(XmlDom&&) = default;
    XmlDom& operator=(XmlDom&&) = default;
    XmlDom(const XmlDom&) = delete;
    XmlDom& operator=(const XmlDom&) = delete;

    std::vector<XmlElement> elements;  // the root is element 0

    // The interned number of a namespace name; 0xFFFF when the document
    // never uses it.
    XmlNamespace find_namespace(std::string_view name) const {
        for (std::size_t i = 0; i < namespaces_.size(); ++i)
            if (namespaces_[i] == name) return static_cast<XmlNamespace>(i);
        return 0xFFFF;
    }
    std::string_view namespace_name(XmlNamespace ns) const { return namespaces_.at(ns); }

private:
    friend struct XmlDomBuilder;
    std::vector<std::string> namespaces_{""};
    std::vector<XmlAttribute> attributes_;
    std::vector<std::unique_ptr<char[]>> blocks_;  // the arena of names and values
};

// Whether a document type declaration is read (its internal entities then
// expand, within expat's amplification guard) or fails the document.
enum class XmlDoctype { Allowed, Refused };

// Parses the document. More than `max_elements` elements or nesting deeper
// than `max_depth` fails; external entities are refused, internal entity
// expansion is bounded by expat's amplification guard.
Result<XmlDom> parse_xml_dom(std::string_view text, std::size_t max_elements, std::size_t max_depth,
                             XmlDoctype doctype = XmlDoctype::Allowed);

}  // namespace dorvel::core
