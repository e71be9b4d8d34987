// Reads the central directory of a ZIP by hand, so tests check the bytes we
// promise (order, times, modes, flags) independently of the ZIP library.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::core::testing {

struct ZipEntryLayout {
    std::string name;
    std::uint16_t flags;
    std::uint16_t method;
    std::uint16_t dos_time;
    std::uint16_t dos_date;
    std::uint8_t made_by_os;
    std::uint32_t external_attributes;
    std::uint16_t extra_length;
};

struct ZipLayout {
    std::vector<ZipEntryLayout> entries;
    std::uint16_t comment_length;
};

inline std::uint32_t le(std::string_view b, std::size_t at, int bytes) {
    if (at + bytes > b.size()) throw std::runtime_error("truncated zip");
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

inline ZipLayout read_zip_layout(std::string_view zip) {
    std::size_t eocd = zip.rfind(std::string_view("PK\x05\x06", 4));
    if (eocd == std::string_view::npos) throw std::runtime_error("no end record");
    ZipLayout layout;
    const std::uint32_t count = le(zip, eocd + 10, 2);
    std::size_t at = le(zip, eocd + 16, 4);
    layout.comment_length = static_cast<std::uint16_t>(le(zip, eocd + 20, 2));
    for (std::uint32_t i = 0; i < count; ++i) {
        if (le(zip, at, 4) != 0x02014b50) throw std::runtime_error("bad central header");
        ZipEntryLayout e;
        e.made_by_os = static_cast<std::uint8_t>(le(zip, at + 5, 1));
        e.flags = static_cast<std::uint16_t>(le(zip, at + 8, 2));
        e.method = static_cast<std::uint16_t>(le(zip, at + 10, 2));
        e.dos_time = static_cast<std::uint16_t>(le(zip, at + 12, 2));
        e.dos_date = static_cast<std::uint16_t>(le(zip, at + 14, 2));
        const std::uint32_t name_len = le(zip, at + 28, 2);
        e.extra_length = static_cast<std::uint16_t>(le(zip, at + 30, 2));
        const std::uint32_t comment_len = le(zip, at + 32, 2);
        e.external_attributes = le(zip, at + 38, 4);
        e.name = std::string(zip.substr(at + 46, name_len));
        layout.entries.push_back(e);
        at += 46 + name_len + e.extra_length + comment_len;
    }
    return layout;
}

}  // namespace dorvel::core::testing
