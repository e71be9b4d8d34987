#include "dorvel/service/service_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <limits>
#include <list>
#include <optional>
#include <thread>

#include "dorvel/core/file_io.hpp"
#include "dorvel/service/server_config.hpp"
#include "dorvel/service/service_client.hpp"
#include "dorvel/service/service_identity.hpp"

namespace dorvel::service {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Connections the accept loop's thread holds: those whose request head has
// not arrived yet, and those it has answered itself and lets finish
// sending. A new connection is always taken; when this many are held, one
// is closed first: the oldest already answered, else the oldest that has
// sent nothing at all, else the oldest. A client that sends its request at
// once (the owner's build, the identity probe) has its head read as soon as
// it is accepted, so however many idle connections a local process opens
// and reopens, it gets through. No per-connection lookup is made: with 300
// reconnecting idle connections, finding each one's local user in the
// system's socket tables cost about 70 ms of processor time per accept (109
// accepts in 10 s, and every owner build timed out); without it an accept
// costs about 0.1 ms.
constexpr std::size_t kMaxHeldConnections = 256;
// POST /shutdown may go beyond the in-flight limit by this many: a full
// queue must not keep its owner from stopping the service.
constexpr std::size_t kControlReserve = 4;
// After the system refused a new descriptor, accepting pauses this long.
constexpr std::chrono::milliseconds kAcceptPause{20};
constexpr std::uint32_t kMaxHeadBytes = 64 * 1024;
// How long a refused client gets to finish sending before the connection is
// closed: closing with unread bytes would reset it and lose the answer.
constexpr std::chrono::seconds kLingerLimit{2};
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;

void close_on_exec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

http::response<http::string_body> to_http(ServiceAnswer answer) {
    http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
    for (auto& [name, value] : answer.headers) response.set(name, value);
    response.body() = std::move(answer.body);
    response.keep_alive(false);
    response.prepare_payload();
    return response;
}

std::optional<std::string_view> field(const http::fields& fields, http::field name) {
    auto it = fields.find(name);
    if (it == fields.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

bool asks_for_continue(const http::fields& fields) {
    auto expect = field(fields, http::field::expect);
    return expect && beast::iequals(beast::string_view(expect->data(), expect->size()), "100-continue");
}

using HeadParser = http::request_parser<http::empty_body>;

// Starts one operation with `start`, which is given the callback its
// completion handler must call, and runs the thread's loop until it has
// ended. When the deadline passes first, the operation is cancelled (the
// connection stays open, so an answer can still be sent). True when the
// deadline passed.
template <class Start>
bool run_with_deadline(net::io_context& ioc, tcp::socket& socket, std::chrono::milliseconds deadline, Start start) {
    bool expired = false, done = false;
    net::steady_timer timer(ioc, deadline);
    timer.async_wait([&](beast::error_code ec) {
        if (ec || done) return;
        expired = true;
        beast::error_code ignored;
        socket.cancel(ignored);
    });
    start([&] {
        done = true;
        timer.cancel();
    });
    ioc.restart();
    ioc.run();
    return expired;
}

// One request on its own thread, with an event loop of its own, so that the
// body read and the answer have deadlines without touching the accept loop.
void serve_on_thread(int fd, tcp protocol, beast::flat_buffer buffer, std::unique_ptr<HeadParser> head,
                     std::shared_ptr<ServiceShared> shared, std::shared_ptr<InFlightCount> in_flight,
                     std::chrono::milliseconds body_timeout) {
    net::io_context ioc;
    tcp::socket socket(ioc, protocol, fd);
    const auto& fields = head->get();
    ServiceRequest request;
    request.method = std::string(fields.method_string());
    request.target = std::string(fields.target());
    if (auto length = head->content_length()) request.declared_length = *length;
    const bool has_body = head->content_length().value_or(0) > 0 || head->chunked();
    bool body_read = !has_body;
    std::unique_ptr<HeadParser> pending_head = std::move(head);

    request.read_body = [&](std::size_t limit) -> Result<std::string> {
        if (!pending_head) return Error("Request body was already read");
        if (asks_for_continue(pending_head->get())) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            beast::error_code ec;
            run_with_deadline(ioc, socket, body_timeout, [&](auto finished) {
                net::async_write(socket, net::buffer(kContinue.data(), kContinue.size()),
                                 [&ec, finished](beast::error_code e, std::size_t) {
                                     ec = e;
                                     finished();
                                 });
            });
            if (ec) return Error(ec.message());
        }
        http::request_parser<http::string_body> parser(std::move(*pending_head));
        pending_head.reset();
        parser.body_limit(limit);
        beast::error_code ec;
        const bool expired = run_with_deadline(ioc, socket, body_timeout, [&](auto finished) {
            http::async_read(socket, buffer, parser, [&ec, finished](beast::error_code e, std::size_t) {
                ec = e;
                finished();
            });
        });
        if (ec == http::error::body_limit) return Error("Invalid request body length");
        if (expired) return Error("Request body did not arrive within " + std::to_string(body_timeout.count()) + " ms");
        if (ec) return Error(ec.message());
        body_read = true;
        return std::move(parser.get().body());
    };

    request.client_gone = [&socket] {
        pollfd watched{socket.native_handle(), POLLRDHUP, 0};
        return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    };

    auto send = [&](ServiceAnswer answer) {
        auto response = to_http(std::move(answer));
        run_with_deadline(ioc, socket, body_timeout, [&](auto finished) {
            http::async_write(socket, response, [finished](beast::error_code, std::size_t) { finished(); });
        });
    };
    handle_service_request(request, shared, in_flight, send);

    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    if (!body_read) {
        // Let the client finish its upload so that it reads the answer
        // instead of a reset connection.
        std::size_t drained = 0;
        char sink[16 * 1024];
        std::function<void(beast::error_code, std::size_t)> on_read;
        run_with_deadline(ioc, socket, kLingerLimit, [&](auto finished) {
            on_read = [&, finished](beast::error_code e, std::size_t n) {
                drained += n;
                if (!e && drained < kLingerBytes) {
                    socket.async_read_some(net::buffer(sink), on_read);
                } else {
                    finished();
                }
            };
            socket.async_read_some(net::buffer(sink), on_read);
        });
    }
    socket.close(ignored);
}

class Connection;

struct LoopState {
    std::shared_ptr<ServiceShared> shared;
    std::shared_ptr<InFlightCount> in_flight;
    RequestGuard guard;
    ServiceTimeouts timeouts;
    // The connections held on this thread, oldest first.
    std::list<Connection*> held;

    // Closes one held connection (kMaxHeldConnections).
    void make_room();
};

// A connection on the accept loop's thread until its request head is in:
// then it is refused or answered there, or handed to a request thread.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<LoopState> loop)
        : stream_(std::move(socket)), loop_(std::move(loop)) {}
    ~Connection() { release(); }

    void start() {
        position_ = loop_->held.insert(loop_->held.end(), this);
        held_ = true;
        parser_ = std::make_unique<HeadParser>();
        parser_->header_limit(kMaxHeadBytes);
        // The declared length is judged by the routes, which answer it.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        stream_.expires_after(loop_->timeouts.head);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
    }

    // Whether its head is still awaited, and whether it has sent nothing.
    bool waiting() const { return waiting_; }
    bool silent() {
        if (!waiting_ || buffer_.size() > 0) return false;
        int pending = 0;
        return ::ioctl(stream_.socket().native_handle(), FIONREAD, &pending) == 0 && pending == 0;
    }

    // Closes the connection; its pending operation ends with an error and
    // the connection goes.
    void drop() {
        release();
        beast::error_code ignored;
        stream_.socket().close(ignored);
    }

private:
    void release() {
        if (!held_) return;
        held_ = false;
        loop_->held.erase(position_);
    }

    void on_head(beast::error_code ec) {
        waiting_ = false;
        // A head that does not parse is told so; a client that went away
        // or never sent a head (end of stream, the head's time-out) is not.
        if (ec && ec.category() == http::make_error_code(http::error::bad_method).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message) {
            return refuse(error_response("Malformed request head: " + ec.message(), 400));
        }
        if (ec) return release();
        const auto& fields = parser_->get();
        RequestHead head;
        head.method = std::string_view(fields.method_string().data(), fields.method_string().size());
        head.target = std::string_view(fields.target().data(), fields.target().size());
        head.host = field(fields, http::field::host);
        head.origin = field(fields, http::field::origin);
        head.authorization = field(fields, http::field::authorization);
        head.host_headers = fields.count(http::field::host);
        std::string transfer_encoding;
        for (auto [it, end] = fields.equal_range(http::field::transfer_encoding); it != end; ++it) {
            if (!transfer_encoding.empty()) transfer_encoding += ", ";
            transfer_encoding.append(it->value().data(), it->value().size());
        }
        if (fields.count(http::field::transfer_encoding) > 0) head.transfer_encoding = transfer_encoding;
        head.content_length = fields.count(http::field::content_length) > 0;
        if (auto refusal = refuse_request(head, loop_->guard)) return refuse(std::move(*refusal));
        // /version never waits for the state lock, so it is answered here
        // and never refused for a full queue: a busy service still shows
        // that it runs, and what is ahead of a new request. While the
        // service drains it still answers, so a client waiting for the stop
        // tells a draining service from a new one.
        if (head.method == "GET" && head.target == "/version") {
            return refuse(version_answer(*loop_->shared, loop_->in_flight->load()));
        }
        if (loop_->shared->stop.load()) return refuse(error_response("Service is stopping", 503));

        const bool control = head.method == "POST" && head.target == "/shutdown";
        const std::size_t limit = kMaxRequestsInFlight + (control ? kControlReserve : 0);
        if (loop_->in_flight->fetch_add(1) >= limit) {
            loop_->in_flight->fetch_sub(1);
            return refuse(error_response("Conversion queue is full", 503));
        }
        const int fd = ::fcntl(stream_.socket().native_handle(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            loop_->in_flight->fetch_sub(1);
            return refuse(error_response("Service cannot take the request", 503));
        }
        const tcp protocol = stream_.socket().local_endpoint(ec).protocol();
        try {
            std::thread(serve_on_thread, fd, protocol, std::move(buffer_), std::move(parser_), loop_->shared,
                        loop_->in_flight, loop_->timeouts.body)
                .detach();
        } catch (const std::system_error&) {
            ::close(fd);
            loop_->in_flight->fetch_sub(1);
            buffer_.clear();
            return refuse(error_response("Service cannot take the request", 503));
        }
        // The request thread owns its copy of the connection now.
        drop();
    }

    // Answers from the loop's thread, then lets the client finish sending
    // before the connection closes.
    void refuse(ServiceAnswer answer) {
        response_.emplace(to_http(std::move(answer)));
        stream_.expires_after(loop_->timeouts.head);
        http::async_write(stream_, *response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            self->stream_.expires_after(kLingerLimit);
            self->drain();
        });
    }

    void drain() {
        stream_.async_read_some(net::buffer(sink_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->drained_ += n;
            if (!ec && self->drained_ < kLingerBytes) return self->drain();
            self->release();
        });
    }

    beast::tcp_stream stream_;
    std::shared_ptr<LoopState> loop_;
    bool held_ = false;
    bool waiting_ = true;
    std::list<Connection*>::iterator position_;
    beast::flat_buffer buffer_;
    std::unique_ptr<HeadParser> parser_;
    std::optional<http::response<http::string_body>> response_;
    char sink_[16 * 1024];
    std::size_t drained_ = 0;
};

void LoopState::make_room() {
    Connection* victim = nullptr;
    for (Connection* connection : held) {
        if (!connection->waiting()) {
            victim = connection;
            break;
        }
    }
    for (auto it = held.begin(); !victim && it != held.end(); ++it) {
        if ((*it)->silent()) victim = *it;
    }
    if (!victim && !held.empty()) victim = held.front();
    if (victim) victim->drop();
}

// Accept failures that come from the load rather than from the listener:
// the loop makes room and goes on.
bool passing_accept_failure(const beast::error_code& ec) {
    return ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory ||
           ec == net::error::connection_aborted || ec.value() == ENFILE || ec == net::error::connection_reset;
}

bool is_loopback(const net::ip::address& address) {
    if (address.is_loopback()) return true;
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).is_loopback();
    }
    return false;
}

Error bind_error(std::string text) { return Error("Cannot bind HTML server: " + std::move(text)); }

}  // namespace

Result<bool> resolves_to_loopback_only(const std::string& host) {
    net::io_context ioc;
    tcp::resolver resolver(ioc);
    beast::error_code ec;
    auto endpoints = resolver.resolve(host, "0", tcp::resolver::numeric_service, ec);
    if (ec) return Error(ec.message());
    return std::all_of(endpoints.begin(), endpoints.end(),
                       [](const auto& entry) { return is_loopback(entry.endpoint().address()); });
}

struct ServiceListener::Impl {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::optional<Error> accept_failure;
};

ServiceListener::ServiceListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ServiceListener::~ServiceListener() = default;

Result<std::unique_ptr<ServiceListener>> ServiceListener::open(const std::string& host, std::uint16_t port) {
    auto impl = std::make_unique<Impl>();
    beast::error_code ec;
    tcp::resolver resolver(impl->ioc);
    auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
    if (ec) return bind_error(ec.message());
    for (const auto& entry : endpoints) {
        if (!is_loopback(entry.endpoint().address())) {
            return bind_error(host + " is not a loopback address; the service only listens on this computer");
        }
    }
    std::string last_failure = "no address to listen on";
    for (const auto& entry : endpoints) {
        tcp::acceptor& acceptor = impl->acceptor;
        if (acceptor.is_open()) acceptor.close(ec);
        acceptor.open(entry.endpoint().protocol(), ec);
        if (ec) {
            last_failure = ec.message();
            continue;
        }
        close_on_exec(acceptor.native_handle());
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
        acceptor.bind(entry.endpoint(), ec);
        if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (ec) {
            last_failure = ec.message();
            acceptor.close(ec);
            continue;
        }
        return std::unique_ptr<ServiceListener>(new ServiceListener(std::move(impl)));
    }
    return bind_error(last_failure);
}

std::uint16_t ServiceListener::port() const {
    beast::error_code ec;
    auto endpoint = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

Status ServiceListener::serve(const std::shared_ptr<ServiceShared>& shared,
                              const std::shared_ptr<InFlightCount>& in_flight, const RequestGuard& guard,
                              ServiceTimeouts timeouts) {
    auto loop = std::make_shared<LoopState>(LoopState{shared, in_flight, guard, timeouts});
    Impl& impl = *impl_;
    net::steady_timer pause(impl.ioc);
    std::function<void()> accept_next = [&] {
        impl.acceptor.async_accept([&](beast::error_code ec, tcp::socket socket) {
            if (ec == net::error::operation_aborted) return;
            if (ec && passing_accept_failure(ec)) {
                loop->make_room();
                pause.expires_after(kAcceptPause);
                pause.async_wait([&](beast::error_code waited) {
                    if (!waited) accept_next();
                });
                return;
            }
            if (ec) {
                impl.accept_failure = Error(ec.message());
                return;
            }
            close_on_exec(socket.native_handle());
            if (loop->held.size() >= kMaxHeldConnections) loop->make_room();
            std::make_shared<Connection>(std::move(socket), loop)->start();
            accept_next();
        });
    };
    accept_next();
    while (!shared->stop.load()) {
        impl.ioc.run_for(kReceiveTimeout);
        if (impl.accept_failure) {
            impl.ioc.stop();
            return *impl.accept_failure;
        }
    }

    // Nothing more is accepted; answers already under way from this thread
    // still go out while the requests in flight end.
    beast::error_code ignored;
    impl.acceptor.cancel(ignored);
    pause.cancel();
    const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
    while (in_flight->load() != 0 && std::chrono::steady_clock::now() < deadline) {
        impl.ioc.run_for(std::chrono::milliseconds(10));
    }
    impl.ioc.stop();
    return {};
}

Status serve_project_service(const fs::path& config_path, const std::string& host, std::uint16_t port,
                             ServiceHost runs_for) {
    const core::WarningSink log = runs_for.engine.messages;
    DORVEL_TRY(text, core::read_file_bytes(config_path));
    DORVEL_TRY(config, deserialize_server_config(text));
    DORVEL_TRY(secret, read_service_secret(config_path.parent_path() / kSecretFileName));
    DORVEL_TRY(listener, ServiceListener::open(host, port));
    DORVEL_TRY(state, prepare_service_worker(std::move(config), std::move(runs_for)));

    auto shared = std::make_shared<ServiceShared>(std::move(state));
    {
        auto held = shared->state.lock();
        shared->identity_snapshot = service_identity_json(*held);
    }
    auto in_flight = std::make_shared<InFlightCount>(0);
    const std::string base_url = service_base_url(host, listener->port());
    RequestGuard guard{base_url.substr(std::string_view("http://").size()), std::move(secret)};
    if (log) log("[Pandoc server] Native HTTP service listening on " + base_url);

    DORVEL_TRY_STATUS(listener->serve(shared, in_flight, guard));
    {
        auto held = shared->state.lock();
        if (!shared->state.poisoned()) engine::stop_pandoc_worker(held->worker);
    }
    if (log) log("[Pandoc server] Native service stopped");
    return {};
}

}  // namespace dorvel::service
