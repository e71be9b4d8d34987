#include "dorvel/core/xml_dom.hpp"

// The system expat is built with DTD support; the header declares its
// entity-expansion guards only when told so.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <algorithm>
#include <cstring>

namespace dorvel::core {

namespace {
// Expat joins a namespace name and a local name with this byte, which no
// XML document can contain.
constexpr char kNamespaceSeparator = '\x01';
}  // namespace

struct XmlDomBuilder {
    XML_Parser parser = nullptr;
    XmlDom dom;
    std::vector<std::uint32_t> open;                                    // the stack of open elements
    std::vector<std::uint32_t> last_child;                              // per open element, its latest child
    std::vector<std::pair<std::size_t, std::size_t>> attribute_ranges;  // per element, into attributes_
    std::size_t max_elements = 0;
    std::size_t max_depth = 0;
    std::string limit_error;
    char* block = nullptr;
    std::size_t block_left = 0;

    void fail(std::string message) {
        if (limit_error.empty()) limit_error = std::move(message);
        XML_StopParser(parser, XML_FALSE);
    }

    std::string_view keep(const char* s, std::size_t n) {
        if (n > block_left) {
            const std::size_t size = std::max<std::size_t>(n, 64 * 1024);
            dom.blocks_.push_back(std::make_unique<char[]>(size));
            block = dom.blocks_.back().get();
            block_left = size;
        }
        std::memcpy(block, s, n);
        std::string_view out(block, n);
        block += n;
        block_left -= n;
        return out;
    }

    XmlNamespace intern(std::string_view ns) {
        for (std::size_t i = 0; i < dom.namespaces_.size(); ++i)
            if (dom.namespaces_[i] == ns) return static_cast<XmlNamespace>(i);
        if (dom.namespaces_.size() >= 0xFFFE) return 0xFFFE;  // a catch-all for absurd documents
        dom.namespaces_.emplace_back(ns);
        return static_cast<XmlNamespace>(dom.namespaces_.size() - 1);
    }

    void split(const XML_Char* qualified, XmlNamespace& ns, std::string_view& local) {
        const char* sep = std::strchr(qualified, kNamespaceSeparator);
        if (sep == nullptr) {
            ns = 0;
            local = keep(qualified, std::strlen(qualified));
        } else {
            ns = intern(std::string_view(qualified, static_cast<std::size_t>(sep - qualified)));
            local = keep(sep + 1, std::strlen(sep + 1));
        }
    }

    static void on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
        auto* b = static_cast<XmlDomBuilder*>(data);
        if (b->dom.elements.size() >= b->max_elements) {
            b->fail("the document has more than " + std::to_string(b->max_elements) + " elements");
            return;
        }
        if (b->open.size() >= b->max_depth) {
            b->fail("elements are nested more than " + std::to_string(b->max_depth) + " deep");
            return;
        }
        const auto index = static_cast<std::uint32_t>(b->dom.elements.size());
        XmlElement& e = b->dom.elements.emplace_back();
        b->split(name, e.ns, e.name);
        const std::size_t first = b->dom.attributes_.size();
        for (const XML_Char** a = attrs; *a != nullptr; a += 2) {
            XmlAttribute& attr = b->dom.attributes_.emplace_back();
            b->split(a[0], attr.ns, attr.name);
            attr.value = b->keep(a[1], std::strlen(a[1]));
        }
        b->attribute_ranges.emplace_back(first, b->dom.attributes_.size() - first);
        if (!b->open.empty()) {
            std::uint32_t& last = b->last_child.back();
            if (last == kNoElement) b->dom.elements[b->open.back()].first_child = index;
            else b->dom.elements[last].next_sibling = index;
            last = index;
        }
        b->open.push_back(index);
        b->last_child.push_back(kNoElement);
    }

    static void on_end(void* data, const XML_Char*) {
        auto* b = static_cast<XmlDomBuilder*>(data);
        if (b->open.empty()) return;
        b->open.pop_back();
        b->last_child.pop_back();
    }

    static void on_text(void* data, const XML_Char* s, int len) {
        auto* b = static_cast<XmlDomBuilder*>(data);
        if (b->open.empty()) return;
        XmlElement& e = b->dom.elements[b->open.back()];
        if (e.name == "style") e.text.append(s, static_cast<std::size_t>(len));
    }

    // Called once the attribute array has stopped growing: points each
    // element at its run of attributes.
    void finish() {
        const std::span<const XmlAttribute> all(dom.attributes_);
        for (std::size_t i = 0; i < dom.elements.size(); ++i)
            dom.elements[i].attributes = all.subspan(attribute_ranges[i].first, attribute_ranges[i].second);
    }
    void reserve(std::size_t text_size) {
        // A rough guess of the counts saves regrowing the arrays.
        dom.elements.reserve(std::min<std::size_t>(text_size / 64 + 16, max_elements));
        dom.attributes_.reserve(std::min<std::size_t>(text_size / 24 + 16, 4 * max_elements));
    }

    static void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<XmlDomBuilder*>(data)->fail("a document type declaration is not allowed");
    }

    // External entities are never fetched: a document must not read files.
    static int on_external_entity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
        return XML_STATUS_ERROR;
    }
};

Result<XmlDom> parse_xml_dom(std::string_view text, std::size_t max_elements, std::size_t max_depth,
                             XmlDoctype doctype) {
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreateNS(nullptr, kNamespaceSeparator), &XML_ParserFree);
    if (!parser) return Error("out of memory creating the XML parser");
    XmlDomBuilder b;
    b.parser = parser.get();
    b.max_elements = max_elements;
    b.max_depth = max_depth;
    b.reserve(text.size());
    XML_SetUserData(parser.get(), &b);
    XML_SetElementHandler(parser.get(), &XmlDomBuilder::on_start, &XmlDomBuilder::on_end);
    XML_SetCharacterDataHandler(parser.get(), &XmlDomBuilder::on_text);
    XML_SetExternalEntityRefHandler(parser.get(), &XmlDomBuilder::on_external_entity);
    if (doctype == XmlDoctype::Refused) XML_SetStartDoctypeDeclHandler(parser.get(), &XmlDomBuilder::on_doctype);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    // Entity expansion may not grow the input more than tenfold once it
    // passes 1 MiB, far below what a document of this kind needs.
    XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), 1u << 20);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), 10.0f);

    constexpr std::size_t kChunk = 1u << 20;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(kChunk, text.size() - at);
        const bool last = at + n == text.size();
        if (XML_Parse(parser.get(), text.data() + at, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK) {
            if (!b.limit_error.empty()) return Error(b.limit_error);
            return Error("XML error at line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                         XML_ErrorString(XML_GetErrorCode(parser.get())));
        }
        at += n;
    } while (at < text.size());
    if (b.dom.elements.empty()) return Error("the document has no root element");
    b.finish();
    return std::move(b.dom);
}

}  // namespace dorvel::core
