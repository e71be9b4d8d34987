// Hand-built ZIP archives for tests: exact control over names, flags,
// methods and checksums, so unusual archives (CP437 names, duplicates,
// damaged CRCs) can be made without an archiver.
#pragma once

#include <zlib.h>

#include "dorvel/testing/temp_dir.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dorvel::docx::testing {

// Every spec yields one local header with its payload and one matching central directory record.
// The defaults describe a stored, intact entry. Names are never compared, so two specs with the
// same name give a genuine duplicate.
struct ZipEntrySpec {
    std::string name;  // raw name bytes as stored
    std::string data;
    bool deflate = false;
    bool utf8_flag = false;
    bool corrupt_crc = false;
    // Replaces just the uncompressed size, in both headers; the compressed size and the CRC keep
    // describing the real bytes.
    std::uint32_t declared_size_override = 0;  // nonzero: lie about the size
    // Changes the recorded method number alone; whether the payload is compressed still depends on
    // `deflate`.
    std::uint16_t method_override = 0;         // nonzero: a method the reader may refuse
};

// Least significant byte first, as ZIP requires; bits above the low 16 are dropped.
inline void put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, so 0x04034b50 comes out as the bytes 50 4B 03 04, "PK" and two more.
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

inline std::string raw_deflate(const std::string& data) {
    z_stream z{};
    // Negative window bits select a raw deflate stream without zlib header or checksum, the form
    // ZIP stores under method 8.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Sized from the worst-case bound so that the single Z_FINISH call below can complete.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Local entries go straight into `out` while directory records gather in `central`, because the
// directory must follow the last entry yet needs the offset of each one.
inline std::string build_zip(const std::vector<ZipEntrySpec>& entries) {
    std::string out;
    std::string central;
    for (const auto& e : entries) {
        // ZIP checksums cover the uncompressed data, so this is taken before compression. Flipping
        // all the bits guarantees a mismatch.
        std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        if (e.corrupt_crc) crc ^= 0xFFFFFFFFu;
        std::string payload = e.deflate ? raw_deflate(e.data) : e.data;
        std::uint32_t size =
            e.declared_size_override ? e.declared_size_override : static_cast<std::uint32_t>(e.data.size());
        std::uint16_t flags = e.utf8_flag ? 0x0800 : 0;
        std::uint16_t method = e.method_override ? e.method_override : e.deflate ? 8 : 0;
        // Must be read before the header is appended, so that it points at the entry's signature;
        // the first entry gets 0.
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags);
        put16(out, method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(payload.size()));
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += payload;

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, flags);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(payload.size()));
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += e.name;
    }
    // Taken before `central` is appended, since the end record must give where the directory
    // starts.
    std::uint32_t central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    return out;
}

// The shared fixtures, under the names these tests use.
using dorvel::testing::read_file;
using dorvel::testing::TempDir;
using dorvel::testing::write_file;

}  // namespace dorvel::docx::testing
