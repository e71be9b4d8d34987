// A started service state behind the shared block of its request threads,
// for the request and accept-loop tests; requests can be handed to it as a
// request thread does.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dorvel/service/service_identity.hpp"
#include "dorvel/service/service_routes.hpp"
#include "service_fixture.hpp"

namespace dorvel::service::testing {

// A started service state behind its shared block, and requests handed to
// it as the request threads do.
struct Served {
    // `worker`: another stand-in worker script of this folder.
    explicit Served(std::optional<std::string> worker = std::nullopt) {
        if (worker) {
            other_worker.emplace("VQD_PANDOC_SERVER_WORKER_COMMAND",
                                 std::string(DORVEL_SERVICE_TEST_DIR) + "/" + *worker);
        }
        init();
    }

    ServiceFixture fixture;
    std::optional<dorvel::testing::ScopedEnv> other_worker;
    std::shared_ptr<ServiceShared> shared;

    void init() {
        fixture.write("paper.md", "# Paper\n");
        fixture.start();
        shared = std::make_shared<ServiceShared>(std::move(*fixture.state));
        auto held = shared->state.lock();
        shared->identity_snapshot = service_identity_json(*held);
    }
    ServiceAnswer call(const std::string& method, const std::string& target, std::string body = {},
                       std::optional<std::uint64_t> declared = {}) {
        ServiceRequest request{method, target, declared,
                               [body](std::size_t limit) -> Result<std::string> { return body.substr(0, limit + 1); }};
        auto count = std::make_shared<InFlightCount>(1);
        std::optional<ServiceAnswer> answer;
        handle_service_request(request, shared, count, [&](ServiceAnswer a) {
            EXPECT_FALSE(answer) << "answered twice";
            answer = std::move(a);
        });
        EXPECT_EQ(count->load(), 0u) << "the request did not take itself off the count";
        return answer.value_or(ServiceAnswer{0, {}, {}});
    }
    MetadataValue version() { return json(call("GET", "/version").body); }
    MetadataValue metrics() { return json(call("GET", "/metrics").body); }
    std::string project() const { return core::display_path(fixture.project); }
};

}  // namespace dorvel::service::testing
