#include "csl_scan.hpp"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace dorvel::assets {

namespace {

constexpr char kSeparator = '\x01';  // cannot stand in an XML name

struct ScanState {
    XML_Parser parser = nullptr;
    CslScan scan;
    bool seen_root = false;
    bool doctype = false;
};

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** atts) {
    auto* s = static_cast<ScanState*>(user);
    std::string_view full(name);
    std::string_view ns, local = full;
    if (auto sep = full.find(kSeparator); sep != std::string_view::npos) {
        ns = full.substr(0, sep);
        local = full.substr(sep + 1);
    }
    if (!s->seen_root) {
        s->seen_root = true;
        s->scan.root_namespace = ns;
        s->scan.root_name = local;
    }
    if (ns != kCslNamespace || local != "link") return;
    const char* rel = nullptr;
    const char* href = nullptr;
    for (std::size_t i = 0; atts[i]; i += 2) {
        // Attributes without a prefix are in no namespace, so their names come
        // through unchanged.
        std::string_view attr(atts[i]);
        if (attr == "rel") rel = atts[i + 1];
        else if (attr == "href") href = atts[i + 1];
    }
    if (rel && href && std::string_view(rel) == "independent-parent") s->scan.parent_hrefs.emplace_back(href);
}

void XMLCALL on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* s = static_cast<ScanState*>(user);
    s->doctype = true;
    XML_StopParser(s->parser, XML_FALSE);
}

struct ParserDeleter {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

}  // namespace

Result<CslScan> scan_csl(std::string_view text) {
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS("UTF-8", kSeparator));
    if (!parser) return Error("cannot start the XML parser");
    ScanState state;
    state.parser = parser.get();
    XML_SetUserData(parser.get(), &state);
    XML_SetStartElementHandler(parser.get(), on_start);
    XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
    // Fed in pieces below INT_MAX, the length type of the parser.
    constexpr std::size_t kPiece = 1u << 30;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(kPiece, text.size() - at);
        const bool last = at + n == text.size();
        if (XML_Parse(parser.get(), text.data() + at, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK) {
            if (state.doctype) return Error("document type declarations are not allowed");
            return Error(std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
                         std::to_string(XML_GetCurrentLineNumber(parser.get())) + " column " +
                         std::to_string(XML_GetCurrentColumnNumber(parser.get())));
        }
        at += n;
    } while (at < text.size());
    return std::move(state.scan);
}

}  // namespace dorvel::assets
