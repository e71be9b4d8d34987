// TeX source extraction: the LaTeX stored in future record 102 right after the
// MTEF header, decoded from the code page it was written in. Works on the raw
// bytes so it succeeds even where the record reader would refuse the body.
#include <algorithm>
#include <cstdio>

#include "dorvel/math/mathtype_ansi.hpp"
#include "dorvel/math/mtef.hpp"
#include "dorvel/math/mtef_records.hpp"
#include "reverse/recovery.hpp"

namespace dorvel::math {

namespace {

constexpr std::string_view kTranslator = "TeX Input Language";

}  // namespace

Result<std::vector<std::uint8_t>> without_tex_source(std::span<const std::uint8_t> mtef) {
    MtefReader reader(mtef);
    if (mtef.size() < 5 || mtef[0] != 5) return Error("not an MTEF version 5 stream");
    reader.position = 5;
    auto key = reader.read_string();
    auto options = key.ok() ? reader.read_byte() : Decoded<std::uint8_t>(std::move(key).error());
    if (!options.ok()) return Error(options.error().display());
    const std::size_t body = reader.position;
    auto records = read_records(reader, 0);
    if (!records.ok()) return Error(records.error().display());
    std::vector<std::uint8_t> out(mtef.begin(), mtef.begin() + static_cast<std::ptrdiff_t>(body));
    std::size_t at = body;
    for (const MtefRecord& r : *records) {
        if (!recovery::is_tex_source_record(r)) continue;
        out.insert(out.end(), mtef.begin() + static_cast<std::ptrdiff_t>(at),
                   mtef.begin() + static_cast<std::ptrdiff_t>(r.start_offset));
        at = r.end_offset;
    }
    out.insert(out.end(), mtef.begin() + static_cast<std::ptrdiff_t>(at), mtef.end());
    return out;
}

Result<std::string> extract_tex_source(std::span<const std::uint8_t> mtef, const SourceCodePage& code_page) {
    if (mtef.size() < 7) return Error("MTEF payload is too short to contain a version 5 header");
    if (mtef[0] != 5) return Error("unsupported MTEF version " + std::to_string(mtef[0]) + "; expected version 5");
    auto key_end = std::find(mtef.begin() + 5, mtef.end(), 0);
    if (key_end == mtef.end()) return Error("MTEF application key is not null-terminated");
    std::size_t pos = static_cast<std::size_t>(key_end - mtef.begin()) + 1;
    if (pos >= mtef.size()) return Error("MTEF header is missing the equation-options byte");
    ++pos;

    std::span<const std::uint8_t> source;
    for (;;) {
        if (pos >= mtef.size() || mtef[pos] < 100)
            return Error(
                "MTEF payload does not contain a TeX Input Language source record; "
                "structural fallback is not available");
        std::uint8_t tag = mtef[pos++];
        if (pos >= mtef.size()) return Error("MTEF unsigned integer is truncated");
        std::size_t len = mtef[pos++];
        if (len == 0xFF) {
            if (mtef.size() - pos < 2) return Error("MTEF extended unsigned integer is truncated");
            len = mtef[pos] | (mtef[pos + 1] << 8);
            pos += 2;
        }
        if (mtef.size() - pos < len) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02x", tag);
            return Error("MTEF future record 0x" + std::string(hex) + " is truncated: need " + std::to_string(len) +
                         " bytes");
        }
        auto payload = mtef.subspan(pos, len);
        pos += len;
        if (tag != 102) continue;
        auto nul = std::find(payload.begin(), payload.end(), 0);
        if (nul == payload.end()) return Error("MTEF TeX-source record has no translator terminator");
        std::string_view translator(reinterpret_cast<const char*>(payload.data()),
                                    static_cast<std::size_t>(nul - payload.begin()));
        if (translator != kTranslator) continue;
        auto rest = payload.subspan(static_cast<std::size_t>(nul - payload.begin()) + 1);
        auto end = std::find(rest.begin(), rest.end(), 0);
        if (end == rest.end()) return Error("MTEF TeX-source record has no source terminator");
        source = rest.first(static_cast<std::size_t>(end - rest.begin()));
        break;
    }

    DORVEL_TRY(forced, code_page.override());
    if (!forced) {
        if (source.empty()) return std::string();
        if (source.size() > 0x7FFFFFFF) return Error("MTEF TeX source is too large for Windows code-page conversion");
        return decode_tex_source_escapes(decode_active_code_page(code_page.active, source));
    }
    auto text = decode_strict(*forced, source);
    if (!text)
        return Error("invalid MTEF TeX source for " + std::string(display_name(*forced)) + "; set " +
                     std::string(kSourceEncodingVariable) + " to the source Windows code page");
    return decode_tex_source_escapes(*text);
}

}  // namespace dorvel::math
