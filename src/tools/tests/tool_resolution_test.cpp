#include "dorvel/tools/tool_resolution.hpp"

#include "dorvel/core/runtime.hpp"
#include "dorvel/core/warning_sink.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_servers.hpp"

namespace dorvel::tools {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_script;

// A runtime root whose engine answers the two version questions as given.
fs::path fake_runtime(const fs::path& dir, const std::string& version_answer, const std::string& crossref_answer) {
    const fs::path root = dir / "runtime";
    write_script(root / "bin" / "vqd-pandoc-worker", "case \"$1\" in\n  --version) " + version_answer +
                                                         " ;;\n  --vqd-crossref-version) " + crossref_answer +
                                                         " ;;\nesac\n");
    return root;
}

// The status lines go to `status`, when given.
ToolContext context_for(const fs::path& root, core::WarningSink status = {}) {
    return ToolContext{.runtime_resources = core::RuntimeResources{root, root / "pandoc", {}},
                       .settings = {.status = std::move(status), .env = platform::Environment::of_process()}};
}

TEST(NativeEngine, AnswersOfTheEngine) {
    const struct {
        const char* name;
        const char* version;
        const char* crossref;
        const char* error;  // nullptr: both tools come back
    } cases[] = {
        {"usable", "echo 'pandoc 3.10'; echo 'Features: -server'", "echo 'pandoc-crossref v1.0.0 (embedded)'", nullptr},
        {"pandoc too old", "echo 'pandoc 3.9.1'", "echo 'pandoc-crossref v1.0.0'",
         "Dorvel's native engine has no usable Pandoc CLI: {}. {advice}: Pandoc 3.9.1 is older than 3.10"},
        {"no version line", "echo 'hello'", "echo 'pandoc-crossref v1.0.0'",
         "Dorvel's native engine has no usable Pandoc CLI: {}. {advice}: Unrecognized version output"},
        {"crossref run fails", "echo 'pandoc 3.10'", "echo broken >&2; exit 3",
         "Rebuild Dorvel's native engine for embedded crossref: {} failed (exit code: 3): broken"},
        {"crossref answer empty", "echo 'pandoc 3.10'", "true",
         "Dorvel's native engine is missing embedded crossref: {}"},
        {"crossref answer foreign", "echo 'pandoc 3.10'", "echo 'crossref 1.0'",
         "Dorvel's native engine is missing embedded crossref: {}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScopedEnv home("DORVEL_HOME", (dir.path() / "home").c_str());
        const fs::path root = fake_runtime(dir.path(), c.version, c.crossref);
        const std::string engine = (root / "bin" / "vqd-pandoc-worker").string();
        auto context = context_for(root);
        auto found = resolve_native_engine(context);
        if (!c.error) {
            ASSERT_TRUE(found.ok()) << found.error().display();
            ASSERT_TRUE(found->has_value());
            const ToolPair& pair = **found;
            EXPECT_EQ(pair.pandoc.tool_name, "pandoc");
            EXPECT_EQ(pair.pandoc.source_label, "bundled");
            EXPECT_EQ(pair.pandoc.executable_path, engine);
            EXPECT_EQ(pair.crossref.tool_name, "pandoc-crossref");
            EXPECT_EQ(pair.crossref.source_label, "embedded");
            EXPECT_EQ(pair.crossref.version_args, std::vector<std::string>{"--vqd-crossref-version"});
            EXPECT_EQ(context.resolved_tools.size(), 2u);
            // The texts of both version runs are kept, so that doctor shows
            // them without starting the engine again.
            EXPECT_EQ(context.version_texts.at("pandoc"), "pandoc 3.10\nFeatures: -server");
            EXPECT_EQ(context.version_texts.at("pandoc-crossref"), "pandoc-crossref v1.0.0 (embedded)");
            continue;
        }
        ASSERT_FALSE(found.ok());
        std::string expected = c.error;
        expected.replace(expected.find("{}"), 2, engine);
        if (auto at = expected.find("{advice}"); at != std::string::npos) {
            std::string advice = core::reinstall_advice();
            advice[0] = 'R';
            expected.replace(at, 8, advice);
        }
        EXPECT_EQ(found.error().display(), expected);
        EXPECT_TRUE(context.resolved_tools.empty());
    }
}

// An engine that does not answer within the probe's limit is said to have
// timed out, with what to do, not called unusable or in need of a rebuild.
TEST(NativeEngine, AProbeThatTimesOutSaysSo) {
    const struct {
        const char* name;
        const char* version;
        const char* crossref;
        const char* message;
    } cases[] = {
        {"version", "sleep 60", "echo 'pandoc-crossref v1.0.0'",
         "Dorvel's native engine did not answer its version probe: {} used no processor time for 1 seconds. Run "
         "doctor again; on a loaded machine DORVEL_VERSION_PROBE_SECONDS gives it longer"},
        {"crossref", "echo 'pandoc 3.10'", "sleep 60",
         "Dorvel's native engine did not answer its crossref probe: {}. Run doctor again; on a loaded machine "
         "DORVEL_VERSION_PROBE_SECONDS gives it longer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScopedEnv home("DORVEL_HOME", (dir.path() / "home").c_str());
        const fs::path root = fake_runtime(dir.path(), c.version, c.crossref);
        auto context = context_for(root);
        context.settings.version_probe_seconds = 1;
        auto found = resolve_native_engine(context);
        ASSERT_FALSE(found.ok());
        std::string expected = c.message;
        expected.replace(expected.find("{}"), 2, (root / "bin" / "vqd-pandoc-worker").string());
        EXPECT_EQ(found.error().message(), expected);
    }
}

TEST(NativeEngine, AbsentEngine) {
    TempDir dir;
    ScopedEnv home("DORVEL_HOME", (dir.path() / "home").c_str());
    const fs::path root = dir.path() / "runtime";
    fs::create_directories(root / "pandoc");
    auto context = context_for(root);
    auto missing = resolve_native_engine(context);
    ASSERT_FALSE(missing.ok());
    // The advice is how this program is rebuilt and installed, not a
    // packaging it does not have.
    EXPECT_EQ(missing.error().display(),
              "Dorvel's installation is missing its native Pandoc engine; " + core::reinstall_advice());
    EXPECT_NE(missing.error().display().find("scripts/setup.sh"), std::string::npos);

    // A developer source tree goes on to the installed tools instead.
    fs::create_directories(root / "scripts" / "pandoc-server");
    auto none = resolve_native_engine(context);
    ASSERT_TRUE(none.ok()) << none.error().display();
    EXPECT_FALSE(none->has_value());
}

TEST(NativeEngine, SetupPrintsTheEngineAsBothTools) {
    TempDir dir;
    ScopedEnv home("DORVEL_HOME", (dir.path() / "home").c_str());
    const fs::path root = fake_runtime(dir.path(), "echo 'pandoc 3.10'", "echo 'pandoc-crossref v1.0.0 (embedded)'");
    const std::string engine = (root / "bin" / "vqd-pandoc-worker").string();
    for (bool force : {false, true}) {
        core::CollectedLines status;
        const ToolContext context = context_for(root, status.sink());
        ::testing::internal::CaptureStdout();
        auto done = run_setup(context.runtime_resources, context.settings, force);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        ASSERT_TRUE(done.ok()) << done.error().display();
        EXPECT_EQ(status.text(),
                  "[TOOLS] Using Dorvel's native Pandoc CLI and embedded crossref; no tool downloads needed\n"
                  "[OK] pandoc: " +
                      engine + " [bundled]\n[OK] pandoc-crossref: " + engine + " [embedded]\n");
    }
}

TEST(InstalledTools, SearchPathThenManagedDirectory) {
    TempDir dir;
    ScopedEnv home("DORVEL_HOME", (dir.path() / "home").c_str());
    const fs::path bin = dir.path() / "bin";
    ScopedEnv path("PATH", bin.c_str());
    write_script(bin / "pandoc", "echo 'pandoc 3.11.1'\n");
    write_script(managed_tool_exe(context_for(dir.path()).settings, "pandoc-crossref"),
                 "echo 'pandoc-crossref v0.3.18 built with Pandoc v3.5'\n");
    core::CollectedLines status;
    auto context = context_for(dir.path() / "runtime", status.sink());

    auto pandoc = ensure_tool(context, "pandoc");
    ASSERT_TRUE(pandoc.ok()) << pandoc.error().display();
    EXPECT_EQ(pandoc->source_label, "PATH");
    EXPECT_EQ(pandoc->executable_path, bin / "pandoc");
    auto crossref = ensure_tool(context, "pandoc-crossref");
    ASSERT_TRUE(crossref.ok()) << crossref.error().display();
    EXPECT_EQ(crossref->source_label, "~/.dorvel/tools");

    // A tool already accepted in this run is not looked for again.
    fs::remove(bin / "pandoc");
    auto again = ensure_tool(context, "pandoc");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *pandoc);

    // Nothing usable: the install is announced, and a tool without releases
    // fails before any request.
    write_script(bin / "other", "echo 'no version here'\n");
    ::testing::internal::CaptureStdout();
    auto absent = ensure_tool(context, "other");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error().message(), "Unsupported managed tool: other");
    EXPECT_EQ(status.text(),
              "[TOOLS] No usable other found; installing into " + (dir.path() / "home/tools/bin").string() + "\n");
}

}  // namespace
}  // namespace dorvel::tools
