// SHA-256 (and SHA-1) digests as lower-case hexadecimal text (OpenSSL libcrypto).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "dorvel/core/file_io.hpp"
#include "dorvel/error.hpp"

namespace dorvel::core {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::span<const std::uint8_t> bytes);
Sha256 sha256(std::string_view bytes);

// Lower-case hexadecimal, two digits per byte, most significant nibble first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// hex_lower(sha256(bytes)): the 64-digit form used for keys and versions.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// The SHA-1 of the bytes as 40 lower-case hexadecimal digits: the name under
// which a DOCX import finds an embedded object's decoded equation.
std::string sha1_hex(std::string_view bytes);

// SHA-256 over data that arrives in pieces.
class Sha256Hasher {
public:
    Sha256Hasher();
    Sha256Hasher(Sha256Hasher&&) noexcept;
    Sha256Hasher& operator=(Sha256Hasher&&) noexcept;
    ~Sha256Hasher();

    void update(std::string_view bytes);
    // The digest of everything given so far; the hasher starts over.
    Sha256 finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The SHA-256 of a file's contents, read `chunk` bytes at a time; a read
// failure is an error naming the file; `kinds` as for read_file_bytes.
Result<Sha256> sha256_file(const std::filesystem::path& path, std::size_t chunk = 65536,
                           FileKinds kinds = FileKinds::Any);
// The same over an open descriptor, read from its current offset to its
// end; `path` names it in messages. The descriptor stays open.
Result<Sha256> sha256_descriptor(int fd, const std::filesystem::path& path, std::size_t chunk = 65536);

}  // namespace dorvel::core
