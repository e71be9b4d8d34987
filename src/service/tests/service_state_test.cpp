#include <gtest/gtest.h>
#include <signal.h>

#include "dorvel/core/digest.hpp"
#include "dorvel/platform/system.hpp"
#include "dorvel/service/service_identity.hpp"
#include "service_fixture.hpp"

namespace dorvel::service {
namespace {

using core::MetadataValue;
using testing::keys;
using testing::ServiceFixture;

TEST(ExecutableDigest, IsTheDigestOfTheRunningExecutableAndKeepsItOpen) {
    auto digest = executable_digest();
    ASSERT_TRUE(digest) << digest.error().display();
    auto exe = platform::current_executable();
    ASSERT_TRUE(exe);
    auto expected = core::sha256_file(*exe);
    ASSERT_TRUE(expected);
    EXPECT_EQ(digest->runtime_id, core::hex_lower(*expected));
    EXPECT_TRUE(digest->file.valid());
}

TEST(ConfiguredResources, TemplateDirectoryOrItsFallback) {
    dorvel::testing::TempDir dir;
    fs::create_directories(dir / "a/template");
    dir.write("b/template", "a file, not a directory");
    EXPECT_EQ(configured_resources(dir / "a").template_dir, dir / "a/template");
    EXPECT_EQ(configured_resources(dir / "b").template_dir, dir / "b/_template");
    EXPECT_EQ(configured_resources(dir / "c").template_dir, dir / "c/_template");
    EXPECT_EQ(configured_resources(dir / "a").pandoc_dir, dir / "a/pandoc");
}

TEST(ServiceState, PreparedStateIdentityAndMetrics) {
    ServiceFixture f;
    f.config.project_dir = f.project.string() + "/";  // stored in its canonical form
    f.start();
    ServiceState& state = *f.state;
    EXPECT_EQ(state.config.project_dir, f.project);
    EXPECT_TRUE(state.instance_dir.path().filename().string().starts_with("dorvel-server-"));
    EXPECT_EQ(state.instance_dir.path().filename().string().size(), 20u);
    EXPECT_TRUE(fs::is_regular_file(f.work_dir() / "worker.json"));
    EXPECT_EQ(state.resolver.remote.remote_dir, f.work_dir() / "remote");
    EXPECT_EQ(state.resolver.project_dir, f.project);

    MetadataValue identity = service_identity_json(state);
    EXPECT_EQ(keys(&identity),
              (std::vector<std::string>{"server", "runtime", "pid", "worker_pid", "runtime_version", "runtime_id",
                                        "protocol", "worker_alive", "source_text", "project_dir", "config_digest"}));
    EXPECT_EQ(*identity.get("server")->as_string(), "VQD-Pandoc-Server/Native");
    EXPECT_EQ(*identity.get("runtime")->as_string(), "native");
    EXPECT_EQ(*identity.get("pid")->as_i64(), ::getpid());
    EXPECT_EQ(*identity.get("worker_pid")->as_i64(), state.worker.child->pid());
    EXPECT_EQ(*identity.get("runtime_version")->as_string(), "0.9.9-native-v1");
    EXPECT_EQ(*identity.get("runtime_id")->as_string(), executable_digest()->runtime_id);
    EXPECT_EQ(*identity.get("protocol")->as_string(), "vqd-html-v1");
    EXPECT_EQ(identity.get("worker_alive")->as_bool(), true);
    EXPECT_EQ(identity.get("source_text")->as_bool(), true);
    EXPECT_EQ(*identity.get("project_dir")->as_string(), f.project.string());
    EXPECT_EQ(*identity.get("config_digest")->as_string(), *config_digest(state.config));

    EXPECT_EQ(core::write_json(service_metrics_json(state)),
              R"({"html_entries":0,"html_bytes":0,"asset_files":0,"requests":0,"html_hits":0,"citeproc_hits":0})");

    // A crashed worker keeps its process id but is no longer alive.
    const pid_t pid = state.worker.child->pid();
    ::kill(pid, SIGKILL);
    (void)state.worker.child->wait();
    identity = service_identity_json(state);
    EXPECT_EQ(*identity.get("worker_pid")->as_i64(), pid);
    EXPECT_EQ(identity.get("worker_alive")->as_bool(), false);

    // A stopped worker has neither.
    engine::stop_pandoc_worker(state.worker);
    identity = service_identity_json(state);
    EXPECT_TRUE(identity.get("worker_pid")->is_null());
    EXPECT_EQ(identity.get("worker_alive")->as_bool(), false);

    // Another configuration, another digest.
    const std::string digest = *identity.get("config_digest")->as_string();
    state.config.pandoc_metadata.as_object()->insert("title", MetadataValue("x"));
    EXPECT_NE(*service_identity_json(state).get("config_digest")->as_string(), digest);
}

TEST(ServiceState, StatesOfOneProjectShareItsWorkDirectoryAndCleanUpTheirOwn) {
    ServiceFixture f;
    f.start();
    auto second = prepare_service_worker(
        f.config, {.engine = {.env = platform::Environment::of_process()}, .now = platform::unix_time_now});
    ASSERT_TRUE(second) << second.error().display();
    const fs::path first_instance = f.state->instance_dir.path();
    const fs::path second_instance = second->instance_dir.path();
    EXPECT_NE(first_instance, second_instance);
    EXPECT_EQ(second->worker.config_path, f.state->worker.config_path);
    EXPECT_EQ(second->worker.log_path, f.state->worker.log_path);
    EXPECT_EQ(second->resolver.remote.remote_dir, f.state->resolver.remote.remote_dir);

    const pid_t pid = f.state->worker.child->pid();
    f.state.reset();
    EXPECT_FALSE(fs::exists(first_instance));
    EXPECT_TRUE(fs::exists(second_instance));
    EXPECT_NE(::kill(pid, 0), 0) << "no worker process of the dropped state is left";
    EXPECT_TRUE(fs::is_regular_file(f.work_dir() / "worker.json"));
}

TEST(ServiceState, FailuresOfThePreparation) {
    ServiceFixture f;
    struct Row {
        const char* name;
        fs::path project;
        std::string message;
    };
    f.write("file.txt", "x");
    const Row rows[] = {
        {"missing project", f.dir / "absent", "Could not resolve project: " + (f.dir / "absent").string()},
        {"project is a file", f.project / "file.txt",
         "Project path is not a directory: " + (f.project / "file.txt").string()},
    };
    for (const Row& row : rows) {
        ServerConfig config = f.config;
        config.project_dir = row.project;
        auto state = prepare_service_worker(
            config, {.engine = {.env = platform::Environment::of_process()}, .now = platform::unix_time_now});
        ASSERT_FALSE(state) << row.name;
        EXPECT_EQ(state.error().message(), row.message) << row.name;
    }
}

}  // namespace
}  // namespace dorvel::service
