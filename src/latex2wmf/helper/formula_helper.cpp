/*
 * Runs formula requests in child processes over pipes and shares those processes among threads. A
 * lease takes an idle helper or starts one, sends a JSON line through it, waits for the line with
 * the matching id, and hands the helper back when destroyed. One mutex guards the idle list and
 * both counters, while a leased helper is used without the lock because it belongs to one caller.
 * A failure of the process or protocol stops the helper for good, and the pool then frees its slot
 * for a new one.
 */
#include "helper/formula_helper.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "dorvel/core/json.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/platform/system.hpp"
#include "dorvel/platform/utf8.hpp"

namespace dorvel::wmf {

namespace {

// What a crashed helper printed last is shown with its failure.
constexpr std::size_t kStderrCap = 16 * 1024;

std::string seconds_text(std::chrono::milliseconds d) {
    // Whole seconds are shortened and everything else stays in milliseconds: 30000 gives "30 s",
    // 1500 gives "1500 ms".
    const auto ms = d.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

}  // namespace

// One running helper process and its pipes. Used by one caller at a time.
class FormulaHelper {
public:
    static Result<std::unique_ptr<FormulaHelper>> start(const FormulaHelperSettings& settings) {
        platform::Command command;
        command.program = settings.program;
        command.args = settings.args;
        command.env = settings.env;
        command.in = platform::Stdio::pipe();
        command.out = platform::Stdio::pipe();
        command.err = platform::Stdio::pipe();
        auto child = platform::Child::spawn(command);
        if (!child) return Error("cannot start the formula helper").caused_by(child.error());
        auto helper = std::make_unique<FormulaHelper>();
        helper->in_ = child->take_stdin();
        helper->out_ = child->take_stdout();
        helper->err_ = platform::PipeReader(child->take_stderr(), kStderrCap);
        helper->child_ = std::move(*child);
        helper->deadline_ = settings.deadline;
        helper->answer_limit_ = settings.answer_limit;
        return helper;
    }

    ~FormulaHelper() { stop(); }

    // A status query that itself fails counts as not alive, so the pool drops a helper whose state
    // is unknown.
    bool alive() {
        if (failed_) return false;
        auto ended = child_.try_wait();
        return ended && !*ended;
    }

    Result<core::MetadataValue> request(std::string_view members) {
        const std::uint64_t id = ++next_id_;
        // With id 7 and members "a":1 the line sent is {"id":7,"a":1}. The line feed ends the
        // request, so members must not contain a raw one.
        std::string line = "{\"id\":" + std::to_string(id);
        if (!members.empty()) line += "," + std::string(members);
        line += "}\n";
        if (auto sent = platform::write_all(in_.get(), line); !sent) {
            return fail("the formula helper stopped reading its requests (" + sent.error().display() + ")");
        }
        DORVEL_TRY(text, read_line());
        auto answer = core::read_json(text);
        if (!answer || !answer->is_object()) {
            return fail("the formula helper sent a malformed answer" +
                        (answer ? std::string() : ": " + answer.error().display()));
        }
        const core::MetadataValue* answered = answer->get("id");
        // Ids rise by one per request, so a surplus line left in the buffer from an earlier
        // exchange is caught here instead of being taken for this answer.
        if (!answered || answered->as_u64() != id) return fail("the formula helper answered another request");
        const core::MetadataValue* ok = answer->get("ok");
        // A missing or non-boolean "ok" counts as a refusal too. This path returns a plain Error
        // rather than calling fail(): the exchange itself worked, so the helper stays usable for
        // the next formula.
        if (!ok || ok->as_bool() != true) {
            const core::MetadataValue* error = answer->get("error");
            const std::string* message = error ? error->as_string() : nullptr;
            return Error("the formula helper failed: " + (message ? *message : std::string("no reason given")));
        }
        return std::move(*answer);
    }

    // The list lives and dies with the process, so a replacement helper starts with an empty one.
    std::vector<std::string> known_engines;
    // The thread that leased this helper last.
    std::thread::id last_user;

private:
    // Reads up to the next line feed, waiting no longer than the deadline.
    Result<std::string> read_line() {
        // The deadline covers the whole line and is not extended by partial output. It starts once
        // the request has been written, and the steady clock keeps it independent of changes to
        // the system time.
        const auto until = std::chrono::steady_clock::now() + deadline_;
        for (;;) {
            // The search resumes at scanned_, so a long answer arriving in many chunks is not
            // searched from the start each time. Bytes after the line feed stay in the buffer for
            // the next call, which is why scanned_ goes back to 0.
            if (auto newline = buffer_.find('\n', scanned_); newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                scanned_ = 0;
                if (!platform::is_valid_utf8(line)) return fail("the formula helper sent an answer that is not UTF-8");
                return line;
            }
            scanned_ = buffer_.size();
            // Tested only while no line feed has been found and before each further read, so the
            // buffer can pass the limit by at most one chunk.
            if (buffer_.size() > answer_limit_) return fail("the formula helper's answer exceeds the protocol limit");
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return fail("the formula helper did not answer within " + seconds_text(deadline_) +
                            "; it was stopped and will be restarted for the next formula");
            }
            pollfd p{out_.get(), POLLIN, 0};
            // The cast above drops fractions, so one millisecond is added to avoid waking just
            // short of the deadline: 1.7 ms left becomes 1, then a wait of 2. The cap keeps the
            // value within int; a longer deadline is simply waited out in several rounds.
            const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000)));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return fail("cannot wait for the formula helper: " + platform::errno_text(errno));
            }
            if (ready == 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return fail("cannot read the formula helper's answer: " + platform::errno_text(errno));
            }
            // Poll also wakes when the other end is closed, and read then returns 0. The argument
            // is evaluated before fail() runs, so ended_text() sees the helper's own exit status
            // and not that of the kill.
            if (n == 0) return fail(ended_text());
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The helper is of no further use: it is stopped, and the error names
    // how it ended and what it printed.
    Error fail(std::string reason) {
        // Must be set before stop(), which keeps the error output only for a failed helper.
        failed_ = true;
        stop();
        return Error(std::move(reason));
    }

    std::string ended_text() {
        auto status = child_.wait_for(std::chrono::seconds(2));
        std::string text = "the formula helper exited";
        if (status && *status) text += " (" + (*status)->text() + ")";
        return text + " before answering";
    }

    void stop() {
        // Runs once: after a failure the destructor calls it again and must not kill or reap a
        // second time.
        if (stopped_) return;
        stopped_ = true;
        in_.reset();
        (void)child_.kill();
        (void)child_.wait();
        auto err = err_.finish();
        out_.reset();
        if (failed_ && err && !err->bytes.empty()) stderr_tail_ = platform::utf8_lossy(err->bytes);
    }

public:
    std::string stderr_tail_;

private:
    platform::Child child_;
    platform::UniqueFd in_, out_;
    platform::PipeReader err_;
    std::chrono::milliseconds deadline_{};
    std::size_t answer_limit_ = 0;
    std::string buffer_;
    std::size_t scanned_ = 0;
    std::uint64_t next_id_ = 0;
    bool failed_ = false;
    bool stopped_ = false;
};

FormulaHelperPool::FormulaHelperPool(FormulaHelperSettings settings) : settings_(std::move(settings)) {
    limit_ = settings_.max_helpers;
    // hardware_concurrency() may return 0 when the count is unknown, which the clamp turns into 1.
    // Two cores give 2 helpers, sixteen give kDefaultMaxHelpers.
    if (limit_ == 0) limit_ = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kDefaultMaxHelpers);
}

// Defined here because destroying the idle list needs the complete FormulaHelper, which the header
// only declares. Leases keep a plain pointer to the pool, so they must be gone first.
FormulaHelperPool::~FormulaHelperPool() = default;

std::size_t FormulaHelperPool::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

Result<FormulaHelperPool::Lease> FormulaHelperPool::acquire() {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!idle_.empty()) {
            // The helper this thread had last, when it is idle: each thread
            // of a pass and its helper then take turns on one core, where
            // their data stays warm, instead of trading places between
            // cores (a fifth more processor time in both, measured).
            const std::thread::id me = std::this_thread::get_id();
            auto own = std::find_if(idle_.begin(), idle_.end(), [me](const auto& h) { return h->last_user == me; });
            // Without a helper of its own the thread takes the one returned last; the loop
            // condition guarantees there is one.
            if (own == idle_.end()) own = idle_.end() - 1;
            std::unique_ptr<FormulaHelper> helper = std::move(*own);
            idle_.erase(own);
            if (helper->alive()) {
                helper->last_user = me;
                return Lease(*this, std::move(helper));
            }
            --running_;  // ended while idle: dropped, a new one may start
        }
        if (running_ < limit_) break;
        // After waking, the outer loop checks both the idle list and the limit again, since
        // another thread may have been quicker or the wake-up spurious.
        returned_.wait(lock);
    }
    // The slot is claimed before unlocking, so threads starting helpers at the same time cannot
    // exceed the limit, and the slow process start does not block the others. A failed start gives
    // the slot back and wakes a waiter.
    ++running_;
    ++started_;
    lock.unlock();
    auto helper = FormulaHelper::start(settings_);
    if (!helper) {
        lock.lock();
        --running_;
        returned_.notify_one();
        return std::move(helper).error();
    }
    (*helper)->last_user = std::this_thread::get_id();
    return Lease(*this, std::move(*helper));
}

void FormulaHelperPool::give_back(std::unique_ptr<FormulaHelper> helper) {
    std::lock_guard lock(mutex_);
    if (helper && helper->alive()) {
        idle_.push_back(std::move(helper));
    } else {
        // The process is stopped before its slot is released, so running_ does not fall while it
        // still exists.
        helper.reset();
        --running_;
    }
    // Needed in both cases: a waiter can use either the idle helper or the freed slot.
    returned_.notify_one();
}

FormulaHelperPool::Lease::Lease(FormulaHelperPool& pool, std::unique_ptr<FormulaHelper> helper)
    : pool_(&pool), helper_(std::move(helper)) {}

FormulaHelperPool::Lease::Lease(Lease&& other) noexcept : pool_(other.pool_), helper_(std::move(other.helper_)) {}

FormulaHelperPool::Lease::~Lease() {
    // A moved-from lease holds null and gives nothing back, so each helper returns once.
    if (helper_) pool_->give_back(std::move(helper_));
}

Result<core::MetadataValue> FormulaHelperPool::Lease::request(std::string_view members) {
    auto answer = helper_->request(members);
    // The tail is filled only when the helper was stopped by a failure, so a mere refusal of the
    // formula passes through unchanged.
    if (!answer && !helper_->stderr_tail_.empty()) {
        Error error = std::move(answer).error();
        std::string tail(core::trim_unicode(helper_->stderr_tail_));
        if (!tail.empty()) error.caused_by(tail);
        return error;
    }
    return answer;
}

std::vector<std::string>& FormulaHelperPool::Lease::known_engines() { return helper_->known_engines; }

}  // namespace dorvel::wmf
