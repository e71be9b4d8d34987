#include "dorvel/engine/worker_protocol.hpp"

#include "dorvel/platform/system.hpp"
#include "dorvel/platform/utf8.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace dorvel::engine {

struct ChannelState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<WorkerMessage> slot;
    bool sender_alive = true;
    bool receiver_alive = true;
};

std::pair<ResponseChannel::Sender, ResponseChannel::Receiver> ResponseChannel::make() {
    auto state = std::make_shared<ChannelState>();
    Sender sender;
    Receiver receiver;
    sender.state_ = state;
    receiver.state_ = std::move(state);
    return {std::move(sender), std::move(receiver)};
}

namespace {

void hang_up(std::shared_ptr<ChannelState>& state, bool ChannelState::*alive) {
    if (!state) return;
    {
        std::lock_guard lock(state->mutex);
        (*state).*alive = false;
    }
    state->changed.notify_all();
    state.reset();
}

}  // namespace

ResponseChannel::Sender& ResponseChannel::Sender::operator=(Sender&& other) noexcept {
    if (this != &other) {
        hang_up(state_, &ChannelState::sender_alive);
        state_ = std::move(other.state_);
    }
    return *this;
}

ResponseChannel::Sender::~Sender() { hang_up(state_, &ChannelState::sender_alive); }

bool ResponseChannel::Sender::send(WorkerMessage message) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->slot || !state_->receiver_alive; });
    if (!state_->receiver_alive) return false;
    state_->slot = std::move(message);
    lock.unlock();
    state_->changed.notify_all();
    return true;
}

ResponseChannel::Receiver& ResponseChannel::Receiver::operator=(Receiver&& other) noexcept {
    if (this != &other) {
        hang_up(state_, &ChannelState::receiver_alive);
        state_ = std::move(other.state_);
    }
    return *this;
}

ResponseChannel::Receiver::~Receiver() { hang_up(state_, &ChannelState::receiver_alive); }

std::variant<WorkerMessage, ResponseChannel::RecvError> ResponseChannel::Receiver::recv_for(
    std::chrono::nanoseconds timeout) {
    if (!state_) return RecvError::Disconnected;
    std::unique_lock lock(state_->mutex);
    const bool ready =
        state_->changed.wait_for(lock, timeout, [&] { return state_->slot.has_value() || !state_->sender_alive; });
    if (state_->slot) {
        WorkerMessage message = std::move(*state_->slot);
        state_->slot.reset();
        lock.unlock();
        state_->changed.notify_all();
        return message;
    }
    return ready ? RecvError::Disconnected : RecvError::Timeout;
}

void read_worker_responses(platform::UniqueFd fd, ResponseChannel::Sender sender) {
    char buffer[8192];
    std::size_t used = 0;  // bytes of the buffer not yet handed on
    std::size_t filled = 0;
    std::string line;
    bool eof = false;
    for (;;) {
        // Take bytes up to and including the next line feed.
        bool complete = false;
        while (!complete) {
            if (used == filled) {
                if (eof) break;
                ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    sender.send(WorkerFailure{"cannot read worker stdout: " + platform::errno_text(errno)});
                    return;
                }
                if (n == 0) {
                    eof = true;
                    break;
                }
                used = 0;
                filled = static_cast<std::size_t>(n);
            }
            const char* start = buffer + used;
            const std::size_t available = filled - used;
            const void* newline = std::memchr(start, '\n', available);
            const std::size_t take = newline ? static_cast<const char*>(newline) - start + 1 : available;
            // Refused as soon as it passes the limit: what a runaway worker
            // writes is never buffered beyond it.
            if (line.size() + take > kWorkerLineLimit) {
                sender.send(WorkerFailure{"worker response exceeds the protocol limit"});
                return;
            }
            line.append(start, take);
            used += take;
            complete = newline != nullptr;
        }
        if (line.empty()) {
            sender.send(WorkerFailure{"worker stdout closed without a response"});
            return;
        }
        if (!platform::is_valid_utf8(line)) {
            sender.send(WorkerFailure{"cannot read worker stdout: stream did not contain valid UTF-8"});
            return;
        }
        if (!sender.send(WorkerLine{std::move(line)})) return;
        line.clear();
    }
}

}  // namespace dorvel::engine
