// `dorvel build html --start-server` as a user runs it: the first build
// leaves a warm service behind, the next one reuses it and writes the page
// the direct road writes, another style file reconfigures it, and `clean`
// stops it before it removes anything.
#include "sandbox.hpp"
#include "template_project.hpp"

#include "dorvel/core/json.hpp"
#include "dorvel/platform/files.hpp"
#include "dorvel/platform/process.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace dorvel::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A port nothing listens on, chosen by the system.
std::uint16_t free_port() {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// The project's work directory under the sandbox's home: where the
// service's files live.
fs::path work_dir(const Sandbox& box) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(box.home() / "projects", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == "server-config.json") return it->path().parent_path();
    }
    return {};
}

core::MetadataValue state_record(const Sandbox& box) {
    return core::read_json(read_file(work_dir(box) / "server-state.json")).value_or(core::MetadataValue());
}

// Waits (bounded) for a stopped service's process to end.
bool process_ends(pid_t pid) {
    for (int i = 0; i < 400 && platform::process_exists(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return !platform::process_exists(pid);
}

TEST(HtmlService, StartServerReusesReconfiguresAndCleanStopsIt) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    make_project(box);
    const std::string port = std::to_string(free_port());
    const std::vector<std::string> build = {"build", "html", "--start-server", "--server-port", port};
    const std::string page_path = "output/html/manuscript.html";

    auto first = box.run(build);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, "[HTML] Building html...\n[OK] HTML created: " + (box.dir() / page_path).string() + "\n");
    const core::MetadataValue record = state_record(box);
    ASSERT_TRUE(record.get("pid")) << read_file(work_dir(box) / "server-state.json");
    const pid_t pid = static_cast<pid_t>(*record.get("pid")->as_u64());
    // Whatever happens below, the service does not outlive the test.
    struct Reaper {
        pid_t pid;
        ~Reaper() { (void)platform::kill_detached(pid); }
    } reaper{pid};
    EXPECT_TRUE(platform::process_exists(pid));
    EXPECT_THAT(read_file(work_dir(box) / "server.log"), HasSubstr("[Pandoc server] Native HTTP service listening on "
                                                                   "http://127.0.0.1:" + port));
    const std::string served = box.read(page_path);
    // The service did not take the build's start lock with it.
    auto lock = platform::FileLock::try_acquire(work_dir(box) / "server-start.lock");
    ASSERT_TRUE(lock.ok()) << lock.error().display();
    EXPECT_TRUE(lock->has_value()) << "the running service holds the start lock";
    lock->reset();

    // The second build reuses the service and gets the same page.
    auto second = box.run(build);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(state_record(box), record);
    EXPECT_EQ(box.read(page_path), served);

    // The direct road writes exactly the same page.
    auto direct = box.run({"build", "html"});
    ASSERT_EQ(direct.exit_code, 0) << direct.err;
    EXPECT_EQ(box.read(page_path), served);

    // A second service on the taken port cannot bind it.
    auto taken = box.run({"__server", "--config", (work_dir(box) / "server-config.json").string(), "--port", port});
    EXPECT_EQ(taken.exit_code, 1);
    EXPECT_EQ(taken.err, "[ERROR] Cannot bind HTML server: Address already in use\n");

    // Another style file is another configuration: the running service takes it.
    box.write("styles/plain.yml", read_file(box.dir() / "style.yml"));
    std::vector<std::string> restyled = build;
    restyled.insert(restyled.end(), {"--style-file", "styles/plain.yml"});
    auto third = box.run(restyled);
    ASSERT_EQ(third.exit_code, 0) << third.err;
    const core::MetadataValue reconfigured = state_record(box);
    EXPECT_EQ(*reconfigured.get("pid"), *record.get("pid"));
    EXPECT_NE(*reconfigured.get("config_digest"), *record.get("config_digest"));

    // clean stops the service, then removes the outputs and the project state.
    auto cleaned = box.run({"clean"});
    ASSERT_EQ(cleaned.exit_code, 0) << cleaned.err;
    EXPECT_EQ(cleaned.out, "[OK] Clean complete (outputs, work and project caches).\n");
    EXPECT_TRUE(process_ends(pid));
    EXPECT_FALSE(box.exists("output"));
    EXPECT_TRUE(work_dir(box).empty());
}

TEST(HtmlService, ServerCommandFailures) {
    Sandbox box;
    box.write("manuscript.md", "# Title\n");
    auto missing = box.run({"__server", "--config", "none.json", "--port", "0"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_THAT(missing.err, ::testing::StartsWith("[ERROR] "));
    EXPECT_THAT(missing.err, HasSubstr("none.json"));
    box.write("two.json", R"({"project_dir":"."} {})");
    auto two = box.run({"__server", "--config", "two.json", "--port", "0"});
    EXPECT_EQ(two.exit_code, 1);
    EXPECT_THAT(two.err, ::testing::StartsWith("[ERROR] trailing characters"));
    // Only loopback addresses are listened on.
    box.write("server-secret", "s");
    box.write("ok.json", R"({"project_dir":".","pandoc_args":[]})");
    auto outside = box.run({"__server", "--config", "ok.json", "--host", "0.0.0.0", "--port", "0"});
    EXPECT_EQ(outside.exit_code, 1);
    EXPECT_EQ(outside.err,
              "[ERROR] Cannot bind HTML server: 0.0.0.0 is not a loopback address; the service only listens on this "
              "computer\n");
}

}  // namespace
}  // namespace dorvel::e2e
