// Finding the MathType objects of a DOCX: the XML parts under word/ are read
// with expat one at a time, streaming (no tree is built, so a large document
// costs one pass over its text), their object elements matched by namespace
// and local name, and each object reached through the part's relationships.
#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <unordered_map>

#include "dorvel/docx/equations/decode.hpp"
#include "dorvel/platform/utf8.hpp"

namespace dorvel::docx::equations {

namespace {

constexpr char kSeparator = '\x01';  // never part of an XML name
constexpr std::string_view kOfficeNamespace = "urn:schemas-microsoft-com:office:office";
constexpr std::string_view kRelationshipNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

struct XmlName {
    std::string_view uri;  // empty: no namespace
    std::string_view local;
};

XmlName split_name(const XML_Char* raw) {
    std::string_view s(raw);
    auto at = s.find(kSeparator);
    if (at == std::string_view::npos) return {{}, s};
    return {s.substr(0, at), s.substr(at + 1)};
}

// One start tag as expat reports it: the name and the attributes in
// document order (name, value pairs ending in a null).
using ElementVisitor = std::function<void(XmlName name, const XML_Char** attributes)>;

// Streams the part through expat, calling `visit` for every start tag.
Status scan_xml_elements(std::string_view part_name, std::string_view xml, const ElementVisitor& visit) {
    if (!platform::is_valid_utf8(xml)) return Error("DOCX part " + std::string(part_name) + " is not valid UTF-8");
    struct ParserDeleter {
        void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
    };
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS("UTF-8", kSeparator));
    const std::string parse_error = "Cannot parse DOCX part " + std::string(part_name);
    if (!parser) return Error(parse_error).caused_by("out of memory");
    struct Context {
        const ElementVisitor* visit;
        XML_Parser parser;
        bool doctype = false;
    } context{&visit, parser.get()};
    XML_Parser p = parser.get();
    XML_SetUserData(p, &context);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetStartElementHandler(p, [](void* data, const XML_Char* name, const XML_Char** attributes) {
        (*static_cast<Context*>(data)->visit)(split_name(name), attributes);
    });
    XML_SetStartDoctypeDeclHandler(p, [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto* c = static_cast<Context*>(data);
        c->doctype = true;
        XML_StopParser(c->parser, XML_FALSE);
    });
    // Expat takes at most INT_MAX bytes per call.
    constexpr std::size_t kChunk = 1u << 30;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(kChunk, xml.size() - at);
        const bool last = at + n == xml.size();
        if (XML_Parse(p, xml.data() + at, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            std::string why = context.doctype ? "document type declarations are not allowed"
                                              : XML_ErrorString(XML_GetErrorCode(p));
            why += " at line " + std::to_string(XML_GetCurrentLineNumber(p)) + " column " +
                   std::to_string(XML_GetCurrentColumnNumber(p) + 1);
            return Error(parse_error).caused_by(why);
        }
        at += n;
    } while (at < xml.size());
    return {};
}

// The value of the first attribute with this local name (and namespace,
// when one is asked for), or null.
const XML_Char* attribute(const XML_Char** attributes, std::string_view local,
                          std::optional<std::string_view> uri = std::nullopt) {
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
        XmlName n = split_name(a[0]);
        if (n.local == local && (!uri || n.uri == *uri)) return a[1];
    }
    return nullptr;
}

bool is_equation_prog_id(std::string_view prog_id) {
    return prog_id.starts_with("Equation.") || prog_id.find("MathType") != std::string_view::npos;
}

// The part's folder and file name, split at the last "/".
std::pair<std::string_view, std::string_view> split_part_name(std::string_view part_name) {
    auto slash = part_name.rfind('/');
    if (slash == std::string_view::npos) return {{}, part_name};
    return {part_name.substr(0, slash), part_name.substr(slash + 1)};
}

bool is_scanned_part(std::string_view name) {
    return name.starts_with("word/") && name.ends_with(".xml") && name.find("/_rels/") == std::string_view::npos;
}

// The relationships of a part that can lead to an embedded object: for each
// identifier, the first element carrying it whose Type ends in "/oleObject"
// and whose TargetMode is not "External", with its Target when it has one.
// Element names are not checked, as Word does not check them either.
Result<std::unordered_map<std::string, std::optional<std::string>>> object_relationships(
    std::string_view rels_name, std::string_view xml) {
    std::unordered_map<std::string, std::optional<std::string>> out;
    DORVEL_TRY_STATUS(scan_xml_elements(rels_name, xml, [&](XmlName, const XML_Char** attributes) {
        const XML_Char* id = attribute(attributes, "Id");
        const XML_Char* type = attribute(attributes, "Type");
        if (id == nullptr || type == nullptr || !std::string_view(type).ends_with("/oleObject")) return;
        const XML_Char* mode = attribute(attributes, "TargetMode");
        if (mode != nullptr && std::string_view(mode) == "External") return;
        const XML_Char* target = attribute(attributes, "Target");
        out.emplace(id, target ? std::optional<std::string>(target) : std::nullopt);
    }));
    return out;
}

}  // namespace

Result<std::vector<std::string>> ole_equation_nodes(std::string_view part_name, std::string_view xml) {
    std::vector<std::string> ids;
    DORVEL_TRY_STATUS(scan_xml_elements(part_name, xml, [&](XmlName name, const XML_Char** attributes) {
        if (name.local != "OLEObject" || name.uri != kOfficeNamespace) return;
        const XML_Char* prog_id = attribute(attributes, "ProgID");
        if (prog_id == nullptr || !is_equation_prog_id(prog_id)) return;
        const XML_Char* id = attribute(attributes, "id", kRelationshipNamespace);
        if (id != nullptr) ids.emplace_back(id);
    }));
    return ids;
}

std::optional<std::string> resolve_part_target(std::string_view part_name, std::string_view target) {
    // A package-absolute target loses its leading slashes as an empty
    // segment each; any other is relative to the part's folder.
    const std::string joined = target.starts_with('/')
                                   ? std::string(target)
                                   : std::string(split_part_name(part_name).first) + "/" + std::string(target);
    std::vector<std::string_view> kept;
    std::string_view rest(joined);
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (kept.empty()) return std::nullopt;
            kept.pop_back();
            continue;
        }
        kept.push_back(segment);
    }
    std::string out;
    for (auto segment : kept) {
        if (!out.empty()) out += '/';
        out += segment;
    }
    return out;
}

Result<std::vector<std::string>> scan_docx_ole_equations(const std::filesystem::path& document,
                                                         const DocxReadLimits& limits) {
    DORVEL_TRY(archive, DocxArchive::open(document, limits));
    DORVEL_TRY(names, archive.names());
    std::erase_if(names, [](const std::string& name) { return !is_scanned_part(name); });
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    std::vector<std::string> objects;
    for (const auto& part_name : names) {
        DORVEL_TRY(xml, archive.read(part_name));
        DORVEL_TRY(ids, ole_equation_nodes(part_name, xml));
        if (ids.empty()) continue;
        const auto [folder, file] = split_part_name(part_name);
        const std::string rels_name = std::string(folder) + "/_rels/" + std::string(file) + ".rels";
        DORVEL_TRY(rels_xml, archive.read_if_present(rels_name));
        if (!rels_xml) continue;
        DORVEL_TRY(relationships, object_relationships(rels_name, *rels_xml));
        for (const auto& id : ids) {
            auto found = relationships.find(id);
            if (found == relationships.end() || !found->second) continue;
            auto target = resolve_part_target(part_name, *found->second);
            if (!target) continue;
            DORVEL_TRY(bytes, archive.read_if_present(*target));
            if (bytes) objects.push_back(std::move(*bytes));
        }
    }
    return objects;
}

}  // namespace dorvel::docx::equations
