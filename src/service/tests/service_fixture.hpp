// A project served by a service state of its own, for the state and
// conversion tests: a per-user home of its own, the runtime of the source
// tree, and by default the stand-in worker of fake_worker.sh (the real
// engine with `real_engine`).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dorvel/core/json.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/service/convert_request.hpp"
#include "dorvel/service/service_state.hpp"
#include "dorvel/testing/scoped_env.hpp"
#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::service::testing {

namespace fs = std::filesystem;
using core::MetadataValue;

inline const fs::path kResources = fs::path(DORVEL_SOURCE_DIR) / "resources";

inline MetadataValue json(std::string_view text) { return core::read_json(text).value_or(MetadataValue()); }

struct ServiceFixture {
    dorvel::testing::TempDir dir;
    dorvel::testing::ScopedEnv home{"DORVEL_HOME", (dir / "home").string()};
    dorvel::testing::ScopedEnv worker;
    fs::path project = dir / "project";
    ServerConfig config;
    // The host's log the service is started with; it outlives the state.
    core::CollectedLines log;
    std::optional<ServiceState> state;

    explicit ServiceFixture(bool real_engine = false)
        : worker("VQD_PANDOC_SERVER_WORKER_COMMAND",
                 real_engine ? std::nullopt
                             : std::optional<std::string>(std::string(DORVEL_SERVICE_TEST_DIR) + "/fake_worker.sh")) {
        fs::create_directories(project);
        config.runtime_version = std::string(kServiceRuntimeVersion);
        config.source_text_protocol = kSourceTextProtocol;
        config.project_dir = project;
        config.pandoc_args = {"--defaults=" + (kResources / "pandoc/pandoc-html.yml").string()};
        config.metadata_sources = MetadataSources{};
        config.resource_root = kResources;
    }
    fs::path write(const std::string& relative, std::string_view text) const {
        return dir.write(fs::path("project") / relative, text);
    }
    void start() {
        auto made = prepare_service_worker(
            config, {.engine = {.env = platform::Environment::of_process(), .messages = log.sink()},
                     .now = platform::unix_time_now});
        ASSERT_TRUE(made) << made.error().display();
        state.emplace(std::move(*made));
    }
    Result<MetadataValue> convert(std::string_view request) { return handle_convert_request(*state, json(request)); }
    fs::path work_dir() const {
        return core::project_work_dir(platform::Environment::of_process(), project).value_or(fs::path());
    }
    // The request lines the stand-in worker received.
    std::vector<std::string> worker_requests() const {
        std::vector<std::string> lines;
        std::istringstream in(dorvel::testing::read_file(work_dir() / "requests.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// The keys of a mapping, in order.
inline std::vector<std::string> keys(const MetadataValue* value) {
    std::vector<std::string> out;
    if (value && value->as_object()) {
        for (const auto& [k, v] : *value->as_object()) out.push_back(k);
    }
    return out;
}

}  // namespace dorvel::service::testing
