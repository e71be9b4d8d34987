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
// listener of 3030 (owner 1001), then a row too short to read.
constexpr std::string_view kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:9C40 0100007F:0BD6 01 00000000:00000000 00:00000000 00000000  1000        0 11 1\n"
    "   1: 0100007F:0BD6 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 12 1\n"
    "   2: zz:zz 0100007F:0BD6 01 0 0 0 1000\n";

TEST(SocketTable, RowsInNetworkOrder) {
    const std::uint16_t little = 1;
    if (*reinterpret_cast<const std::uint8_t*>(&little) != 1) GTEST_SKIP() << "the table above is little-endian";
    const auto rows = socket_rows(kTable);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].local.address, v4(127, 0, 0, 1, 0).address);
    EXPECT_EQ(rows[0].local.port, 40000);
    EXPECT_EQ(rows[0].remote.port, 3030);
    EXPECT_EQ(rows[0].state, 1u);
    EXPECT_EQ(rows[0].uid, 1000u);
    EXPECT_EQ(rows[0].inode, 11u);
    EXPECT_EQ(rows[1].state, 0x0Au);
    EXPECT_EQ(rows[1].remote.address, v4(0, 0, 0, 0, 0).address);
    EXPECT_EQ(rows[1].inode, 12u);
    EXPECT_TRUE(socket_rows("header only\n").empty());
}

// A listener proves its process: found at its own address and at no other,
// for this process only, and a connection's own end listens nowhere.
TEST(ListeningSocket, HeldByThisProcessAlone) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::uint16_t port = ntohs(addr.sin_port);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    sockaddr_in mine{};
    len = sizeof mine;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len);

    EXPECT_TRUE(process_listens_at(::getpid(), v4(127, 0, 0, 1, port)));
    EXPECT_FALSE(process_listens_at(::getpid(), v4(127, 0, 0, 2, port)));
    EXPECT_FALSE(process_listens_at(::getpid(), v4(127, 0, 0, 1, ntohs(mine.sin_port))));
    EXPECT_FALSE(process_listens_at(::getppid(), v4(127, 0, 0, 1, port)));
    EXPECT_FALSE(process_listens_at(0, v4(127, 0, 0, 1, port)));
    ::close(client);
    ::close(listener);
    EXPECT_FALSE(process_listens_at(::getpid(), v4(127, 0, 0, 1, port)));
}

TEST(ProcessFacts, IdsSessionAndUser) {
    const auto ids = process_ids();
    EXPECT_NE(std::find(ids.begin(), ids.end(), ::getpid()), ids.end());
    EXPECT_EQ(process_session(::getpid()), ::getsid(0));
    EXPECT_EQ(process_session(0x7ffffff0), std::nullopt);
    EXPECT_EQ(process_user(::getpid()), ::geteuid());
    EXPECT_EQ(process_user(1), 0u);
    EXPECT_EQ(process_user(0x7ffffff0), std::nullopt);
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
