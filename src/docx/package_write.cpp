// Writing a DOCX: the finishing steps on the parts, then a deterministic ZIP
// built in memory and handed to the atomic writer.
#include <zip.h>

#include <algorithm>
#include <memory>

#include "dorvel/core/atomic_write.hpp"
#include "dorvel/docx/package.hpp"
#include "unicode_text.hpp"

namespace dorvel::docx {
namespace {

using PartView = std::pair<std::string_view, std::string_view>;  // name, bytes

constexpr zip_uint16_t kDosDate1980 = 0x0021;  // 1980-01-01
constexpr zip_uint16_t kDosTimeMidnight = 0x0000;
constexpr zip_uint32_t kUnixRegular0644 = 0100644u << 16;

struct ZipDiscarder {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct SourceFreer {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};

Result<std::string> zip_parts(const std::vector<PartView>& parts) {
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, SourceFreer> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) return Error(std::string("Cannot create ZIP archive: ") + zip_error_strerror(&error));
    std::unique_ptr<zip_t, ZipDiscarder> archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!archive) return Error(std::string("Cannot create ZIP archive: ") + zip_error_strerror(&error));
    zip_source_keep(buffer.get());  // the archive's close must not free the buffer we read back
    zip_t* za = archive.get();
    auto fail = [&](std::string_view name) {
        return Error("Cannot write DOCX entry " + std::string(name) + ": " + zip_strerror(za));
    };
    for (const auto& [name, bytes] : parts) {
        zip_source_t* source = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
        if (source == nullptr) return fail(name);
        const std::string entry_name(name);
        zip_int64_t index = zip_file_add(za, entry_name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return fail(name);
        }
        auto i = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 6) != 0 ||
            zip_file_set_dostime(za, i, kDosTimeMidnight, kDosDate1980, 0) != 0 ||
            zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, kUnixRegular0644) != 0) {
            return fail(name);
        }
    }
    if (zip_close(za) != 0) return Error(std::string("Cannot write DOCX archive: ") + zip_strerror(za));
    archive.release();  // closed

    zip_source_t* src = buffer.get();
    zip_stat_t st;
    if (zip_source_open(src) != 0 || zip_source_stat(src, &st) != 0) {
        return Error(std::string("Cannot read back DOCX archive: ") + zip_error_strerror(zip_source_error(src)));
    }
    std::string out(static_cast<std::size_t>(st.size), '\0');
    zip_int64_t n = zip_source_read(src, out.data(), out.size());
    zip_source_close(src);
    if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) {
        return Error(std::string("Cannot read back DOCX archive: ") + zip_error_strerror(zip_source_error(src)));
    }
    return out;
}

std::vector<PartView> views_of(const DocxPackage& package) {
    std::vector<PartView> views;
    views.reserve(package.size());
    for (const auto& [name, bytes] : package.parts()) views.emplace_back(name, bytes);
    return views;
}

// True for a relationships part with nothing in it but white space.
bool is_empty_relationships(const XmlNode& root) {
    return std::all_of(root.children.begin(), root.children.end(),
                       [](const XmlNode& c) { return c.is_text() && is_whitespace_only(c.text); });
}

std::string serialized_part(const XmlNode& root) {
    std::string bytes(kXmlDeclaration);
    write_xml_node(root, bytes);
    return bytes;
}

}  // namespace

Result<std::string> docx_zip_bytes(const DocxPackage& package) { return zip_parts(views_of(package)); }

Status write_docx_zip(const DocxPackage& package, const std::filesystem::path& output) {
    DORVEL_TRY(bytes, docx_zip_bytes(package));
    return core::write_file_atomically(output, bytes);
}

Status write_docx_package(const DocxPackage& package, const std::filesystem::path& output) {
    // Changed parts live beside the caller's package instead of in a copy of
    // it, so writing never holds every part twice.
    std::map<std::string, std::string, std::less<>> replaced;
    std::vector<std::string_view> removed;
    for (std::string_view name : {"word/_rels/footnotes.xml.rels", "word/_rels/endnotes.xml.rels"}) {
        const std::string* bytes = package.find(name);
        if (bytes == nullptr) continue;
        DORVEL_TRY(root, parse_xml_part(*bytes));
        if (is_empty_relationships(root)) removed.push_back(name);
    }
    for (const auto& [name, bytes] : package.parts()) {
        if (!is_normalized_part_name(name) || package.is_normalized(name)) continue;
        DORVEL_TRY(root, parse_xml_part(bytes));
        replaced.emplace(name, serialized_part(root));
    }

    std::vector<PartView> views;
    views.reserve(package.size());
    for (const auto& [name, bytes] : package.parts()) {
        if (std::find(removed.begin(), removed.end(), name) != removed.end()) continue;
        auto r = replaced.find(name);
        views.emplace_back(name, r == replaced.end() ? std::string_view(bytes) : std::string_view(r->second));
    }

    auto types = std::find_if(views.begin(), views.end(),
                              [](const PartView& v) { return v.first == "[Content_Types].xml"; });
    if (types == views.end()) return Error("Missing OPC content types");
    DORVEL_TRY(old_types, parse_xml_part(types->second));
    std::vector<std::string_view> names;
    names.reserve(views.size());
    for (const auto& v : views) names.push_back(v.first);
    const std::string new_types = serialized_part(rebuild_content_types(old_types, names));
    types->second = new_types;

    DORVEL_TRY(archive, zip_parts(views));
    return core::write_file_atomically(output, archive);
}

}  // namespace dorvel::docx
