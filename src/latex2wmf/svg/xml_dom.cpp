#include "xml_dom.hpp"

// The system expat is built with DTD support; the header declares its
// entity-expansion guards only when told so.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <cstring>
#include <memory>

namespace dorvel::wmf {
namespace {

// Expat joins a namespace name and a local name with this byte, which no
// XML document can contain.
constexpr char kNamespaceSeparator = '\x01';

void split_name(const XML_Char* qualified, std::string& ns, std::string& local) {
    const char* sep = std::strchr(qualified, kNamespaceSeparator);
    if (sep == nullptr) {
        ns.clear();
        local = qualified;
    } else {
        ns.assign(qualified, sep);
        local = sep + 1;
    }
}

struct Builder {
    XML_Parser parser = nullptr;
    XmlDom dom;
    std::vector<std::uint32_t> open;  // the stack of open elements
    std::size_t max_elements = 0;
    std::size_t max_depth = 0;
    std::string limit_error;

    void fail(std::string message) {
        if (limit_error.empty()) limit_error = std::move(message);
        XML_StopParser(parser, XML_FALSE);
    }

    static void on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
        auto* b = static_cast<Builder*>(data);
        if (b->dom.elements.size() >= b->max_elements) {
            b->fail("the document has more than " + std::to_string(b->max_elements) + " elements");
            return;
        }
        if (b->open.size() >= b->max_depth) {
            b->fail("elements are nested more than " + std::to_string(b->max_depth) + " deep");
            return;
        }
        if (b->open.empty() && !b->dom.elements.empty()) return;  // unreachable: one root
        const auto index = static_cast<std::uint32_t>(b->dom.elements.size());
        XmlElement& e = b->dom.elements.emplace_back();
        split_name(name, e.ns, e.name);
        for (const XML_Char** a = attrs; *a != nullptr; a += 2) {
            XmlAttribute& attr = e.attributes.emplace_back();
            split_name(a[0], attr.ns, attr.name);
            attr.value = a[1];
        }
        if (!b->open.empty()) b->dom.elements[b->open.back()].children.push_back(index);
        b->open.push_back(index);
    }

    static void on_end(void* data, const XML_Char*) {
        auto* b = static_cast<Builder*>(data);
        if (!b->open.empty()) b->open.pop_back();
    }

    static void on_text(void* data, const XML_Char* s, int len) {
        auto* b = static_cast<Builder*>(data);
        if (b->open.empty()) return;
        XmlElement& e = b->dom.elements[b->open.back()];
        if (e.name == "style") e.text.append(s, static_cast<std::size_t>(len));
    }

    // External entities are never fetched: a picture must not read files.
    static int on_external_entity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                  const XML_Char*) {
        return XML_STATUS_ERROR;
    }
};

}  // namespace

Result<XmlDom> parse_xml_dom(std::string_view text, std::size_t max_elements, std::size_t max_depth) {
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreateNS(nullptr, kNamespaceSeparator), &XML_ParserFree);
    if (!parser) return Error("out of memory creating the XML parser");
    Builder b;
    b.parser = parser.get();
    b.max_elements = max_elements;
    b.max_depth = max_depth;
    XML_SetUserData(parser.get(), &b);
    XML_SetElementHandler(parser.get(), &Builder::on_start, &Builder::on_end);
    XML_SetCharacterDataHandler(parser.get(), &Builder::on_text);
    XML_SetExternalEntityRefHandler(parser.get(), &Builder::on_external_entity);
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
    return std::move(b.dom);
}

}  // namespace dorvel::wmf
