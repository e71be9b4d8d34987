/*
 * Runs the client side of the project service against small HTTP stubs that live in the test
 * process. A temporary project supplies the configuration and a work directory with the secret and
 * the state record, and a stub answers with a chosen identity while it logs what it was sent.
 * Since the stub shares this process's pid and listener, a record naming that pid makes it pass as
 * the project's own service; changing an identity field or leaving out the record makes it a
 * foreign one. The tests then check the returned error text and the logged requests, above all
 * that the secret goes only to a service that has proved itself. The order matters: the record has
 * to be written after the stub has its port and before the client is called.
 */
#include "dorvel/service/service_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dorvel/core/digest.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/testing/files.hpp"
#include "dorvel/testing/scoped_env.hpp"
#include "dorvel/testing/temp_dir.hpp"
#include "stub_service.hpp"

namespace dorvel::service {
namespace {

using core::MetadataValue;
using stub::StubRequest;
using stub::StubService;
using ::testing::HasSubstr;

// Text that does not parse gives a default value and no failure, so a mistake in a literal shows
// up later, as an identity or reply that does not fit.
MetadataValue json(std::string_view text) { return core::read_json(text).value_or(MetadataValue()); }

// A port nothing listens on: bound by the system's choice, then let go.
std::uint16_t free_port() {
    // Declared outside the inner block because the stub has to be destroyed, and its port closed,
    // before the number is returned. Nothing reserves the port after that.
    std::uint16_t port = 0;
    {
        StubService gone([](const StubRequest&) { return ServiceAnswer{}; });
        port = gone.port();
    }
    return port;
}

// A project in a temporary directory with its own DORVEL_HOME. The order of the members matters:
// the home and the project path are built from the directory, and the variable must be set before
// the constructor body asks for the work directory, which is derived from the process environment.
struct ClientProject {
    dorvel::testing::TempDir dir{"dorvel-service-client-"};
    dorvel::testing::ScopedEnv home{"DORVEL_HOME", (dir / "home").string()};
    fs::path project = dir / "project";
    ServerConfig config;

    // The work directory is created here because tests put the secret and the state record into it
    // before the client runs. The configuration carries the constants of this build, and its
    // optional parts stay unset.
    ClientProject() {
        fs::create_directories(project);
        fs::create_directories(work_dir());
        config.runtime_version = std::string(kServiceRuntimeVersion);
        config.source_text_protocol = kSourceTextProtocol;
        config.project_dir = project;
        config.pandoc_args = {"--defaults", "x.yml"};
    }
    fs::path work_dir() const { return *core::project_work_dir(platform::Environment::of_process(), project); }
    // The client calls take this path and find their other files by it: write_server_state, given
    // this path, writes server-state.json in the same directory.
    fs::path config_path() const { return work_dir() / "server-config.json"; }
    std::string display() const { return core::display_path(project); }
    // Takes raw text, so that a test can also record contents the client must reject.
    void record(const std::string& text) const { dorvel::testing::write_file(work_dir() / "server-state.json", text); }
    // Records a stub of this process as the project's service, so that it
    // proves to be one (it holds the listener and is the recorded process).
    void record_stub(std::uint16_t port) const {
        // The digest "d" matches no real configuration. Reuse still works with it, because what
        // counts is the digest the running service reports.
        record(R"({"host":"127.0.0.1","port":)" + std::to_string(port) + R"(,"pid":)" + std::to_string(::getpid()) +
               R"(,"config_digest":"d"})");
    }
    // The identity a service of this project would report (a stub of this
    // process: its pid is this process's), with changes.
    MetadataValue identity(const std::string& digest, std::string_view overrides = "{}") const {
        // Kept for the whole run, since the id is a SHA-256 hash over the executable and working
        // it out means reading the file.
        static const std::string runtime_id = executable_digest()->runtime_id;
        MetadataValue base =
            json(R"({"server":"VQD-Pandoc-Server/Native","runtime":"native","pid":)" + std::to_string(::getpid()) +
                 R"(,"runtime_version":"0.9.9-native-v1","protocol":"vqd-html-v1"})");
        // Inserted as values and not pasted into the JSON text above, so a path needs no escaping
        // by hand.
        base.as_object()->insert("runtime_id", MetadataValue(runtime_id));
        base.as_object()->insert("project_dir", MetadataValue(display()));
        base.as_object()->insert("config_digest", MetadataValue(digest));
        // Keys in the overrides replace those of the base: {"pid":1} gives an identity that is
        // right in everything but its pid.
        return core::merge_metadata(base, json(overrides));
    }
};

TEST(ServiceClient, BaseUrl) {
    const std::tuple<const char*, std::uint16_t, const char*> cases[] = {
        {"127.0.0.1", 3030, "http://127.0.0.1:3030"},
        {"::1", 3030, "http://[::1]:3030"},
        {"[::1]", 8080, "http://[::1]:8080"},
        {"localhost", 1, "http://localhost:1"},
    };
    // An IPv6 host needs brackets in a URL, or its colons would run into the port. A host that
    // already has them must not get a second pair.
    for (const auto& [host, port, url] : cases) EXPECT_EQ(service_base_url(host, port), url);
}

// The client connects to nothing but this computer, whatever the address:
// nothing it sends (the secret above all) can leave it.
TEST(ServiceClient, ConnectsOnlyToLoopbackAddresses) {
    // The address is from a block reserved for documentation, so no real host is involved.
    // Comparing the exact message tells a refusal by the client from a connection that was tried
    // and failed or timed out.
    auto refused = service_call(http_agent_with_timeout(std::chrono::seconds(2), "the-secret"), "GET",
                                "http://192.0.2.1:9/version");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "refused to connect to 192.0.2.1: the project service is only reached on a loopback address");
}

TEST(ServiceClient, ReplyErrorsCarryStatusAndBody) {
    ServiceReply reply{400, R"({"error":"Unknown conversion mode: x"})"};
    EXPECT_EQ(service_reply_error(reply).display(),
              R"(Pandoc server conversion failed (400): {"error":"Unknown conversion mode: x"})");
    // The byte 0xFF is not valid UTF-8. It becomes the replacement character U+FFFD, whose three
    // bytes are EF BF BD, so the message stays valid text.
    reply.body = "bad \xff byte";
    EXPECT_EQ(service_reply_error(reply).display(), "Pandoc server conversion failed (400): bad \xEF\xBF\xBD byte");
    // When no connection is made there is no status to report, so the call itself returns an error
    // and not a reply.
    auto refused = service_call(http_agent_with_timeout(std::chrono::seconds(2)), "GET",
                                service_base_url("127.0.0.1", free_port()) + "/version");
    EXPECT_FALSE(refused.ok());
}

TEST(ServiceClient, StateRecordNeedsAValidPid) {
    ClientProject p;
    // A pid must be a JSON integer that fits 32 unsigned bits: 4294967295 is accepted and
    // 4294967296 is not. The text "7" and the fraction 12.5 are refused without conversion, and
    // zero counts as valid.
    const std::pair<const char*, bool> pids[] = {{"4294967296", false}, {"-1", false},        {"12.5", false},
                                                 {"\"7\"", false},      {"4294967295", true}, {"0", true}};
    for (const auto& [pid, valid] : pids) {
        SCOPED_TRACE(pid);
        Status written = write_server_state(p.config_path(), "127.0.0.1", 3030,
                                            json(std::string("{\"pid\":") + pid + "}"), std::string(64, 'a'));
        EXPECT_EQ(written.ok(), valid);
        if (!valid) {
            EXPECT_EQ(written.error().display(), "Service did not report a valid process identity");
        }
    }
    // An identity without a pid is refused too. The check of the file below also shows that this
    // failed write changed nothing: the record still holds the pid 0 of the last accepted case,
    // and not the host "h".
    EXPECT_FALSE(write_server_state(p.config_path(), "h", 1, json("{}"), "d").ok());
    const fs::path record = p.work_dir() / "server-state.json";
    EXPECT_EQ(dorvel::testing::read_file(record),
              R"({"host":"127.0.0.1","port":3030,"pid":0,"config_digest":")" + std::string(64, 'a') + "\"}");
    // The same service again leaves the file untouched.
    const auto stamp = fs::last_write_time(record) - std::chrono::hours(1);
    // Setting the time back by an hour makes a rewrite visible even where file times are coarse;
    // two writes in quick succession could otherwise carry the same stamp.
    fs::last_write_time(record, stamp);
    ASSERT_TRUE(write_server_state(p.config_path(), "127.0.0.1", 3030, json(R"({"pid":0})"), std::string(64, 'a')));
    EXPECT_EQ(fs::last_write_time(record), stamp);
}

TEST(ServiceClient, SecretIsPrivateAndReadBack) {
    ClientProject p;
    const fs::path path = p.work_dir() / kSecretFileName;
    auto made = create_service_secret(path);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->size(), 64u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may read and write,
    // and nobody else may do either.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The value returned on creation and the value read from the file must agree, since the
    // launcher and later clients have to present the same secret.
    EXPECT_EQ(*read_service_secret(path), *made);
    EXPECT_NE(*create_service_secret(path), *made);  // every launch gets a new one
    EXPECT_THAT(read_service_secret(p.work_dir() / "none").error().display(),
                ::testing::StartsWith("Cannot read the service secret "));
}

TEST(ServiceClient, PublishedRuntimeIsCopiedOnce) {
    ClientProject p;
    auto runtime = executable_digest();
    ASSERT_TRUE(runtime);
    auto published = publish_server_runtime(platform::Environment::of_process(), *runtime);
    ASSERT_TRUE(published) << published.error().display();
    // The returned path has its links resolved, so the expected one is made canonical as well; a
    // temporary directory may be reached through a symbolic link.
    EXPECT_EQ(*published, fs::canonical(p.dir / "home") / "server-runtimes" / runtime->runtime_id / "dorvel");
    // The directory is named after the SHA-256 of the file inside it, so the name tells which
    // contents belong there.
    EXPECT_EQ(core::hex_lower(*core::sha256_file(*published)), runtime->runtime_id);
    EXPECT_TRUE((fs::status(*published).permissions() & fs::perms::owner_exec) != fs::perms::none);
    const auto stamp = fs::last_write_time(*published) - std::chrono::hours(1);
    // As with the state record, the time is set back so that a second copy could not go unnoticed.
    fs::last_write_time(*published, stamp);
    ASSERT_TRUE(publish_server_runtime(platform::Environment::of_process(), *runtime));
    EXPECT_EQ(fs::last_write_time(*published), stamp);
    // A directory without its file is filled again.
    fs::remove(*published);
    ASSERT_TRUE(publish_server_runtime(platform::Environment::of_process(), *runtime));
    EXPECT_TRUE(fs::is_regular_file(*published));
    // A single entry means that publishing leaves nothing beside the finished file, such as a
    // partial copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(published->parent_path()), fs::directory_iterator()), 1);
}

TEST(EnsureService, ForeignPortsAreLeftAlone) {
    ClientProject p;
    const std::string digest = *config_digest(p.config);
    struct Case {
        const char* name;
        std::string identity;
        std::string message;  // with {} for the port
    };
    // The first two answers do not identify a Dorvel service. The other two are full identities of
    // this project with either the project directory or the runtime changed, so each reaches a
    // different refusal.
    const Case cases[] = {
        {"not a service of ours", R"({"protocol":"other"})", "Port {} belongs to another service"},
        {"not an object", "[1]", "Port {} belongs to another service"},
        {"another project", p.identity(digest, R"({"project_dir":"/elsewhere"})").to_json(),
         "Port {} belongs to another Dorvel project"},
        {"a legacy service", p.identity(digest, R"({"runtime":"python","runtime_id":"x"})").to_json(),
         "A legacy Dorvel service is using port {}; choose another --server-port for the native service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubService stub([&](const StubRequest&) { return ServiceAnswer{200, {}, c.identity}; });
        // The port is known only once the stub is listening, so the placeholder is filled in here.
        std::string message = c.message;
        message.replace(message.find("{}"), 2, std::to_string(stub.port()));
        auto ensured = ensure_project_service(p.config, p.config_path(), {"127.0.0.1", stub.port()});
        ASSERT_FALSE(ensured);
        EXPECT_EQ(ensured.error().display(), message);
        // A probe may be repeated, so the number has a lower bound only. What is exact is that
        // nothing besides probes arrives.
        EXPECT_GE(stub.probes(), 1u);
        EXPECT_EQ(stub.beyond_probes(), std::vector<std::string>{});
    }
    // An answer that is not JSON must end in an error as well, even with status 200.
    StubService garbage([](const StubRequest&) { return ServiceAnswer{200, {}, "<html>"}; });
    EXPECT_FALSE(ensure_project_service(p.config, p.config_path(), {"127.0.0.1", garbage.port()}));
    // None of the failed attempts above may leave a record, or a later stop would take a foreign
    // service for the project's own.
    EXPECT_FALSE(fs::exists(p.work_dir() / "server-state.json"));
}

TEST(EnsureService, ReusesOrReconfiguresTheProjectsService) {
    ClientProject p;
    const std::string digest = *config_digest(p.config);
    // The file ends in a newline, but the header checked below does not contain it: the secret is
    // trimmed when it is read.
    dorvel::testing::write_file(p.work_dir() / kSecretFileName, "the-secret\n");
    std::string reported = digest;
    // The handler reads the reported digest by reference, so the test can change the answer later
    // while the stub keeps its port and its record.
    StubService stub([&](const StubRequest& r) {
        if (r.target == "/config") return json_response(json(R"({"ok":true})"), 200);
        return ServiceAnswer{200, {}, p.identity(reported).to_json()};
    });
    p.record_stub(stub.port());
    // The digest, the runtime and the process all match here, so the service is taken as it is and
    // no configuration is sent.
    auto reused = ensure_project_service(p.config, p.config_path(), {"127.0.0.1", stub.port()});
    ASSERT_TRUE(reused) << reused.error().display();
    EXPECT_EQ(reused->pid, ::getpid());
    EXPECT_EQ(reused->base_url(), service_base_url("127.0.0.1", stub.port()));
    EXPECT_EQ(stub.beyond_probes(), std::vector<std::string>{});
    for (const StubRequest& r : stub.requests()) EXPECT_EQ(r.authorization, "");  // the identity needs no secret
    EXPECT_THAT(dorvel::testing::read_file(p.work_dir() / "server-state.json"),
                HasSubstr("\"pid\":" + std::to_string(::getpid())));

    // Another configuration is sent to the running service, with the secret.
    reported = std::string(64, '0');
    // The reported digest is now 64 zeros, which differs from that of the configuration, so the
    // client has to send it. The stub goes on reporting the zeros afterwards and the call still
    // succeeds: the accepting answer to /config is enough.
    auto ensured = ensure_project_service(p.config, p.config_path(), {"127.0.0.1", stub.port()});
    ASSERT_TRUE(ensured) << ensured.error().display();
    // The log covers both calls, so a single entry also confirms that the first one sent no
    // configuration.
    EXPECT_EQ(stub.beyond_probes(), std::vector<std::string>{"POST /config"});
    EXPECT_EQ(stub.requests_to("/config")[0].body, *serialize_server_config_compact(p.config));
    EXPECT_EQ(stub.requests_to("/config")[0].authorization, "Bearer the-secret");

    // A refused configuration fails with the service's answer.
    StubService refusing([&](const StubRequest& r) {
        if (r.target == "/config") return error_response("Cannot change service project identity", 400);
        return ServiceAnswer{200, {}, p.identity(reported).to_json()};
    });
    // The new stub has another port, so the record must be rewritten. Otherwise this stub would
    // count as a process the project did not start, and /config would not be reached.
    p.record_stub(refusing.port());
    EXPECT_EQ(ensure_project_service(p.config, p.config_path(), {"127.0.0.1", refusing.port()}).error().display(),
              R"(Pandoc server conversion failed (400): {"error":"Cannot change service project identity"})");
}

// A process that answers as the project's service without proving to be
// it (another pid than its own, or one the project did not start) is never
// sent the secret: no configuration, no stop.
TEST(EnsureService, ImpostorsAreNotSentTheSecret) {
    ClientProject p;
    const std::string digest = *config_digest(p.config);
    dorvel::testing::write_file(p.work_dir() / kSecretFileName, "the-secret\n");
    // The record is the project's evidence that it started a process. The last field is the part
    // of the message that names the process answering on the port.
    struct Case {
        const char* name;
        std::string identity;
        bool recorded;  // the record names this process
        std::string pid_text;
    };
    // Against a proven service, the first two identities would lead to a new configuration because
    // of their digest, and the last to a replacement because of its runtime. Both steps need the
    // secret. The third has the right digest and would need no request at all, but without a pid
    // it cannot be matched to a process and is refused too.
    const Case cases[] = {
        {"a pid not its own", p.identity(std::string(64, '0'), R"({"pid":1})").to_json(), true, "process 1"},
        {"a pid the project did not start", p.identity(std::string(64, '0')).to_json(), false,
         "process " + std::to_string(::getpid())},
        {"no pid at all", p.identity(digest, R"({"pid":null})").to_json(), true, "a process"},
        {"another runtime, to be replaced", p.identity(digest, R"({"runtime_id":"other"})").to_json(), false,
         "process " + std::to_string(::getpid())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the record of the case before, so that a case without one really has none.
        // Removing a missing file is not an error.
        std::filesystem::remove(p.work_dir() / "server-state.json");
        StubService impostor([&](const StubRequest&) { return ServiceAnswer{200, {}, c.identity}; });
        if (c.recorded) p.record_stub(impostor.port());
        auto ensured = ensure_project_service(p.config, p.config_path(), {"127.0.0.1", impostor.port()});
        ASSERT_FALSE(ensured);
        EXPECT_EQ(ensured.error().display(),
                  "Port " + std::to_string(impostor.port()) + " answers as this project's service, but from " +
                      c.pid_text +
                      " that this project did not start; its secret is not sent there. Stop that process or choose "
                      "another --server-port");
        EXPECT_EQ(impostor.beyond_probes(), std::vector<std::string>{});
        // The probes themselves must not carry the secret either.
        for (const StubRequest& r : impostor.requests()) EXPECT_EQ(r.authorization, "");
    }
}

TEST(EnsureService, EmptyServerCommandMattersOnlyForALaunch) {
    ClientProject p;
    StubService nothing([](const StubRequest&) { return error_response("Not found", 404); });
    // The command is given but empty, which differs from giving none. The stub's 404 shows no
    // service of this project, so a launch would be needed, and that is where the empty command
    // fails.
    EXPECT_EQ(ensure_project_service(p.config, p.config_path(), {"127.0.0.1", nothing.port(), std::string("")})
                  .error()
                  .display(),
              "Pandoc server command is empty");
    const std::string digest = *config_digest(p.config);
    // The digest matches but the runtime id does not. The service is reused even so, nothing is
    // launched, and the empty command therefore does no harm.
    StubService matching([&](const StubRequest&) {
        return ServiceAnswer{200, {}, p.identity(digest, R"({"runtime_id":"of another build"})").to_json()};
    });
    p.record_stub(matching.port());
    // With a server command the runtime is not compared.
    EXPECT_TRUE(ensure_project_service(p.config, p.config_path(), {"127.0.0.1", matching.port(), std::string("")}));
}

TEST(StopService, RecordedServiceIsStoppedOnlyWhenItIsStillTheSame) {
    ClientProject p;
    EXPECT_TRUE(stop_recorded_project_service(platform::Environment::of_process(), p.project));  // nothing recorded

    // A record that exists but cannot be used is an error and is not treated as if nothing were
    // recorded. Ports must be integers up to 65535, so 70000, the text "3030" and 30.5 all fail.
    const std::pair<const char*, const char*> invalid[] = {
        {R"({"host":"127.0.0.1","port":70000,"pid":1})", "Invalid saved server port"},
        {R"({"host":"127.0.0.1","port":"3030","pid":1})", "Invalid saved server port"},
        {R"({"host":"127.0.0.1","port":30.5,"pid":1})", "Invalid saved server port"},
        {R"({"port":3030,"pid":1})", "Invalid saved server host"},
    };
    for (const auto& [record, message] : invalid) {
        p.record(record);
        EXPECT_EQ(stop_recorded_project_service(platform::Environment::of_process(), p.project).error().display(),
                  message)
            << record;
    }

    // Nothing answers any more: stopped already.
    p.record_stub(free_port());
    // The recorded pid is this test's own and is still running, so it is the silent port that
    // counts as stopped, not the end of the process.
    EXPECT_TRUE(stop_recorded_project_service(platform::Environment::of_process(), p.project));

    // Another project, another process or another runtime on the port.
    for (const char* other : {R"({"project_dir":"/elsewhere"})", R"({"pid":1})", R"({"runtime":"python"})"}) {
        SCOPED_TRACE(other);
        StubService stub([&](const StubRequest&) { return ServiceAnswer{200, {}, p.identity("d", other).to_json()}; });
        p.record_stub(stub.port());
        // This is a success and not an error: whoever answers now is not the recorded service, so
        // there is nothing left to stop.
        EXPECT_TRUE(stop_recorded_project_service(platform::Environment::of_process(), p.project));
        // It was asked who it is (more than once when an answer came late
        // on a loaded machine), and sent nothing else.
        EXPECT_GE(stub.probes(), 1u);
        EXPECT_EQ(stub.beyond_probes(), std::vector<std::string>{});
    }
}

TEST(StopService, WaitsUntilTheServiceIsGone) {
    ClientProject p;
    dorvel::testing::write_file(p.work_dir() / kSecretFileName, "s");
    // Answers until it has been asked to stop, then takes over by another
    // process, or keeps answering as itself.
    struct Case {
        // One course of events after the stop request. An empty message stands for success.
        const char* name;
        const char* after_stop;  // identity changes after /shutdown, or null: gone
        std::string message;
        bool slow = false;  // answers after /shutdown come later than a probe waits
    };
    const Case cases[] = {
        {"stops", nullptr, ""},
        {"another process takes the port", R"({"pid":1234})",
         "Port {} changed ownership while stopping the project service"},
        {"keeps answering", "{}", "Project service did not stop; preserving its active working files"},
        // A busy service that answers too late is still there, not gone.
        {"keeps answering slowly", "{}", "Project service did not stop; preserving its active working files", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set by the stub's handler while this thread waits in the stop call, and read by the
        // closer thread, hence atomic.
        std::atomic<bool> stopped{false};
        // Held in an optional so that another thread can destroy the stub, and with it the
        // listener, while the stop call is still waiting.
        std::optional<StubService> stub;
        stub.emplace([&](const StubRequest& r) {
            if (r.target == "/shutdown") {
                stopped = true;
                return json_response(json(R"({"ok":true})"), 200);
            }
            // The delay starts only after the stop request, so the first identity check is
            // answered in time and the slow answers fall into the wait for the service to go.
            if (stopped && c.slow) std::this_thread::sleep_for(std::chrono::milliseconds(400));
            // Before the stop the overrides are empty and the stub is the recorded service.
            // Afterwards {"pid":1234} makes the same port look as if another process had taken it,
            // while "{}" keeps the identity unchanged.
            return ServiceAnswer{200, {}, p.identity("d", stopped && c.after_stop ? c.after_stop : "{}").to_json()};
        });
        // Copied now because the stub may already be destroyed when the expected message is put
        // together.
        const std::uint16_t port = stub->port();
        p.record_stub(port);
        std::thread closer;
        if (!c.after_stop) {
            // A stopped service no longer answers at all.
            closer = std::thread([&] {
                while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // Done on this thread and not in the handler, which would otherwise destroy the
                // very object that is calling it.
                stub.reset();
            });
        }
        Status result = stop_recorded_project_service(platform::Environment::of_process(), p.project);
        // The join comes before the stub is looked at again, because the closer thread changes the
        // optional.
        if (closer.joinable()) closer.join();
        std::string message = c.message;
        // The message for success has no placeholder, and replacing at a position that was not
        // found would throw.
        if (auto at = message.find("{}"); at != std::string::npos) message.replace(at, 2, std::to_string(port));
        EXPECT_EQ(result.ok() ? "" : result.error().display(), message);
        // In the case that stops, the stub is gone together with its log, so there is nothing to
        // look at.
        if (stub) {
            auto shutdowns = stub->requests_to("/shutdown");
            // The client goes on probing while it waits, but it asks for the stop just once.
            ASSERT_EQ(shutdowns.size(), 1u);
            // The request names both the project and the pid, so it is tied to the process that
            // was identified beforehand.
            EXPECT_EQ(shutdowns[0].body,
                      R"({"project_dir":")" + p.display() + R"(","pid":)" + std::to_string(::getpid()) + "}");
            EXPECT_EQ(shutdowns[0].authorization, "Bearer s");
        }
    }
}

// A recorded service started by a server command (not a process of ours)
// whose /version answer comes later than a probe waits is still there: it
// is stopped once it answers, and never taken for gone while it does not.
TEST(StopService, ASlowServiceIsNotTakenForGone) {
    ClientProject p;
    dorvel::testing::write_file(p.work_dir() / kSecretFileName, "s");
    // Here the delay comes before any stop request, unlike in the test above: the client cannot
    // yet tell who is answering.
    struct Case {
        const char* name;
        int late_answers;  // /version answers that come after the probe gave up
        std::string message;
    };
    // With 1, the first answer is late and the next comes in time, so the stop goes ahead. With
    // 1000, there are more late answers than the client makes attempts, so it gives up without
    // having identified the service.
    const Case cases[] = {
        {"answers late once, then stops", 1, ""},
        {"never answers in time", 1000,
         "Project service at http://127.0.0.1:{} does not answer; preserving its active working files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> stopped{false};
        std::atomic<int> late{c.late_answers};
        std::optional<StubService> stub;
        stub.emplace([&](const StubRequest& r) {
            if (r.target == "/shutdown") {
                stopped = true;
                return json_response(json(R"({"ok":true})"), 200);
            }
            // The counter is compared before it is lowered: starting at 1, the first probe sleeps,
            // and the second finds 0 and is answered at once. It may go on below zero without
            // effect. A stop request is handled above and is not delayed.
            if (late-- > 0) std::this_thread::sleep_for(std::chrono::milliseconds(700));
            return ServiceAnswer{200, {}, p.identity("d", "{}").to_json()};
        });
        const std::uint16_t port = stub->port();
        p.record_stub(port);
        // Ends the closer thread when no stop request ever arrives, as in the second case; without
        // it the join below would wait forever.
        std::atomic<bool> done{false};
        std::thread closer([&] {
            while (!stopped && !done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The stub is destroyed here only after a stop request. Otherwise it stays up until
            // the end of this round.
            if (stopped) stub.reset();
        });
        Status result = stop_recorded_project_service(platform::Environment::of_process(), p.project);
        // Set after the stop call has returned and before the join. If the stop request came as
        // well, the closer thread still destroys the stub, since it looks at that flag last.
        done = true;
        closer.join();
        std::string message = c.message;
        if (auto at = message.find("{}"); at != std::string::npos) message.replace(at, 2, std::to_string(port));
        EXPECT_EQ(result.ok() ? "" : result.error().display(), message);
        // A stop request must have arrived in the case that succeeds and in no other: a service
        // that has not answered in time is not asked to stop.
        EXPECT_EQ(stopped.load(), c.message.empty());
    }
}

}  // namespace
}  // namespace dorvel::service
