// Just enough of the OpenType file format to name a font's faces: the table
// directory of each face (one, or several in a collection) and the family
// name in its naming table.
#include <cstdint>
#include <optional>

#include "dorvel/latex2wmf/typeset.hpp"
#include "dorvel/platform/utf8.hpp"

namespace dorvel::wmf {
namespace {

// Bounds-checked big-endian reads over the font's bytes. Offsets come from the file itself, so a
// read past the end returns nullopt for the caller to handle. It holds only a view, so the data
// must outlive it.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}
    std::optional<std::uint32_t> u32(std::size_t at) const {
        // Compares the bytes left instead of computing at + 4, which could wrap around for a huge
        // offset.
        if (at > data_.size() || data_.size() - at < 4) return std::nullopt;
        return std::uint32_t(byte(at)) << 24 | std::uint32_t(byte(at + 1)) << 16 | std::uint32_t(byte(at + 2)) << 8 |
               byte(at + 3);
    }
    std::optional<std::uint16_t> u16(std::size_t at) const {
        if (at > data_.size() || data_.size() - at < 2) return std::nullopt;
        return static_cast<std::uint16_t>(byte(at) << 8 | byte(at + 1));
    }
    std::optional<std::string_view> bytes(std::size_t at, std::size_t length) const {
        if (at > data_.size() || data_.size() - at < length) return std::nullopt;
        return data_.substr(at, length);
    }

private:
    // The cast comes before any shift because char may be signed, and a byte from 0x80 up would
    // otherwise spread sign bits over its neighbours. The range is checked by the callers.
    std::uint8_t byte(std::size_t at) const { return static_cast<std::uint8_t>(data_[at]); }
    std::string_view data_;
};

struct Table {
    std::uint32_t offset = 0, length = 0;
};

std::string decode_name(std::string_view raw, std::uint16_t platform) {
    std::string out;
    if (platform == 0 || platform == 3) {  // UTF-16BE
        std::u16string units;
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
            units.push_back(
                static_cast<char16_t>(static_cast<std::uint8_t>(raw[i]) << 8 | static_cast<std::uint8_t>(raw[i + 1])));
        for (std::size_t i = 0; i < units.size(); ++i) {
            char32_t c = units[i];
            // Joins a surrogate pair and steps over its second half: D83D DE00 becomes 0x10000 +
            // 0xF400 + 0x200 = 0x1F600. An unpaired surrogate is passed on as it is.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
                c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
            platform::append_utf8(out, c);
        }
    } else {  // Macintosh Roman: the ASCII half is all a family name uses
        for (char c : raw) platform::append_utf8(out, static_cast<std::uint8_t>(c) < 0x80 ? c : U'\uFFFD');
    }
    return out;
}

// The family as the engine names faces: the typographic family (name 16)
// when there is one, else the family (name 1); English Windows or Unicode
// names first, Macintosh names last.
std::optional<std::string> family_name(const Reader& r, Table name) {
    auto count = r.u16(name.offset + 2), strings = r.u16(name.offset + 4);
    if (!count || !strings) return std::nullopt;
    std::optional<std::string> best;
    int best_rank = -1;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::size_t rec = name.offset + 6 + 12 * static_cast<std::size_t>(i);
        auto platform = r.u16(rec), encoding = r.u16(rec + 2), language = r.u16(rec + 4), id = r.u16(rec + 6),
             length = r.u16(rec + 8), offset = r.u16(rec + 10);
        // A record cut off by the end of the data stops the search but keeps the best name found
        // so far.
        if (!platform || !encoding || !language || !id || !length || !offset) return best;
        if (*id != 16 && *id != 1) continue;
        // The 10 outweighs the platform bonus of at most 3, so a name 16 beats a name 1 whatever
        // their platforms: a Macintosh name 16 scores 10, an English Windows name 1 scores 3.
        int rank = *id == 16 ? 10 : 0;
        if (*platform == 3 && *language == 0x0409) rank += 3;
        else if (*platform == 0) rank += 2;
        else if (*platform == 3) rank += 1;
        else if (*platform != 1) continue;
        // On equal rank the earlier record stays. The rank is raised only once a name has been
        // decoded, so an unreadable or empty one does not block a lower-ranked name.
        if (rank <= best_rank) continue;
        auto raw = r.bytes(name.offset + std::size_t(*strings) + *offset, *length);
        if (!raw) continue;
        std::string text = decode_name(*raw, *platform);
        if (text.empty()) continue;
        best = std::move(text);
        best_rank = rank;
    }
    return best;
}

// Reads one face whose table directory begins at start, which is 0 for a plain font and an offset
// from the header for a collection.
std::optional<FontFace> parse_face(const Reader& r, std::size_t start) {
    auto version = r.u32(start);
    auto tables = r.u16(start + 4);
    if (!version || !tables || *tables == 0) return std::nullopt;
    if (*version != 0x00010000 && *version != 0x4F54544F /* OTTO */ && *version != 0x74727565 /* true */)
        return std::nullopt;
    std::optional<Table> name, head, maxp;
    bool math = false;
    for (std::uint32_t i = 0; i < *tables; ++i) {
        const std::size_t rec = start + 12 + 16 * static_cast<std::size_t>(i);
        auto tag = r.u32(rec), offset = r.u32(rec + 8), length = r.u32(rec + 12);
        if (!tag || !offset || !length) return std::nullopt;
        // Table offsets count from the beginning of the file, not from start. One table reaching
        // outside the data rejects the whole face, even if its tag is not used here.
        if (!r.bytes(*offset, *length)) return std::nullopt;
        const Table t{*offset, *length};
        switch (*tag) {
            case 0x6E616D65: name = t; break;     // name
            case 0x68656164: head = t; break;     // head
            case 0x6D617870: maxp = t; break;     // maxp
            case 0x4D415448: math = true; break;  // MATH
            default: break;
        }
    }
    // Of these three only the naming table is read; the other two just have to be present.
    if (!name || !head || !maxp) return std::nullopt;
    auto family = family_name(r, *name);
    if (!family) return std::nullopt;
    return FontFace{std::move(*family), math};
}

}  // namespace

std::vector<FontFace> parse_font_faces(std::string_view data) {
    const Reader r(data);
    std::vector<FontFace> faces;
    if (data.size() >= 12 && data.substr(0, 4) == "ttcf") {
        // The count is only a claim by the file. The loop stops at the first offset beyond the
        // data, so a huge count cannot run past the file's size.
        const std::uint32_t count = r.u32(8).value_or(0);
        for (std::uint32_t i = 0; i < count; ++i) {
            auto offset = r.u32(12 + 4 * static_cast<std::size_t>(i));
            if (!offset) break;  // the rest of the directory is cut off
            // A face that cannot be read is left out, so an index in the result may differ from
            // the face's index in the collection.
            if (auto face = parse_face(r, *offset)) faces.push_back(std::move(*face));
        }
        return faces;
    }
    if (auto face = parse_face(r, 0)) faces.push_back(std::move(*face));
    return faces;
}

}  // namespace dorvel::wmf
