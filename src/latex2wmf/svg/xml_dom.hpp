// A compact element tree of an XML document read with expat, enough for the
// SVG reader: namespace-qualified element and attribute names, attributes in
// document order, children, and the text of style elements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/error.hpp"

namespace dorvel::wmf {

struct XmlAttribute {
    std::string ns;  // namespace name; empty for unprefixed attributes
    std::string name;
    std::string value;
};

struct XmlElement {
    std::string ns;
    std::string name;
    std::vector<XmlAttribute> attributes;
    std::vector<std::uint32_t> children;  // indices into XmlDom::elements
    std::string text;                     // character data, kept for <style> only

    // The value of an attribute without namespace, or null.
    const std::string* attribute(std::string_view local) const {
        for (const auto& a : attributes)
            if (a.ns.empty() && a.name == local) return &a.value;
        return nullptr;
    }
    const std::string* attribute(std::string_view ns_name, std::string_view local) const {
        for (const auto& a : attributes)
            if (a.ns == ns_name && a.name == local) return &a.value;
        return nullptr;
    }
};

struct XmlDom {
    std::vector<XmlElement> elements;  // the root is element 0
};

// Parses the document. More than `max_elements` elements or nesting deeper
// than `max_depth` fails; external entities are refused, internal entity
// expansion is bounded by expat's amplification guard.
Result<XmlDom> parse_xml_dom(std::string_view text, std::size_t max_elements, std::size_t max_depth);

}  // namespace dorvel::wmf
