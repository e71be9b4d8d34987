#include "dorvel/core/digest.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "dorvel/core/io_error.hpp"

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

std::string sha1_hex(std::string_view bytes) {
    std::array<std::uint8_t, 20> out{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha1(), nullptr);
    return hex_lower(out);
}

struct Sha256Hasher::State {
    EVP_MD_CTX* ctx = nullptr;
    State() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {}
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;
Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(std::string_view bytes) { EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()); }

Sha256 Sha256Hasher::finish() {
    Sha256 out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(state_->ctx, out.data(), &len);
    EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
    return out;
}

Result<Sha256> sha256_file(const std::filesystem::path& path, std::size_t chunk, FileKinds kinds) {
    DORVEL_TRY(file, open_for_reading(path, kinds));
    return sha256_descriptor(file.get(), path, chunk);
}

Result<Sha256> sha256_descriptor(int fd, const std::filesystem::path& path, std::size_t chunk) {
    Sha256Hasher hasher;
    std::string buffer(chunk, '\0');
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error_at_path(errno, path);
        }
        if (n == 0) break;
        hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    return hasher.finish();
}

}  // namespace dorvel::core
