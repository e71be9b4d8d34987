#include "dorvel/platform/random.hpp"

#include "dorvel/platform/system.hpp"

#include <sys/random.h>

#include <cerrno>

namespace dorvel::platform {

Result<std::string> random_bytes(std::size_t count) {
    std::string out(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("Cannot read random bytes", errno);
        }
        filled += static_cast<std::size_t>(n);
    }
    return out;
}

Result<std::string> random_alnum(std::size_t count) {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr unsigned size = sizeof alphabet - 1;  // 62
    // Bytes of 248 and above are dropped so that every character is equally
    // likely (248 is the largest multiple of 62 that fits in a byte).
    constexpr unsigned limit = 256 - 256 % size;
    std::string out;
    out.reserve(count);
    while (out.size() < count) {
        DORVEL_TRY(bytes, random_bytes(count - out.size() + 8));
        for (unsigned char b : bytes) {
            if (b >= limit) continue;
            out += alphabet[b % size];
            if (out.size() == count) break;
        }
    }
    return out;
}

}  // namespace dorvel::platform
