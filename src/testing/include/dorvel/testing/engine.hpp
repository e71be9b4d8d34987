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

}  // namespace dorvel::testing

// Skips the current test when the engine is not installed.
#define DORVEL_REQUIRE_ENGINE() \
    if (!::dorvel::testing::engine_installed()) GTEST_SKIP() << "scripts/setup.sh has not installed worker/node_modules"
