#include "dorvel/platform/peers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvel::platform {
namespace {

SocketEnd v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
    return SocketEnd{{a, b, c, d}, port};
}

// Two rows as the kernel writes them on a little-endian machine: a
// connection from 127.0.0.1:40000 (owner 1000) to 127.0.0.1:3030, and the
// listener of 3030 (owner 1001).
constexpr std::string_view kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:9C40 0100007F:0BD6 01 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
    "   1: 0100007F:0BD6 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 2 1\n";

TEST(SocketOwner, FindsTheRowOfBothEnds) {
    const std::uint16_t little = 1;
    if (*reinterpret_cast<const std::uint8_t*>(&little) != 1) GTEST_SKIP() << "the table above is little-endian";
    struct Row {
        const char* name;
        SocketEnd local, remote;
        std::optional<std::uint32_t> owner;
    } rows[] = {
        {"client_end", v4(127, 0, 0, 1, 40000), v4(127, 0, 0, 1, 3030), 1000u},
        {"listener", v4(127, 0, 0, 1, 3030), v4(0, 0, 0, 0, 0), 1001u},
        {"other_port", v4(127, 0, 0, 1, 40001), v4(127, 0, 0, 1, 3030), std::nullopt},
        {"ends_swapped", v4(127, 0, 0, 1, 3030), v4(127, 0, 0, 1, 40000), std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(socket_owner_in_table(kTable, row.local, row.remote), row.owner) << row.name;
    }
    EXPECT_EQ(socket_owner_in_table("header only\n", rows[0].local, rows[0].remote), std::nullopt);
    EXPECT_EQ(socket_owner_in_table("h\n 0: zz:zz 0100007F:0BD6 01 0 0 0 1000\n", rows[0].local, rows[0].remote),
              std::nullopt);
}

TEST(SocketOwner, OwnLoopbackConnectionIsOurs) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    sockaddr_in mine{};
    len = sizeof mine;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len);
    auto end_of = [](const sockaddr_in& a) {
        SocketEnd end;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&a.sin_addr.s_addr);
        end.address.assign(bytes, bytes + 4);
        end.port = ntohs(a.sin_port);
        return end;
    };
    EXPECT_EQ(local_socket_owner(end_of(mine), end_of(addr)), ::geteuid());
    ::close(client);
    ::close(listener);
}

TEST(ProcessArguments, OwnArgumentsAndMissingProcess) {
    auto args = process_arguments(::getpid());
    ASSERT_TRUE(args) << args.error().display();
    ASSERT_FALSE(args->empty());
    EXPECT_THAT(args->front(), ::testing::HasSubstr("dorvel_platform_tests"));
    EXPECT_FALSE(process_arguments(0));
    EXPECT_FALSE(process_arguments(0x7ffffff0));
}

}  // namespace
}  // namespace dorvel::platform
