#include "dorvel/core/digest.hpp"

#include <openssl/evp.h>

namespace dorvel::core {

Sha256 sha256(std::span<const std::uint8_t> bytes) {
    Sha256 out{};
    unsigned int len = 0;
    // EVP_Digest only fails on allocation failure inside OpenSSL, which the
    // one-shot SHA-256 path does not perform.
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

Sha256 sha256(std::string_view bytes) {
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return hex_lower(sha256(bytes)); }
std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

}  // namespace dorvel::core
