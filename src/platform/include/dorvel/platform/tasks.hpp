// The project's parallel loops: the items of a loop handed out in index order
// to a few threads, one at a time. Every loop that spreads work over cores
// goes through here, so that thread creation, its failure, the waiting and
// the stopping follow one set of rules.
//
// A loop never depends on its threads: where the system refuses a thread,
// the loop runs with fewer, and a thread that waits for an item nobody has
// taken runs it itself. So every item runs exactly once, also with no
// thread at all.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace dorvel::platform {

// The threads for `items` items when a thread pays off only for
// `per_thread` of them or more (starting one costs more than a few items):
// one per `per_thread` items rounded up, at least 1, at most `limit` (0:
// the cores this process may run on).
unsigned threads_for(std::size_t items, std::size_t per_thread, unsigned limit = 0);

// A loop whose items run on background threads while its owner goes on, and
// which the owner waits on item by item or whole. `body` must be safe to
// call from several threads at once for different items.
class TaskLoop {
public:
    // Starts up to `threads` threads (none when `count` is 0) that run
    // body(i) for i = 0, 1, ... count - 1, each item on whichever thread
    // takes it next.
    TaskLoop(std::size_t count, unsigned threads, std::function<void(std::size_t)> body);
    // Stops handing out items and waits for those under way; items nobody
    // took are skipped.
    ~TaskLoop();
    TaskLoop(const TaskLoop&) = delete;
    TaskLoop& operator=(const TaskLoop&) = delete;

    // Returns once item `i` has run. The loop's own threads take every item
    // in turn, so the caller only waits for them; a loop that got no thread
    // runs the item (and any before it that has not run) on the calling
    // thread instead. Returns at once, the item skipped, when the loop was
    // cancelled before anybody took it. What the body threw for item `i` is
    // thrown here.
    void wait(std::size_t i);
    // Returns once every item has run (every item taken, when cancelled), the
    // calling thread taking items while any are left. The first exception of an item, in index order, is
    // thrown here.
    void wait_all();
    // Hands out no further item; those under way end as they would.
    void cancel();

    // The threads the loop got (for tests: the system may refuse some).
    std::size_t threads() const { return threads_.size(); }

private:
    void work();
    // Takes the next item and runs it with the lock released; false when
    // there is none to take.
    bool run_next(std::unique_lock<std::mutex>& lock);

    std::function<void(std::size_t)> body_;
    std::size_t count_;
    std::mutex mutex_;
    std::condition_variable done_changed_;
    std::vector<bool> done_;
    std::map<std::size_t, std::exception_ptr> failures_;
    std::size_t next_ = 0;      // the next item to hand out
    std::size_t finished_ = 0;  // items that have run
    bool cancelled_ = false;
    std::vector<std::thread> threads_;
};

// Runs body(i) for every i < count on up to `threads` threads, the calling
// thread one of them, and returns when all have run; the first exception of
// an item, in index order, is thrown afterwards.
void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& body);

}  // namespace dorvel::platform
