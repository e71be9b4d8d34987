#include "dorvel/engine/engine_run.hpp"

#include "dorvel/core/paths.hpp"

#include <gtest/gtest.h>

#include "dorvel/testing/scoped_env.hpp"
#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::engine {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_script;

TEST(SplitCommandLine, Words) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"quoted_program_with_space", "\"/opt/my tools/worker\" --flag", {"/opt/my tools/worker", "--flag"}},
        {"quoted_run_joins_neighbours", "a\"b c\"d", {"ab cd"}},
        {"trailing_empty_quotes_are_a_word", "worker ''", {"worker", ""}},
        {"other_quote_inside_quotes", "'say \"hi\"' x", {"say \"hi\"", "x"}},
        {"backslash_is_ordinary", "C:\\tools\\w.exe  -v", {"C:\\tools\\w.exe", "-v"}},
        {"unicode_white_space_separates", "a\u3000b\u00a0c", {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto words = split_command_line(c.text);
        ASSERT_TRUE(words.ok()) << words.error().message();
        EXPECT_EQ(*words, c.words);
    }
}

TEST(SplitCommandLine, Errors) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"leading_empty_quotes", "'' worker", "Pandoc server command is empty"},
        {"spaces_only", "   ", "Pandoc server command is empty"},
        {"nothing", "", "Pandoc server command is empty"},
        {"unclosed_quote", "worker \"--x", "Command contains an unclosed quote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto words = split_command_line(c.text);
        ASSERT_FALSE(words.ok());
        EXPECT_EQ(words.error().message(), c.message);
    }
}

// An engine script in a folder of its own, with a private per-user home,
// run for a host with the system's search path whose messages are kept.
struct Fixture {
    TempDir dir;
    platform::Environment env{{"DORVEL_HOME", (dir / "home").string()}, {"PATH", "/usr/bin:/bin"}};
    fs::path tools = core::tools_bin_dir(env);
    std::vector<std::string> messages;
    EngineHost host() {
        return {.env = env, .messages = [this](const std::string& line) { messages.push_back(line); }};
    }
    PandocEngine engine(const std::string& body) {
        return PandocEngine{write_script(dir / "engine", body), "PATH", false, host()};
    }
};

TEST(RunEngineCli, FailureCarriesStatusAndTrimmedMessages) {
    struct Case {
        const char* name;
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        {"exit_code", "echo '  pandoc: bad input' >&2\nexit 1\n", "Pandoc failed (exit code: 1): pandoc: bad input"},
        {"signal", "echo dying >&2\nkill -9 $$\n", "Pandoc failed (signal: 9): dying"},
        {"invalid_utf8_replaced", "printf 'bad \\377 byte\\n' >&2\nexit 64\n",
         "Pandoc failed (exit code: 64): bad \xEF\xBF\xBD byte"},
        // A silent engine leaves no dangling separator; its signal is named.
        {"silent_exit", "exit 3\n", "Pandoc failed (exit code: 3)"},
        {"silent_signal", "kill -9 $$\n", "Pandoc failed (signal: 9): Killed"},
        {"blank_stderr", "echo '   ' >&2\nexit 3\n", "Pandoc failed (exit code: 3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto run = run_engine_cli(f.engine(c.script), {}, f.dir.path(), {});
        ASSERT_FALSE(run.ok());
        EXPECT_EQ(run.error().display(), c.message);
    }
}

TEST(RunEngineCli, ConverterWarningsOfTheWebAssemblyEngineAreDropped) {
    const std::string unrunnable =
        "[WARNING] Could not convert image fig.svg: \"check that rsvg-convert is in path.\\nrsvg-convert: "
        "runInteractiveProcess: unsupported operation (Operation is not supported)\"\n";
    const struct {
        const char* name;
        std::string err;
        std::string shown;
    } cases[] = {
        {"only the converter line", unrunnable, ""},
        {"other warnings stay, in order", "[WARNING] one\n" + unrunnable + "[WARNING] two",
         "[WARNING] one\n[WARNING] two"},
        {"a conversion that failed for another reason stays",
         "[WARNING] Could not convert image a.emf: unknown format\n",
         "[WARNING] Could not convert image a.emf: unknown format\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(without_converter_warnings(c.err), c.shown) << c.name;
}

TEST(RunEngineCli, SuccessPassesArgumentsAndWorkingDirectoryAndForwardsWarnings) {
    Fixture f;
    fs::create_directories(f.dir / "work");
    auto engine = f.engine(
        "pwd\nfor a in \"$@\"; do echo \"[$a]\"; done\nread -r line || echo eof\n"
        "echo '[WARNING] careful' >&2\n");
    auto run = run_engine_cli(engine, {"-o", "a b.docx", ""}, f.dir / "work", {});
    ASSERT_TRUE(run.ok()) << run.error().display();
    EXPECT_EQ(run->out, (f.dir / "work").string() + "\n[-o]\n[a b.docx]\n[]\neof\n");
    EXPECT_EQ(run->err, "[WARNING] careful\n");
    EXPECT_EQ(f.messages, std::vector<std::string>{"[WARNING] careful"});
}

TEST(RunEngineCli, UnstartableEngine) {
    Fixture f;
    auto run = run_engine_cli(PandocEngine{f.dir / "missing", "PATH", false, f.host()}, {}, f.dir.path(), {});
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().message(), "Cannot launch Pandoc: " + (f.dir / "missing").string());
    EXPECT_FALSE(run.error().causes().empty());
}

TEST(RunEngineCli, HungEngineIsStoppedAtTheTimeLimit) {
    Fixture f;
    auto run = run_engine_cli(f.engine("echo started >&2\nexec sleep 30\n"), {}, f.dir.path(), {},
                              std::chrono::milliseconds(300));
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().message(), "Pandoc did not finish within 0 seconds; it was stopped");
}

TEST(RunEngineCli, FilterEnvironmentAndSearchPath) {
    struct Case {
        const char* name;
        std::optional<std::string> host_path;  // "{tools}" stands for the tools folder
        FilterEnvironment env;
        std::string expected_path;
    };
    const Case cases[] = {
        {"host_path_follows_tools", "/usr/bin:/bin", {}, "{tools}:/usr/bin:/bin"},
        {"path_entry_without_value_leaves_only_tools", "/usr/bin", {{"PATH", std::nullopt}}, "{tools}"},
        {"path_entry_replaces_the_base", "/usr/bin", {{"PATH", "/opt/x:/bin"}}, "{tools}:/opt/x:/bin"},
        {"tools_listed_once_first", "/bin:{tools}/:/usr/bin", {}, "{tools}:/bin:/usr/bin"},
        {"host_without_path", std::nullopt, {}, "{tools}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto fill = [&](std::string text) {
            for (std::size_t at; (at = text.find("{tools}")) != std::string::npos;)
                text.replace(at, 7, f.tools.string());
            return text;
        };
        platform::Environment host{{"DORVEL_HOME", (f.dir / "home").string()}};
        if (c.host_path) host.set("PATH", fill(*c.host_path));
        // The process's own search path is not the base.
        ScopedEnv path("PATH", "/process/bin");
        PandocEngine engine{write_script(f.dir / "engine", "printf '%s' \"$PATH\"\n"), "PATH", false, {.env = host}};
        auto run = run_engine_cli(engine, {}, f.dir.path(), c.env);
        ASSERT_TRUE(run.ok()) << run.error().display();
        EXPECT_EQ(run->out, fill(c.expected_path));
    }
}

TEST(RunEngineCli, EntriesSetAndRemoveVariables) {
    Fixture f;
    ScopedEnv inherited("VQD_CHINESE_MODE", "true");
    auto engine = f.engine("echo \"${VQD_CHINESE_MODE-unset} ${VQD_DOCX_NATIVE_CROSSREFS-unset}\"\n");
    auto run = run_engine_cli(engine, {}, f.dir.path(),
                              {{"VQD_CHINESE_MODE", std::nullopt}, {"VQD_DOCX_NATIVE_CROSSREFS", "false"}});
    ASSERT_TRUE(run.ok()) << run.error().display();
    EXPECT_EQ(run->out, "unset false\n");
}

TEST(RunEngineCli, PathElementWithColonCannotBeWritten) {
    Fixture f;
    auto run = run_engine_cli(f.engine("exit 0\n"), {}, f.dir.path(), {{"PATH", std::nullopt}});
    ASSERT_TRUE(run.ok());
    f.env.set("DORVEL_HOME", (f.dir / "a:b").string());
    auto bad = run_engine_cli(f.engine("exit 0\n"), {}, f.dir.path(), {});
    EXPECT_FALSE(bad.ok());
}

}  // namespace
}  // namespace dorvel::engine
