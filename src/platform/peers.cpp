#include "dorvel/platform/peers.hpp"

#include "dorvel/platform/system.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace dorvel::platform {

namespace {

// The kernel writes each 32-bit word of an address as the hexadecimal of
// its value in host order, so reading a word back and copying its bytes
// gives the address in network order again.
std::optional<SocketEnd> parse_end(std::string_view field) {
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view hex = field.substr(0, colon);
    if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
    SocketEnd end;
    for (std::size_t i = 0; i < hex.size(); i += 8) {
        std::uint32_t word = 0;
        auto [ptr, ec] = std::from_chars(hex.data() + i, hex.data() + i + 8, word, 16);
        if (ec != std::errc() || ptr != hex.data() + i + 8) return std::nullopt;
        std::uint8_t bytes[4];
        std::memcpy(bytes, &word, 4);
        end.address.insert(end.address.end(), bytes, bytes + 4);
    }
    const std::string_view port = field.substr(colon + 1);
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value, 16);
    if (ec != std::errc() || ptr != port.data() + port.size() || value > 0xffff) return std::nullopt;
    end.port = static_cast<std::uint16_t>(value);
    return end;
}

template <class Number>
bool decimal(std::string_view text, Number& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// The kernel's code of a listening TCP socket in the tables.
constexpr unsigned kListenState = 0x0A;

bool all_zero(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) {
        if (b != 0) return false;
    }
    return true;
}

// An IPv4 address as the IPv6 tables write it: ::ffff:a.b.c.d.
SocketEnd mapped(const SocketEnd& end) {
    SocketEnd out;
    out.address.assign(10, 0);
    out.address.insert(out.address.end(), {0xff, 0xff});
    out.address.insert(out.address.end(), end.address.begin(), end.address.end());
    out.port = end.port;
    return out;
}

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

std::optional<std::string> read_small_file(const char* path, std::size_t cap) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char block[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(block, static_cast<std::size_t>(n));
        if (out.size() > cap) break;
    }
    ::close(fd);
    return out;
}

}  // namespace

std::vector<SocketRow> socket_rows(std::string_view text) {
    std::vector<SocketRow> rows;
    std::size_t start = 0;
    bool header = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (header) {
            header = false;
            continue;
        }
        // sl local rem st queues timer retransmits uid timeout inode ...
        const auto fields = fields_of(line);
        if (fields.size() < 10) continue;
        auto own = parse_end(fields[1]);
        auto peer = parse_end(fields[2]);
        SocketRow row;
        if (!own || !peer || !decimal(fields[7], row.uid) || !decimal(fields[9], row.inode)) continue;
        unsigned state = 0;
        auto [ptr, ec] = std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(), state, 16);
        if (ec != std::errc() || ptr != fields[3].data() + fields[3].size()) continue;
        row.local = std::move(*own);
        row.remote = std::move(*peer);
        row.state = state;
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// Whether a connection to `to` arrives at a socket listening at `at`: the
// same port, and the same address or the wildcard address of its family.
bool listens_for(const SocketEnd& at, const SocketEnd& to) {
    return at.port == to.port && at.address.size() == to.address.size() &&
           (at.address == to.address || all_zero(at.address));
}

// The inodes of the sockets on which a connection to `end` can arrive.
std::vector<std::uint64_t> listening_inodes(const SocketEnd& end) {
    constexpr std::size_t kTableCap = 64u << 20;
    std::vector<std::uint64_t> inodes;
    auto collect = [&](const char* table, const SocketEnd& wanted) {
        auto text = read_small_file(table, kTableCap);
        if (!text) return;
        for (const SocketRow& row : socket_rows(*text)) {
            if (row.state == kListenState && listens_for(row.local, wanted)) inodes.push_back(row.inode);
        }
    };
    if (end.address.size() == 4) {
        collect("/proc/net/tcp", end);
        // A dual-stack IPv6 socket takes IPv4 connections as mapped addresses.
        collect("/proc/net/tcp6", mapped(end));
    } else if (end.address.size() == 16) {
        collect("/proc/net/tcp6", end);
    }
    return inodes;
}

}  // namespace

Result<std::vector<std::string>> process_arguments(pid_t pid) {
    if (pid <= 0) return Error("Invalid process id");
    const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    auto text = read_small_file(path.c_str(), 1u << 20);
    if (!text) return os_error("Cannot read the arguments of process " + std::to_string(pid), errno);
    if (text->empty()) return Error("Process " + std::to_string(pid) + " has no arguments (it is ending)");
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\0', start);
        if (end == std::string::npos) end = text->size();
        args.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    return args;
}

bool process_listens_at(pid_t pid, const SocketEnd& end) {
    if (pid <= 0) return false;
    const std::vector<std::uint64_t> inodes = listening_inodes(end);
    if (inodes.empty()) return false;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    // Only a process of this user (or one we may trace) shows its
    // descriptors: another user's process never proves to be ours.
    DIR* fds = ::opendir(dir.c_str());
    if (!fds) return false;
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(fds);
        if (!entry) break;
        char target[64];
        const std::string link = dir + "/" + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string_view text(target, static_cast<std::size_t>(n));
        std::uint64_t inode = 0;
        if (!text.starts_with("socket:[") || !text.ends_with("]") || !decimal(text.substr(8, text.size() - 9), inode)) {
            continue;
        }
        found = std::find(inodes.begin(), inodes.end(), inode) != inodes.end();
    }
    ::closedir(fds);
    return found;
}

std::optional<uid_t> process_user(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    struct stat st {};
    const std::string path = "/proc/" + std::to_string(pid);
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_uid;
}

std::vector<pid_t> process_ids() {
    std::vector<pid_t> ids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return ids;
    while (const dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        if (decimal(entry->d_name, pid) && pid > 0) ids.push_back(pid);
    }
    ::closedir(proc);
    return ids;
}

std::optional<pid_t> process_session(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    auto text = read_small_file(path.c_str(), 64 * 1024);
    if (!text) return std::nullopt;
    // "pid (name) state ppid pgrp session ...": the name may hold spaces
    // and parentheses, so the fields are counted from its last ')'.
    const std::size_t close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    const auto fields = fields_of(std::string_view(*text).substr(close + 1));
    pid_t session = 0;
    if (fields.size() < 4 || !decimal(fields[3], session)) return std::nullopt;
    return session;
}

}  // namespace dorvel::platform
