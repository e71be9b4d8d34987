#include "dorvel/core/io_error.hpp"

#include <sys/statvfs.h>

#include <cstdio>

#include "dorvel/core/paths.hpp"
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

namespace {

// How the C library, Node.js and Lua word a full disk and a used-up quota.
struct NoSpaceWording {
    std::string_view text;
    std::string_view cause;
};
constexpr NoSpaceWording kNoSpace[] = {
    {"No space left on device", "no space left on the device"},
    {"ENOSPC", "no space left on the device"},
    {"Disk quota exceeded", "the disk quota is used up"},
    {"EDQUOT", "the disk quota is used up"},
};

// Less room than this counts as full: what remains is the file system's
// own reserve and the last, partly written block.
constexpr unsigned long long kNearlyFullBytes = 1ull << 20;

bool nearly_full(const std::filesystem::path& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return false;
    return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kNearlyFullBytes ||
           (fs.f_files > 0 && fs.f_favail == 0);
}

}  // namespace

std::optional<Error> no_space_error(const Error& failure, const std::vector<WrittenFolder>& folders) {
    const std::string text = failure.display();
    std::string_view cause;
    for (const auto& wording : kNoSpace) {
        if (text.find(wording.text) != std::string::npos) {
            cause = wording.cause;
            break;
        }
    }
    if (cause.empty() || folders.empty()) return std::nullopt;
    const WrittenFolder* full = &folders.front();
    for (const WrittenFolder& folder : folders) {
        if (nearly_full(folder.path)) {
            full = &folder;
            break;
        }
    }
    return Error("Cannot write into " + full->role + " " + display_path(full->path) + ": " + std::string(cause) +
                 "; free some space there and build again");
}

}  // namespace dorvel::core
