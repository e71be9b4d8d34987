// Tests that run the real Pandoc engine skip when scripts/setup.sh has not
// installed its packages (worker/node_modules) in the source checkout.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

namespace dorvel::testing {

inline bool engine_installed() {
    return std::filesystem::exists(std::filesystem::path(DORVEL_SOURCE_DIR) /
                                   "worker/node_modules/pandoc-wasm/src/pandoc.wasm");
}

inline constexpr const char* kEngineMissingSkipMessage = "scripts/setup.sh has not installed worker/node_modules";

}  // namespace dorvel::testing

// Skips the current test when the engine is not installed.
#define DORVEL_REQUIRE_ENGINE()                                           \
    do {                                                                  \
        if (!::dorvel::testing::engine_installed()) {                     \
            GTEST_SKIP() << ::dorvel::testing::kEngineMissingSkipMessage; \
        }                                                                 \
    } while (false)
