// A local process that floods a service with idle connections: it holds
// `count` connections to 127.0.0.1:port that never send a byte, and opens a
// new one for each the service closes, until the value goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace dorvel::service::testing {

class ReconnectingFlood {
public:
    ReconnectingFlood(std::uint16_t port, std::size_t count) : port_(port), fds_(count, -1) {
        for (int& fd : fds_) fd = connect_one();
        thread_ = std::thread([this] { run(); });
    }
    ~ReconnectingFlood() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    ReconnectingFlood(const ReconnectingFlood&) = delete;
    ReconnectingFlood& operator=(const ReconnectingFlood&) = delete;

    // Connections the service closed and the flood opened again.
    std::size_t reconnects() const { return reconnects_.load(); }

    // Waits (at most 30 s) until the service has closed `n` of them.
    bool wait_for_reconnects(std::size_t n) const {
        for (int i = 0; i < 3000 && reconnects_.load() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return reconnects_.load() >= n;
    }

private:
    int connect_one() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port_);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void run() {
        std::vector<pollfd> polled(fds_.size());
        while (!stop_) {
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i] < 0) fds_[i] = connect_one();
                polled[i] = pollfd{fds_[i], POLLIN | POLLRDHUP, 0};
            }
            if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i] < 0 || polled[i].revents == 0) continue;
                char byte;
                if (::recv(fds_[i], &byte, 1, MSG_DONTWAIT) > 0) continue;  // an answer: never expected
                ::close(fds_[i]);
                fds_[i] = connect_one();
                ++reconnects_;
            }
        }
    }

    const std::uint16_t port_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> reconnects_{0};
    std::thread thread_;
};

}  // namespace dorvel::service::testing
