/*
 * Drives the worker's life cycle against a shell script that plays the worker, so each way of
 * failing can be called up by the name of the input file. The fixture starts a worker through
 * `start_pandoc_worker`, and the tests send requests with `convert_with_worker`. A refused
 * conversion leaves the process running, whereas an exit, a missed deadline or an unreadable
 * answer stops it and empties `child`, and a later conversion starts a new one. The script reports
 * its process id as `elapsed_ms`, which lets a test tell the same process from a restarted one.
 * Failure texts quote the worker's log, so the moment at which a test reads that log matters.
 */
#include "dorvel/engine/worker.hpp"

#include <gtest/gtest.h>

#include "dorvel/testing/scoped_env.hpp"
#include "dorvel/testing/temp_dir.hpp"

#include <signal.h>

namespace dorvel::engine {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

// A stand-in worker: it logs its start, then answers each request by the
// name of its input: "exit3" exits with code 3 unanswered, "hang" never
// answers, "garbage" answers with a line that is no JSON, "refused" answers
// "ok" false, anything else "ok" true with its process id as elapsed_ms.
constexpr const char* kFakeWorker = R"(
[ "$1" = --config ] && [ -f "$2" ] || { echo "bad arguments: $*" >&2; exit 9; }
echo "worker $$ started" >&2
while IFS= read -r line; do
    [ -z "$line" ] && exit 0
    case "$line" in
        *'"input":"exit3"'*) echo "giving up" >&2; exit 3 ;;
        *'"input":"hang"'*) exec sleep 30 ;;
        *'"input":"garbage"'*) echo "not json" ;;
        *'"input":"refused"'*) echo '{"ok":false,"error":"pandoc: input.md: does not exist"}' ;;
        *) echo "{\"ok\":true,\"error\":null,\"elapsed_ms\":$$,\"citeproc_cache_hit\":false,\"filters_ms\":{}}" ;;
    esac
done
)";

// The members depend on their order, since `project` and `engine` are built from `dir`. The
// message callback holds `this`, so a fixture must stay where it was created and outlive the
// engines and workers that use the callback.
struct Fixture {
    TempDir dir;
    fs::path project = dir / "project";
    std::vector<std::string> messages;
    // The environment is given in full here: `PATH` lets the script find `sleep`, and
    // `DORVEL_HOME` points into the temporary folder.
    PandocEngine engine{write_script(dir / "bin/fake-worker", kFakeWorker),
                        "bundled",
                        true,
                        {.env = {{"PATH", "/usr/bin:/bin"}, {"DORVEL_HOME", (dir / "home").string()}},
                         .messages = [this](const std::string& line) { messages.push_back(line); }}};
    Fixture() { fs::create_directories(project); }

    // Does not create `work/a` or `state`, which are left to the start itself. Tests change
    // `engine` before calling this when they need another set-up.
    Result<PandocWorker> start() {
        WorkerConfig config{{"--defaults", "x.yml"}, project, {dir / "work/a"}};
        return start_pandoc_worker(engine, config, dir / "state/worker.json", dir / "state/worker.log");
    }
    std::string log_path() const { return (dir / "state/worker.log").string(); }
};

ConversionRequest request(const char* input) { return ConversionRequest{input, "out.html"}; }

// Gives 0 for a failed conversion, which is never the id of a worker process, so a comparison with
// a real id fails instead of reading an absent result.
std::uint64_t pid_of(const Result<WorkerResponse>& r) { return r.ok() ? r->elapsed_ms : 0; }

TEST(PandocWorker, StartWritesTheConfigurationAndConverts) {
    Fixture f;
    auto worker = f.start();
    ASSERT_TRUE(worker.ok()) << worker.error().display();
    EXPECT_EQ(worker->response_timeout, std::chrono::seconds(120));
    EXPECT_TRUE(fs::is_directory(f.dir / "work/a"));
    // The paths are pasted in unescaped, which holds as long as the temporary folder's name has no
    // character that JSON must escape.
    EXPECT_EQ(read_file(f.dir / "state/worker.json"), R"({"pandocArgs":["--defaults","x.yml"],"projectDir":")" +
                                                          f.project.string() + R"(","workDirs":[")" +
                                                          (f.dir / "work/a").string() + R"("]})");
    auto first = convert_with_worker(*worker, request("in.md"));
    ASSERT_TRUE(first.ok()) << first.error().display();
    // The script's `$$` equals the child's id only because the worker is executed directly; a
    // shell left in between would have an id of its own.
    EXPECT_EQ(first->elapsed_ms, static_cast<std::uint64_t>(worker->child->pid()));
}

TEST(PandocWorker, RefusedConversionKeepsTheProcess) {
    Fixture f;
    auto worker = f.start();
    ASSERT_TRUE(worker.ok());
    auto refused = convert_with_worker(*worker, request("refused"));
    ASSERT_FALSE(refused.ok());
    // The worker's own text is passed on unchanged, without the "worker failed" opening and the
    // log that a broken worker's error carries.
    EXPECT_EQ(refused.error().message(), "pandoc: input.md: does not exist");
    const pid_t pid = worker->child->pid();
    EXPECT_EQ(pid_of(convert_with_worker(*worker, request("in.md"))), static_cast<std::uint64_t>(pid));
}

TEST(PandocWorker, KilledWorkerIsRestartedOnTheNextConversion) {
    Fixture f;
    auto worker = f.start();
    ASSERT_TRUE(worker.ok());
    const pid_t old_pid = worker->child->pid();
    ASSERT_TRUE(convert_with_worker(*worker, request("in.md")).ok());
    // The kill is followed by a wait, so the process has surely ended before the next request and
    // the test does not depend on timing.
    ASSERT_EQ(::kill(old_pid, SIGKILL), 0);
    (void)worker->child->wait();
    auto converted = convert_with_worker(*worker, request("in.md"));
    ASSERT_TRUE(converted.ok()) << converted.error().display();
    // Comparing the whole list shows that the restart was announced once and that the first start
    // and conversion announced nothing.
    EXPECT_EQ(f.messages, std::vector<std::string>{std::string(kWorkerRestartLine)});
    EXPECT_NE(converted->elapsed_ms, static_cast<std::uint64_t>(old_pid));
    // The log keeps the lines of both processes.
    const std::string log = read_file(f.log_path());
    EXPECT_NE(log.find("worker " + std::to_string(old_pid) + " started"), std::string::npos) << log;
    EXPECT_NE(log.find("worker " + std::to_string(converted->elapsed_ms) + " started"), std::string::npos) << log;
}

TEST(PandocWorker, WorkerThatExitsBeforeAnswering) {
    Fixture f;
    auto worker = f.start();
    ASSERT_TRUE(worker.ok());
    auto failed = convert_with_worker(*worker, request("exit3"));
    ASSERT_FALSE(failed.ok());
    // Read before the conversion at the end of this test, because the restart adds another
    // "started" line to the same log and the comparison would no longer match.
    const std::string log = read_file(f.log_path());
    // The parts are the reason, the exit code, the log's path and then the log itself without its
    // final newline, hence `size() - 1`.
    EXPECT_EQ(failed.error().message(),
              "Dorvel Pandoc worker failed: worker stdout closed without a response; "
              "exit code: 3; log: " +
                  f.log_path() + "\n" + log.substr(0, log.size() - 1));
    EXPECT_FALSE(worker->child.has_value());  // stopped; the next conversion restarts it
    EXPECT_TRUE(convert_with_worker(*worker, request("in.md")).ok());
}

TEST(PandocWorker, DeadlineStopsAHungWorker) {
    Fixture f;
    auto worker = f.start();
    ASSERT_TRUE(worker.ok());
    // Replaces the default of 120 seconds. It has to stay far below the script's 30-second sleep,
    // or the worker would end before the deadline does its work.
    worker->response_timeout = std::chrono::milliseconds(300);
    auto failed = convert_with_worker(*worker, request("hang"));
    ASSERT_FALSE(failed.ok());
    // Only the beginning is compared, because the log text after it contains a process id. "Still
    // running" shows that the state was described before the worker was stopped.
    EXPECT_EQ(failed.error().message().rfind("Dorvel Pandoc worker failed: no response before the conversion deadline: "
                                             "timed out waiting on channel; process still running; log: " +
                                                 f.log_path() + "\n",
                                             0),
              0u)
        << failed.error().message();
    EXPECT_FALSE(worker->child.has_value());
}

TEST(PandocWorker, UndecodableResponseStopsTheWorker) {
    Fixture f;
    auto worker = f.start();
    ASSERT_TRUE(worker.ok());
    auto failed = convert_with_worker(*worker, request("garbage"));
    ASSERT_FALSE(failed.ok());
    // The answer `not json` begins like `null`, so the decoder fails at the `o` in column 2. The
    // text is searched for inside the message because the log follows it.
    EXPECT_NE(failed.error().message().find("invalid worker JSON response: expected ident at line 1 column 2"),
              std::string::npos)
        << failed.error().message();
    EXPECT_FALSE(worker->child.has_value());
}

TEST(PandocWorker, OrdinaryPandocCannotServe) {
    Fixture f;
    f.engine.is_worker = false;
    auto worker = f.start();
    ASSERT_FALSE(worker.ok());
    EXPECT_EQ(worker.error().message(),
              "The selected ordinary Pandoc cannot run the Dorvel worker; install vqd-pandoc-worker or set "
              "VQD_PANDOC_SERVER_WORKER_COMMAND");
    // The configuration is written before the engine is found unable to serve, so the file is
    // there even though the start failed.
    EXPECT_TRUE(fs::exists(f.dir / "state/worker.json"));
}

// With `is_worker` off, the engine alone could not serve, so a successful start proves that the
// override was used.
TEST(PandocWorker, CommandOverride) {
    Fixture f;
    f.engine.is_worker = false;
    // The host's variable counts, not the process's.
    ScopedEnv process("VQD_PANDOC_SERVER_WORKER_COMMAND", "/nowhere/worker");
    {
        // A command of blanks counts as set but empty and gives its own error; it does not fall
        // back to the engine.
        f.engine.host.env.set("VQD_PANDOC_SERVER_WORKER_COMMAND", "  ");
        auto worker = f.start();
        ASSERT_FALSE(worker.ok());
        EXPECT_EQ(worker.error().message(), "Pandoc server command is empty");
    }
    write_script(f.dir / "my tools/w", std::string("exec \"") + f.dir.path().string() + "/bin/fake-worker\" \"$@\"\n");
    // The quotes keep the path in one piece when the command is split into words.
    f.engine.host.env.set("VQD_PANDOC_SERVER_WORKER_COMMAND", "\"" + (f.dir / "my tools/w").string() + "\"");
    auto worker = f.start();
    ASSERT_TRUE(worker.ok()) << worker.error().display();
    EXPECT_TRUE(convert_with_worker(*worker, request("in.md")).ok());
}

TEST(PandocWorker, FailureTextCarriesOnlyTheEndOfTheLog) {
    Fixture f;
    auto worker = f.start();
    ASSERT_TRUE(worker.ok());
    // Stopped first, so that nothing more is written to the log once the test replaces it.
    stop_pandoc_worker(*worker);
    // The text has 3 + 9996 + 2 = 10001 bytes. The message takes the last 8192, which are 8190 x,
    // the y and the newline, and then drops the newline, leaving the 8191 characters expected
    // below.
    std::string log = "\n  " + std::string(10000 - 4, 'x') + "y\n";
    write_file(f.log_path(), log);
    Error error = describe_worker_failure(*worker, "because");
    EXPECT_EQ(error.message(), "Dorvel Pandoc worker failed: because; process still running; log: " + f.log_path() +
                                   "\n" + std::string(8190, 'x') + "y");
    // Without a log file the message ends after the path, with no empty line behind it.
    fs::remove(f.log_path());
    EXPECT_EQ(describe_worker_failure(*worker, "because").message(),
              "Dorvel Pandoc worker failed: because; process still running; log: " + f.log_path());
}

TEST(PandocWorker, MovedWorkerKeepsItsProcessAndLeavesNothingBehind) {
    Fixture f;
    auto started = f.start();
    ASSERT_TRUE(started.ok());
    PandocWorker moved(std::move(*started));
    // Had the old object kept any of the four, its destruction could interfere with the process
    // that `moved` now owns.
    EXPECT_FALSE(started->child || started->stdin_pipe || started->responses || started->reader);
    EXPECT_TRUE(convert_with_worker(moved, request("in.md")).ok());
}

TEST(PandocWorker, StopTwiceAndDestroyStopped) {
    Fixture f;
    auto worker = f.start();
    ASSERT_TRUE(worker.ok());
    // Saved now because `child` is empty after the stop.
    const pid_t pid = worker->child->pid();
    stop_pandoc_worker(*worker);
    // The second call finds nothing left to stop and must do no harm; the destructor then meets
    // the same emptied state at the end of the test.
    stop_pandoc_worker(*worker);
    EXPECT_FALSE(worker->child || worker->stdin_pipe || worker->responses || worker->reader);
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
    // nobody has waited for still exists in this sense, so the check also proves the wait.
    EXPECT_NE(::kill(pid, 0), 0);  // gone and reaped
}

}  // namespace
}  // namespace dorvel::engine
