#include "dorvel/engine/engine_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dorvel/testing/scoped_env.hpp"
#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::engine {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;
using testing::write_script;

// An engine that serves sessions: it announces itself, then answers each
// request by its first argument ("fail" fails with code 3, "hang" never
// answers) with its process id; run without --vqd-session it prints its
// process id once and ends.
constexpr const char* kSessionEngine = R"(
if [ "$1" != --vqd-session ]; then echo "pid $$"; exit 0; fi
echo '{"ready":true}'
while IFS= read -r line; do
    [ -z "$line" ] && exit 0
    case "$line" in
        *'"args":["fail"'*) printf '%s\n' '{"code":3,"out":"","err":"writer exploded\n"}' ;;
        *'"args":["hang"'*) exec sleep 30 ;;
        *) echo "{\"code\":0,\"out\":\"pid $$\",\"err\":\"\"}" ;;
    esac
done
)";

// An engine that knows nothing of sessions: every start is one run.
constexpr const char* kOneShotEngine = R"(
echo "pid $$"
)";

struct Fixture {
    TempDir dir;
    PandocEngine engine(const char* script) {
        return PandocEngine{
            write_script(dir / "bin/engine", script), "bundled", true, {.env = {{"PATH", "/usr/bin:/bin"}}}};
    }
};

std::string out_of(const Result<EngineRunResult>& r) { return r.ok() ? r->out : "error: " + r.error().display(); }

TEST(EngineSession, SeveralRunsShareOneProcess) {
    Fixture f;
    EngineSession session(f.engine(kSessionEngine), {}, f.dir / "engine.log");
    EXPECT_EQ(session.processes_started(), 0);  // nothing before the first run
    const std::string first = out_of(session.run({"a.md"}, f.dir.path(), {}));
    const std::string second = out_of(session.run({"b.md"}, f.dir.path(), {}));
    EXPECT_THAT(first, ::testing::StartsWith("pid "));
    EXPECT_EQ(first, second);
    EXPECT_EQ(session.processes_started(), 1);

    // A failing run fails as a one-shot run would, and the process serves on.
    auto failed = session.run({"fail"}, f.dir.path(), {});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "Pandoc failed (exit code: 3): writer exploded");
    EXPECT_EQ(out_of(session.run({"c.md"}, f.dir.path(), {})), first);
    EXPECT_EQ(session.processes_started(), 1);
}

TEST(EngineSession, RunThatDoesNotEndIsStoppedAndTheNextStartsAnew) {
    Fixture f;
    EngineSession session(f.engine(kSessionEngine), {}, f.dir / "engine.log");
    const std::string first = out_of(session.run({"a.md"}, f.dir.path(), {}));
    auto hung = session.run({"hang"}, f.dir.path(), {}, std::chrono::seconds(1));
    ASSERT_FALSE(hung.ok());
    EXPECT_EQ(hung.error().message(), "Pandoc did not finish within 1 seconds; it was stopped");
    const std::string after = out_of(session.run({"b.md"}, f.dir.path(), {}));
    EXPECT_THAT(after, ::testing::StartsWith("pid "));
    EXPECT_NE(after, first);
    EXPECT_EQ(session.processes_started(), 2);
}

TEST(EngineSession, EngineWithoutSessionsRunsEachCommandAlone) {
    Fixture f;
    EngineSession session(f.engine(kOneShotEngine), {}, f.dir / "engine.log");
    const std::string first = out_of(session.run({"a.md"}, f.dir.path(), {}));
    const std::string second = out_of(session.run({"b.md"}, f.dir.path(), {}));
    EXPECT_THAT(first, ::testing::StartsWith("pid "));
    EXPECT_THAT(second, ::testing::StartsWith("pid "));
    EXPECT_NE(first, second);
    // The start that found no session, then one process per run.
    EXPECT_EQ(session.processes_started(), 3);

    PandocEngine ordinary = f.engine(kOneShotEngine);
    ordinary.is_worker = false;  // an ordinary Pandoc is never asked for a session
    EngineSession plain(ordinary, {}, f.dir / "engine.log");
    EXPECT_THAT(out_of(plain.run({"a.md"}, f.dir.path(), {})), ::testing::StartsWith("pid "));
    EXPECT_EQ(plain.processes_started(), 1);
}

TEST(EngineSession, RequestCarriesWhatAOneShotRunWouldSet) {
    auto line = encode_session_request({"in.md", "-o", "out \"x\".json"}, "/work/project",
                                       {{"VQD_A", "1"}, {"VQD_B", std::nullopt}, {"PATH", "/usr/bin"}}, {});
    ASSERT_TRUE(line.ok()) << line.error().display();
    EXPECT_THAT(*line,
                ::testing::StartsWith(R"({"args":["in.md","-o","out \"x\".json"],"cwd":"/work/project","env":{)"));
    EXPECT_THAT(*line, HasSubstr(R"("VQD_A":"1")"));
    EXPECT_THAT(*line, HasSubstr(R"("VQD_B":null)"));
    EXPECT_THAT(*line, HasSubstr("/usr/bin\""));  // the search path, the managed tools before it
    EXPECT_THAT(*line, ::testing::EndsWith("}}\n"));
}

}  // namespace
}  // namespace dorvel::engine
