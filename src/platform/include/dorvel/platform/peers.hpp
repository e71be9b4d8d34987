// Who is at the other end of a local connection, and what a local process
// was started with: the facts the HTML service and its client need to tell
// their own processes and connections from those of other local users.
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

// The user id that owns the socket whose own end is `local` and whose peer
// is `remote`, looked up in a table in the form of /proc/net/tcp or
// /proc/net/tcp6 (`text`); nothing when no row matches.
std::optional<std::uint32_t> socket_owner_in_table(std::string_view text, const SocketEnd& local,
                                                   const SocketEnd& remote);

// The owner of the local socket at `local` connected to `remote`, from the
// system's tables; nothing when it cannot be told (not a local connection,
// tables unreadable).
std::optional<std::uint32_t> local_socket_owner(const SocketEnd& local, const SocketEnd& remote);

// The arguments a running process was started with (argv, program
// included), from /proc/<pid>/cmdline. Errors: the process is gone or its
// arguments cannot be read.
Result<std::vector<std::string>> process_arguments(pid_t pid);

}  // namespace dorvel::platform
