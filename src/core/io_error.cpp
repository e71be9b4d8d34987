#include "dorvel/core/io_error.hpp"

#include <cstdio>

#include "dorvel/platform/system.hpp"

namespace dorvel::core {

std::string os_error_text(const std::error_code& ec) { return ec.message(); }

std::string quoted_path(const std::filesystem::path& path) {
    const std::string& text = path.native();
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

Error error_at_path(std::string_view text, const std::filesystem::path& path) {
    std::string message(text);
    message += " at path ";
    message += quoted_path(path);
    return Error(std::move(message));
}

Error os_error_at_path(int error_number, const std::filesystem::path& path) {
    return error_at_path(platform::errno_text(error_number), path);
}

Error os_error_at_path(const std::error_code& ec, const std::filesystem::path& path) {
    return error_at_path(os_error_text(ec), path);
}

}  // namespace dorvel::core
