#include "dorvel/platform/tasks.hpp"

#include <algorithm>
#include <system_error>

#include "dorvel/platform/system.hpp"

namespace dorvel::platform {

unsigned threads_for(std::size_t items, std::size_t per_thread, unsigned limit) {
    const std::size_t wanted =
        (items + std::max<std::size_t>(per_thread, 1) - 1) / std::max<std::size_t>(per_thread, 1);
    const std::size_t most = limit != 0 ? limit : available_cores();
    return static_cast<unsigned>(std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(most, 1)));
}

TaskLoop::TaskLoop(std::size_t count, unsigned threads, std::function<void(std::size_t)> body)
    : body_(std::move(body)), count_(count), done_(count, false) {
    const std::size_t wanted = std::min<std::size_t>(threads, count);
    threads_.reserve(wanted);
    for (std::size_t t = 0; t < wanted; ++t) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;  // the threads started, and the waiting ones, do the rest
        }
    }
}

TaskLoop::~TaskLoop() {
    cancel();
    for (std::thread& thread : threads_) thread.join();
}

void TaskLoop::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
}

bool TaskLoop::run_next(std::unique_lock<std::mutex>& lock) {
    if (cancelled_ || next_ >= count_) return false;
    const std::size_t i = next_++;
    lock.unlock();
    std::exception_ptr failure;
    try {
        body_(i);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    done_[i] = true;
    ++finished_;
    if (failure) failures_.emplace(i, std::move(failure));
    done_changed_.notify_all();
    return true;
}

void TaskLoop::work() {
    std::unique_lock lock(mutex_);
    while (run_next(lock)) {}
}

void TaskLoop::wait(std::size_t i) {
    std::unique_lock lock(mutex_);
    while (!done_[i]) {
        if (next_ <= i && cancelled_) return;  // nobody will take it
        // Without threads of its own the loop runs on its waiters.
        if (next_ <= i && threads_.empty()) {
            run_next(lock);
            continue;
        }
        done_changed_.wait(lock);
    }
    if (auto failure = failures_.find(i); failure != failures_.end()) std::rethrow_exception(failure->second);
}

void TaskLoop::wait_all() {
    std::unique_lock lock(mutex_);
    while (run_next(lock)) {}
    done_changed_.wait(lock, [&] { return finished_ == next_; });
    if (!failures_.empty()) std::rethrow_exception(failures_.begin()->second);
}

void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& body) {
    TaskLoop loop(count, threads > 1 ? threads - 1 : 0, body);
    loop.wait_all();
}

}  // namespace dorvel::platform
