#include "dorvel/platform/peers.hpp"

#include "dorvel/platform/system.hpp"

#include <fcntl.h>
#include <unistd.h>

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

bool same_end(const SocketEnd& a, const SocketEnd& b) { return a.port == b.port && a.address == b.address; }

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

// An IPv4 address as the IPv6 tables write it: ::ffff:a.b.c.d.
SocketEnd mapped(const SocketEnd& end) {
    SocketEnd out;
    out.address.assign(10, 0);
    out.address.insert(out.address.end(), {0xff, 0xff});
    out.address.insert(out.address.end(), end.address.begin(), end.address.end());
    out.port = end.port;
    return out;
}

}  // namespace

std::optional<std::uint32_t> socket_owner_in_table(std::string_view text, const SocketEnd& local,
                                                   const SocketEnd& remote) {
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
        // sl local rem st queues timer retransmits uid ...
        const auto fields = fields_of(line);
        if (fields.size() < 8) continue;
        auto own = parse_end(fields[1]);
        auto peer = parse_end(fields[2]);
        if (!own || !peer || !same_end(*own, local) || !same_end(*peer, remote)) continue;
        std::uint32_t uid = 0;
        auto [ptr, ec] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid, 10);
        if (ec != std::errc() || ptr != fields[7].data() + fields[7].size()) return std::nullopt;
        return uid;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> local_socket_owner(const SocketEnd& local, const SocketEnd& remote) {
    // Bounded: a table of a few hundred thousand sockets is still read whole.
    constexpr std::size_t kTableCap = 64u << 20;
    if (local.address.size() == 4 && remote.address.size() == 4) {
        if (auto table = read_small_file("/proc/net/tcp", kTableCap)) {
            if (auto uid = socket_owner_in_table(*table, local, remote)) return uid;
        }
        // A client on a dual-stack socket appears in the IPv6 table.
        if (auto table = read_small_file("/proc/net/tcp6", kTableCap)) {
            return socket_owner_in_table(*table, mapped(local), mapped(remote));
        }
        return std::nullopt;
    }
    if (local.address.size() == 16 && remote.address.size() == 16) {
        if (auto table = read_small_file("/proc/net/tcp6", kTableCap)) {
            return socket_owner_in_table(*table, local, remote);
        }
    }
    return std::nullopt;
}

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

}  // namespace dorvel::platform
