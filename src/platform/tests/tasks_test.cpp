/*
 * Checks the loop that runs a body once per item index, on background threads, on the waiting
 * thread or on both. A TaskLoop is started and then collected with wait() for one item or
 * wait_all() for the rest, while parallel_for does both in one call. The tests fix how many
 * threads are chosen, that no item is lost or repeated, what cancelling leaves out and which
 * waiter receives an exception.
 */
#include "dorvel/platform/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace dorvel::platform {
namespace {

// The count is the items divided by per_thread, rounded up, then held between one and the limit: 9
// items at 8 each need 2 threads, and 100 at 8 would need 13 but are capped at 4.
TEST(TaskLoop, ThreadsForTheItems) {
    struct Row {
        const char* name;
        std::size_t items, per_thread;
        unsigned limit, threads;
    } rows[] = {
        {"no_items_still_one", 0, 8, 4, 1},
        {"one_share", 8, 8, 4, 1},
        {"a_second_share_started", 9, 8, 4, 2},
        {"capped_by_the_limit", 100, 8, 4, 4},
        {"per_thread_zero_counts_as_one", 100, 0, 3, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(threads_for(row.items, row.per_thread, row.limit), row.threads);
    }
}

// The rows include no items, no background threads and more threads than items, where some threads
// find nothing to do.
TEST(TaskLoop, EveryItemRunsExactlyOnce) {
    struct Row {
        std::size_t count;
        unsigned threads;
    } rows[] = {{0, 0}, {0, 4}, {1, 0}, {5, 0}, {100, 1}, {1000, 4}, {3, 8}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.count) + " items on " + std::to_string(row.threads) + " threads");
        // The counters are atomic because several threads may bump them, and the vector gets its
        // full size at once because atomics cannot be moved.
        std::vector<std::atomic<int>> runs(row.count);
        parallel_for(row.count, row.threads, [&](std::size_t i) { ++runs[i]; });
        for (std::size_t i = 0; i < row.count; ++i) EXPECT_EQ(runs[i].load(), 1) << "item " << i;

        std::vector<std::atomic<int>> background(row.count);
        TaskLoop loop(row.count, row.threads, [&](std::size_t i) { ++background[i]; });
        loop.wait_all();
        for (std::size_t i = 0; i < row.count; ++i) EXPECT_EQ(background[i].load(), 1) << "item " << i;
    }
}

// Without a thread, waiting for an item runs it and the ones before it, in
// order, on the waiting thread, and nothing after it.
TEST(TaskLoop, WaitingRunsWhatNobodyTook) {
    // Plain vectors need no lock here: with zero threads the body runs on this thread alone.
    std::vector<std::size_t> order;
    std::vector<std::thread::id> ran_on;
    TaskLoop loop(6, 0, [&](std::size_t i) {
        order.push_back(i);
        ran_on.push_back(std::this_thread::get_id());
    });
    EXPECT_EQ(loop.threads(), 0u);
    loop.wait(3);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3}));
    // Item 1 already ran on the way to item 3, so this wait adds nothing.
    loop.wait(1);
    EXPECT_EQ(order.size(), 4u);
    loop.wait_all();
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    for (const auto& id : ran_on) EXPECT_EQ(id, std::this_thread::get_id());
}

// What an item wrote is there once wait() returns for it, whichever thread
// ran it.
TEST(TaskLoop, AnItemsResultIsThereOnceWaitedFor) {
    constexpr std::size_t kItems = 500;
    // Each item writes only its own slot, and no lock guards it; wait(i) is what puts that write
    // before the read below.
    std::vector<std::string> out(kItems);
    TaskLoop loop(kItems, 3, [&](std::size_t i) { out[i] = "item " + std::to_string(i); });
    for (std::size_t i = 0; i < kItems; ++i) {
        loop.wait(i);
        ASSERT_EQ(out[i], "item " + std::to_string(i));
    }
}

TEST(TaskLoop, CancelledItemsNobodyTookAreSkipped) {
    // Two gates hold the single thread inside item 0: started tells the test that the item was
    // taken, and released keeps it there until cancel() has been called. Items 1 to 4 are thus
    // still untaken at that moment.
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::atomic<int>> runs(5);
    {
        TaskLoop loop(5, 1, [&](std::size_t i) {
            ++runs[i];
            if (i == 0) {
                started.set_value();
                released.wait();
            }
        });
        // Without this wait, cancel() could come before the thread has taken item 0, and its count
        // would not be certain.
        started.get_future().wait();
        loop.cancel();
        // Must come before the waits, since wait_all() cannot finish while item 0 is still
        // blocked.
        release.set_value();
        loop.wait(3);  // returns without running it
        loop.wait_all();
    }
    EXPECT_EQ(runs[0].load(), 1);
    for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(runs[i].load(), 0) << "item " << i;
}

TEST(TaskLoop, AnItemsExceptionReachesItsWaiter) {
    auto body = [](std::size_t i) {
        if (i == 2 || i == 4) throw std::runtime_error("item " + std::to_string(i));
    };
    for (unsigned threads : {0u, 2u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        TaskLoop loop(6, threads, body);
        EXPECT_NO_THROW(loop.wait(1));
        try {
            // With zero threads this wait also runs item 2, which throws. That exception is kept
            // for item 2's own waiter, and the one that comes out here is item 4's.
            loop.wait(4);
            ADD_FAILURE() << "item 4 threw nothing";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 4");
        }
        try {
            parallel_for(6, threads, body);
            ADD_FAILURE() << "the loop threw nothing";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 2");  // the first in index order
        }
    }
}

}  // namespace
}  // namespace dorvel::platform
