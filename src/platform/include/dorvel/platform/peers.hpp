// What a local process is and holds: its user, session and arguments, and
// whether it listens where a connection arrives. The facts the HTML
// service's client needs to tell the project's own service from any other
// process that answers on its port.
#pragma once

#include "dorvel/error.hpp"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::platform {

// One end of a TCP connection: 4 (IPv4) or 16 (IPv6) address bytes in
// network order and the port.
struct SocketEnd {
    std::vector<std::uint8_t> address;
    std::uint16_t port = 0;
};

// One row of a table in the form of /proc/net/tcp or /proc/net/tcp6.
struct SocketRow {
    SocketEnd local, remote;
    unsigned state = 0;  // the kernel's TCP state; 0x0A listens
    std::uint32_t uid = 0;
    std::uint64_t inode = 0;
};
// The rows of such a table; lines that are not rows are skipped.
std::vector<SocketRow> socket_rows(std::string_view text);

// Whether process `pid` holds a TCP socket that listens where a connection
// to `end` arrives: at that port, on that address or on the wildcard
// address of its family (an IPv4 address also on a dual-stack IPv6
// wildcard). False when its descriptors cannot be read, as for the
// processes of another user.
bool process_listens_at(pid_t pid, const SocketEnd& end);

// The user a running process belongs to (the owner of /proc/<pid>).
std::optional<uid_t> process_user(pid_t pid);

// The ids of the running processes (the numeric entries of /proc).
std::vector<pid_t> process_ids();

// The session a running process belongs to, from /proc/<pid>/stat; nothing
// when it cannot be read.
std::optional<pid_t> process_session(pid_t pid);

// The arguments a running process was started with (argv, program
// included), from /proc/<pid>/cmdline. Errors: the process is gone or its
// arguments cannot be read.
Result<std::vector<std::string>> process_arguments(pid_t pid);

}  // namespace dorvel::platform
