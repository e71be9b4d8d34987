// The helper pool against small stand-in helpers written as shell scripts.
#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <thread>

#include "dorvel/testing/files.hpp"
#include "dorvel/testing/temp_dir.hpp"
#include "helper/formula_helper.hpp"

namespace dorvel::wmf {
namespace {

// Answers every request with its id; REPLY replaces the rest of the answer.
constexpr const char* kEcho = R"(#!/bin/sh
while IFS= read -r line; do
  id=$(printf '%s' "$line" | sed 's/^{"id":\([0-9]*\).*/\1/')
  printf '{"id":%s,%s}\n' "$id" "${REPLY_BODY:-\"ok\":true,\"seen\":\"yes\"}"
done
)";

struct HelperFixture {
    testing::TempDir dir{"dorvel-helper-test-"};

    FormulaHelperSettings settings(std::string_view body,
                                   std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        FormulaHelperSettings s;
        s.program = testing::write_script(dir / "helper.sh", body);
        s.deadline = deadline;
        s.max_helpers = 2;
        return s;
    }
};

std::string request_error(FormulaHelperPool& pool) {
    auto lease = pool.acquire();
    if (!lease) return "acquire: " + lease.error().display();
    auto answer = lease->request("\"op\":\"ping\"");
    return answer ? std::string("ok") : answer.error().display();
}

TEST(FormulaHelperPool, AnswersAndReusesOneHelper) {
    HelperFixture f;
    FormulaHelperPool pool(f.settings(kEcho));
    for (int i = 0; i < 3; ++i) {
        auto lease = pool.acquire();
        ASSERT_TRUE(lease.ok()) << lease.error().display();
        auto answer = lease->request("\"op\":\"ping\"");
        ASSERT_TRUE(answer.ok()) << answer.error().display();
        EXPECT_EQ(*answer->get("seen")->as_string(), "yes");
    }
    EXPECT_EQ(pool.started(), 1u);
}

// A thread gets back the helper it had last while that one is idle, even
// when another thread gave its own back later: each thread and its helper
// keep to one core.
TEST(FormulaHelperPool, EachThreadGetsBackItsOwnHelper) {
    HelperFixture f;
    FormulaHelperPool pool(f.settings(kEcho));
    // A helper is told by its own list of known engines.
    using Id = const std::vector<std::string>*;
    std::binary_semaphore to_other{0}, to_main{0};
    Id main_first = nullptr, main_again = nullptr, other_first = nullptr, other_again = nullptr;
    std::thread other([&] {
        to_other.acquire();
        {
            auto lease = pool.acquire();  // the main thread holds its own
            if (lease) other_first = &lease->known_engines();
        }
        to_main.release();
        to_other.acquire();  // the main thread gave its helper back after this one
        {
            auto lease = pool.acquire();
            if (lease) other_again = &lease->known_engines();
        }
        to_main.release();
    });
    {
        auto lease = pool.acquire();
        ASSERT_TRUE(lease.ok());
        main_first = &lease->known_engines();
        to_other.release();
        to_main.acquire();
    }
    to_other.release();
    to_main.acquire();
    {
        auto lease = pool.acquire();  // the other thread gave its helper back last
        ASSERT_TRUE(lease.ok());
        main_again = &lease->known_engines();
    }
    other.join();
    ASSERT_NE(main_first, nullptr);
    ASSERT_NE(other_first, nullptr);
    EXPECT_NE(main_first, other_first);
    EXPECT_EQ(other_again, other_first);
    EXPECT_EQ(main_again, main_first);
    EXPECT_EQ(pool.started(), 2u);
}

TEST(FormulaHelperPool, FailuresStopTheHelperAndTheNextRequestStartsAnother) {
    // Only the deadline case waits for the deadline; the others fail at
    // once and keep the long default, so a busy machine cannot turn their
    // failure into a missed deadline.
    struct Case {
        const char* name;
        std::string script;
        std::string error;
        std::chrono::milliseconds deadline = std::chrono::seconds(20);
    };
    const std::string hang_first = std::string(R"(#!/bin/sh
if [ ! -e "$0.started" ]; then : > "$0.started"; while read -r line; do :; done; fi
)") + (kEcho + 10);
    const Case cases[] = {
        {"missed deadline", hang_first,
         "the formula helper did not answer within 1500 ms; it was stopped and will be restarted for the next formula",
         std::chrono::milliseconds(1500)},
        {"crash", "#!/bin/sh\nread -r line\necho boom >&2\nexit 3\n",
         "the formula helper exited (exit code: 3) before answering: boom"},
        {"answer to another request", "#!/bin/sh\nread -r line\necho '{\"id\":99,\"ok\":true}'\nsleep 5\n",
         "the formula helper answered another request"},
        {"malformed answer", "#!/bin/sh\nread -r line\necho 'not json'\nsleep 5\n",
         "the formula helper sent a malformed answer: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HelperFixture f;
        FormulaHelperPool pool(f.settings(c.script, c.deadline));
        const std::string first = request_error(pool);
        EXPECT_EQ(first.substr(0, c.error.size()), c.error);
        if (std::string_view(c.name) == "missed deadline") {
            // The stopped helper is replaced by a fresh one that answers.
            EXPECT_EQ(request_error(pool), "ok");
            EXPECT_EQ(pool.started(), 2u);
        }
    }
}

TEST(FormulaHelperPool, RefusalKeepsTheHelper) {
    HelperFixture f;
    std::string script =
        "#!/bin/sh\nexport REPLY_BODY='\"ok\":false,\"error\":\"no such engine\"'\n" + std::string(kEcho + 10);
    FormulaHelperPool pool(f.settings(script));
    EXPECT_EQ(request_error(pool), "the formula helper failed: no such engine");
    EXPECT_EQ(request_error(pool), "the formula helper failed: no such engine");
    EXPECT_EQ(pool.started(), 1u);
}

TEST(FormulaHelperPool, OversizedAnswerIsRefusedUnbuffered) {
    HelperFixture f;
    auto settings = f.settings("#!/bin/sh\nread -r line\nhead -c 100000 /dev/zero | tr '\\0' x\nsleep 5\n");
    settings.answer_limit = 4096;
    FormulaHelperPool pool(settings);
    EXPECT_EQ(request_error(pool), "the formula helper's answer exceeds the protocol limit");
}

TEST(FormulaHelperPool, UnstartableHelperIsAnError) {
    FormulaHelperSettings settings;
    settings.program = "/nonexistent/dorvel-formula-helper";
    FormulaHelperPool pool(settings);
    auto lease = pool.acquire();
    ASSERT_FALSE(lease.ok());
    EXPECT_EQ(lease.error().message(), "cannot start the formula helper");
}

TEST(FormulaHelperPool, ConcurrentCallersShareAtMostTheLimit) {
    HelperFixture f;
    FormulaHelperPool pool(f.settings(kEcho));
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                auto lease = pool.acquire();
                if (lease && lease->request("\"op\":\"ping\"")) ++answered;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered.load(), 30);
    EXPECT_LE(pool.started(), 2u);
}

}  // namespace
}  // namespace dorvel::wmf
