// SHA-256 digests as lower-case hexadecimal text (OpenSSL libcrypto).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dorvel::core {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::span<const std::uint8_t> bytes);
Sha256 sha256(std::string_view bytes);

// Lower-case hexadecimal, two digits per byte, most significant nibble first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// hex_lower(sha256(bytes)): the 64-digit form used for keys and versions.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace dorvel::core
