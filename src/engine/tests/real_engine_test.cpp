// The engine program itself driven from C++: an installed copy of the
// runtime's bin folder (without the WebAssembly Pandoc, which the engine
// library points it at), one-shot runs and the long-lived worker.
#include "dorvel/engine/engine_run.hpp"
#include "dorvel/engine/engine_session.hpp"
#include "dorvel/engine/worker.hpp"

#include <gtest/gtest.h>

#include "dorvel/testing/engine.hpp"
#include "dorvel/testing/scoped_env.hpp"
#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::engine {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The `fs` alias comes from the included headers. The path is built from the macro
// `DORVEL_SOURCE_DIR`, so the tests copy from the source tree whatever folder they are started in.
const fs::path kSourceBin = fs::path(DORVEL_SOURCE_DIR) / "resources" / "bin";

// A runtime root holding a copy of bin/ as the runtime archive installs it.
struct InstalledRuntime {
    TempDir dir;
    // Declared after `dir` because its value is computed from `dir`. Members are destroyed in
    // reverse order, so both variables are released before the folder goes.
    ScopedEnv home{"DORVEL_HOME", (dir / "home").string()};
    // Passes no value, so a setting in the environment of whoever starts the tests does not reach
    // the located engine.
    ScopedEnv modules{"DORVEL_WORKER_MODULES", std::nullopt};
    PandocEngine engine;
    // Runs after the member initializers, so both variables are already in place when
    // `Environment::of_process()` reads the process environment below.
    InstalledRuntime() {
        fs::create_directories(dir / "root/bin");
        fs::copy(kSourceBin / "vqd-pandoc-worker", dir / "root/bin/vqd-pandoc-worker");
        // Without `recursive`, `fs::copy` would take only the files directly in the folder and
        // leave out its subfolders.
        fs::copy(kSourceBin / "pandoc-worker", dir / "root/bin/pandoc-worker", fs::copy_options::recursive);
        auto located = locate_pandoc_engine(dir / "root", {.env = platform::Environment::of_process()});
        // A constructor cannot use the `ASSERT_` macros, which return from the function. The
        // failure is recorded here and the guard below leaves `engine` default-constructed rather
        // than reading an absent result.
        EXPECT_TRUE(located.ok());
        if (located.ok()) engine = *located;
    }
};

TEST(RealEngine, InstalledCopyRunsOneShotConversions) {
    DORVEL_REQUIRE_ENGINE();
    InstalledRuntime rt;
    EXPECT_EQ(rt.engine.source, "bundled");
    auto version = run_engine_cli(rt.engine, {"--vqd-crossref-version"}, rt.dir.path(), {});
    ASSERT_TRUE(version.ok()) << version.error().display();
    // `rfind` with position 0 can match only at the start, so this is a prefix test that leaves
    // the version number free to change.
    EXPECT_EQ(version->out.rfind("pandoc-crossref v", 0), 0u);

    write_file(rt.dir / "paper.md", "![Plot](p.png){#fig:a}\n\nSee @fig:a.\n");
    // The relative name `paper.md` is found because the run gets `rt.dir.path()` as its working
    // directory.
    auto json = run_engine_cli(rt.engine, {"paper.md", "-t", "json", "--filter", "pandoc-crossref"}, rt.dir.path(), {});
    ASSERT_TRUE(json.ok()) << json.error().display();
    // The reference `@fig:a` must come out as "fig.", a no-break space (UTF-8 `c2 a0`) and "1".
    // The literal is split before the 1 because a hex escape takes every hex digit that follows,
    // so `\xa01` would be read as one escape.
    EXPECT_NE(json->out.find("{\"t\":\"Str\",\"c\":\"fig.\xc2\xa0"
                             "1\"}"),
              std::string::npos)
        << json->out;

    auto failed = run_engine_cli(rt.engine, {"absent.md"}, rt.dir.path(), {});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(),
              "Pandoc failed (exit code: 1): absent.md: withBinaryFile: does not exist (No such file or directory)");
}

// One engine process runs several command lines with the results of
// separate runs: output, files written, failures and their messages.
TEST(RealEngine, SessionRunsLikeOneShotRuns) {
    DORVEL_REQUIRE_ENGINE();
    InstalledRuntime rt;
    write_file(rt.dir / "paper.md", "![Plot](p.png){#fig:a}\n\nSee @fig:a.\n");
    const std::vector<std::string> args = {"paper.md", "-t", "json", "--filter", "pandoc-crossref"};
    // The one-shot result is the yardstick: the session's output is compared with it byte for
    // byte, so no expected JSON is written out here.
    auto alone = run_engine_cli(rt.engine, args, rt.dir.path(), {});
    ASSERT_TRUE(alone.ok()) << alone.error().display();

    EngineSession session(rt.engine, {{"TMPDIR", rt.dir.path().string()}}, rt.dir / "engine.log");
    auto first = session.run(args, rt.dir.path(), {});
    ASSERT_TRUE(first.ok()) << first.error().display();
    EXPECT_EQ(first->out, alone->out);
    // With `-o` the result goes to a file, so the check reads `paper.html` from the run's working
    // directory instead of `out`.
    auto written = session.run({"paper.md", "-t", "html", "-o", "paper.html"}, rt.dir.path(), {});
    ASSERT_TRUE(written.ok()) << written.error().display();
    EXPECT_NE(read_file(rt.dir / "paper.html").find("<img"), std::string::npos);
    auto failed = session.run({"absent.md"}, rt.dir.path(), {});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(),
              "Pandoc failed (exit code: 1): absent.md: withBinaryFile: does not exist (No such file or directory)");
    // Repeats the first command line after an HTML run and a failed run, so settings or errors
    // carried over from either would show as a difference from `alone`.
    auto again = session.run(args, rt.dir.path(), {});
    ASSERT_TRUE(again.ok()) << again.error().display();
    EXPECT_EQ(again->out, alone->out);
    // Equal output alone would not prove sharing, since a session falls back to one process per
    // run when the engine offers none. These four runs would then count 5: the first start plus
    // one for each run.
    EXPECT_EQ(session.processes_started(), 1);
}

TEST(RealEngine, WorkerConvertsInsideTheProjectOnly) {
    DORVEL_REQUIRE_ENGINE();
    InstalledRuntime rt;
    write_file(rt.dir / "project/in.md", "# Title\n\nText.\n");
    // `in.md` lies in the project folder, and `work` is listed as a further folder the worker may
    // use.
    auto worker = start_pandoc_worker(rt.engine, WorkerConfig{{"--standalone"}, rt.dir / "project", {rt.dir / "work"}},
                                      rt.dir / "state/config.json", rt.dir / "state/worker.log");
    ASSERT_TRUE(worker.ok()) << worker.error().display();
    auto converted = convert_with_worker(*worker, ConversionRequest{"in.md", rt.dir / "work/out.html"});
    ASSERT_TRUE(converted.ok()) << converted.error().display();
    EXPECT_NE(read_file(rt.dir / "work/out.html").find("<h1 id=\"title\">Title</h1>"), std::string::npos);

    const pid_t pid = worker->child->pid();
    // The refusal must come as an answer from a live worker. The process id taken just before
    // shows that the process was neither stopped nor replaced, and the next conversion shows that
    // it still serves.
    auto outside = convert_with_worker(*worker, ConversionRequest{"/etc/hostname", "out.html"});
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error().message(), "input is outside the project and work directories: /etc/hostname");
    EXPECT_EQ(worker->child->pid(), pid);
    EXPECT_TRUE(convert_with_worker(*worker, ConversionRequest{"in.md", "again.html"}).ok());
}

}  // namespace
}  // namespace dorvel::engine
