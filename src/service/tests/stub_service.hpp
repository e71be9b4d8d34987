// A stand-in for whatever answers on a service port, for the client tests:
// an HTTP server on 127.0.0.1 and a port the system chooses, answering each
// request with what the test's handler returns and logging "METHOD target"
// of every request. Ends when the value goes.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dorvel/service/service_routes.hpp"

namespace dorvel::service::stub {

struct StubRequest {
    std::string method, target, body, authorization;
};

class StubService {
public:
    using Handler = std::function<ServiceAnswer(const StubRequest&)>;

    explicit StubService(Handler handler) : handler_(std::move(handler)) {
        namespace net = boost::asio;
        acceptor_.open(net::ip::tcp::v4());
        acceptor_.set_option(net::socket_base::reuse_address(true));
        acceptor_.bind({net::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { run(); });
    }
    ~StubService() {
        stop_ = true;
        boost::system::error_code ec;
        // Wake the blocking accept with one last connection.
        boost::asio::ip::tcp::socket poke(ioc_);
        poke.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
        thread_.join();
    }

    std::uint16_t port() const { return port_; }
    std::vector<std::string> log() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return log_;
    }
    std::vector<StubRequest> requests() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }
    // The log without the identity probes: a client on a loaded machine
    // may ask for the identity again when an answer is late, so tests count
    // what came besides them.
    std::vector<std::string> beyond_probes() const {
        std::vector<std::string> rest = log();
        std::erase(rest, std::string("GET /version"));
        return rest;
    }
    std::size_t probes() const { return log().size() - beyond_probes().size(); }
    // The requests for one target, in order.
    std::vector<StubRequest> requests_to(const std::string& target) const {
        std::vector<StubRequest> found = requests();
        std::erase_if(found, [&](const StubRequest& r) { return r.target != target; });
        return found;
    }

private:
    void run() {
        namespace http = boost::beast::http;
        while (!stop_) {
            boost::system::error_code ec;
            boost::asio::ip::tcp::socket socket(ioc_);
            acceptor_.accept(socket, ec);
            if (ec || stop_) continue;
            boost::beast::flat_buffer buffer;
            http::request<http::string_body> request;
            http::read(socket, buffer, request, ec);
            if (ec) continue;
            StubRequest seen{std::string(request.method_string()), std::string(request.target()), request.body(),
                             std::string(request[http::field::authorization])};
            {
                std::lock_guard<std::mutex> hold(mutex_);
                log_.push_back(seen.method + " " + seen.target);
                requests_.push_back(seen);
            }
            ServiceAnswer answer = handler_(seen);
            http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
            for (auto& [name, value] : answer.headers) response.set(name, value);
            response.body() = answer.body;
            response.keep_alive(false);
            response.prepare_payload();
            http::write(socket, response, ec);
            socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        }
    }

    Handler handler_;
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_{ioc_};
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<StubRequest> requests_;
    std::thread thread_;
};

}  // namespace dorvel::service::stub
