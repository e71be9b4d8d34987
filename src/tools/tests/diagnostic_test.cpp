#include "dorvel/tools/diagnostic.hpp"
#include "dorvel/tools/tool_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "test_servers.hpp"

namespace dorvel::tools {
namespace {

using testing::TempDir;

Result<std::string> sh(const std::string& script, std::uint64_t timeout = 15) {
    return run_diagnostic_command("/bin/sh", {"-c", script}, timeout);
}

TEST(Diagnostic, KeepsTheFirstMebibyteOfAChattyChild) {
    auto text = sh("head -c 5242880 /dev/zero | tr '\\0' 'x'");
    ASSERT_TRUE(text.ok()) << text.error().display();
    EXPECT_EQ(text->size(), kDiagnosticCaptureLimit);
}

TEST(Diagnostic, OutputsAndFailures) {
    auto both = sh("echo '  out  '; echo err >&2");
    ASSERT_TRUE(both.ok());
    EXPECT_EQ(*both, "out\nerr");
    auto err_only = sh("echo only-err >&2");
    ASSERT_TRUE(err_only.ok());
    EXPECT_EQ(*err_only, "only-err");

    auto failed = sh("echo boom >&2; exit 2");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().display(), "/bin/sh failed (exit code: 2): boom");

    auto signalled = sh("kill -9 $$");
    ASSERT_FALSE(signalled.ok());
    EXPECT_EQ(signalled.error().display(), "/bin/sh failed (signal: 9): ");

    auto missing = run_diagnostic_command("/nonexistent/tool", {}, 5);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "Cannot launch /nonexistent/tool");
}

TEST(Diagnostic, TimeOutKillsTheToolAndWhatItStarted) {
    // A sleep length unique to this process, so runs of this test elsewhere
    // on the machine are not counted.
    std::string length = "37." + std::to_string(::getpid());
    auto start = std::chrono::steady_clock::now();
    auto r = sh("sleep " + length + " & sleep " + length, 1);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "Diagnostic command timed out: /bin/sh");
    // Generous: the machine may be loaded; the sleeps would take 37 s.
    EXPECT_LT(elapsed, std::chrono::seconds(15));
    // The bracket keeps pgrep's own shell from matching its pattern.
    std::string pattern = "sleep 37[.]" + std::to_string(::getpid()) + "$";
    auto left = sh("for i in $(seq 25); do pgrep -f '" + pattern + "' || exit 0; sleep 0.2; done");
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(*left, "");
}

struct ProbeCase {
    const char* tool;
    const char* output;
    const char* error;  // empty for success
};

TEST(Diagnostic, ProbeReadsVersionLines) {
    const ProbeCase cases[] = {
        {"pandoc", "pandoc.exe 3.11", ""},
        {"pandoc", "Features: +lua\nPandoc 3.11.0.1", ""},
        {"pandoc", "pandoc 4.0", ""},
        {"pandoc", "pandoc 3.10", ""},
        {"pandoc", "pandoc 3.9.9", "Pandoc 3.9.9 is older than 3.10"},
        {"pandoc", "pandoc 3", "Pandoc 3 is older than 3.10"},
        {"pandoc-crossref", "pandoc-crossref v0.3.17.1", ""},
        {"pandoc", "version 3.11", "Unrecognized version output"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto script = dir.path() / "tool";
        testing::write_file(script, std::string("#!/bin/sh\nprintf '%s\\n' '") + c.output + "'\n");
        ::chmod(script.c_str(), 0755);
        auto status = probe_tool_version(version_command(c.tool, script, "PATH"), kVersionProbeSeconds);
        if (*c.error) {
            ASSERT_FALSE(status.ok()) << c.output;
            EXPECT_EQ(status.error().display(), c.error);
        } else {
            EXPECT_TRUE(status.ok()) << c.output << ": " << status.error().display();
        }
    }
}

TEST(Diagnostic, ProbeTimeOutIsFifteenSecondsUnlessSet) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {nullptr, 15},
        {"120", 120},
        {"+30", 30},
        {"1", 1},
        {"86400", 86400},
        // Anything but a whole number of seconds in range keeps the default.
        {"", 15},
        {"0", 15},
        {"-5", 15},
        {"2.5", 15},
        {"20s", 15},
        {" 20", 15},
        {"86401", 15},
        {"99999999999999999999999", 15},
    };
    for (const auto& [value, seconds] : cases) {
        platform::Environment env;
        if (value) env.set("DORVEL_VERSION_PROBE_SECONDS", value);
        EXPECT_EQ(version_probe_seconds(env), seconds) << (value ? value : "unset");
    }

    // The probe keeps to the setting: a tool that would answer after half a
    // minute is stopped at one second.
    TempDir dir;
    const auto tool = dir.path() / "pandoc";
    testing::write_script(tool, "sleep 30\necho 'pandoc 3.12'\n");
    auto status =
        probe_tool_version(version_command("pandoc", tool, "PATH"),
                           version_probe_seconds(platform::Environment({{"DORVEL_VERSION_PROBE_SECONDS", "1"}})));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().display(), "Diagnostic command timed out: " + tool.string());
}

TEST(Diagnostic, VersionFloorComparesElementByElement) {
    const std::pair<const char*, bool> cases[] = {
        {"3.10", true},   {"3.10.0", true}, {"3.11.2.1", true}, {"4", true},
        {"3.9.9", false}, {"2.19", false},  {"3", false},
    };
    for (const auto& [version, ok] : cases) {
        auto r = version_at_least(version, 3, 10);
        ASSERT_TRUE(r.ok()) << version;
        EXPECT_EQ(*r, ok) << version;
    }
    EXPECT_FALSE(version_at_least("3.99999999999999999999", 3, 10).ok());
}

}  // namespace
}  // namespace dorvel::tools
