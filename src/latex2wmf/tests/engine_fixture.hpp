// The real layout engines for tests: the formula helper of the source tree
// with its npm packages and the math fonts that scripts/setup.sh fetched.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "helper/helper_settings.hpp"

namespace dorvel::wmf::testing {

inline std::filesystem::path helper_modules() {
    return std::filesystem::path(DORVEL_SOURCE_DIR) / "worker/node_modules";
}

inline bool layout_engines_installed() {
    namespace fs = std::filesystem;
    return fs::exists(helper_modules() / "@myriaddreamin/typst-ts-node-compiler") &&
           fs::exists(helper_modules() / "mathjax-full/js/mathjax.js") &&
           fs::exists(fs::path(DORVEL_MATH_FONT_DIR) / "XITSMath-Regular.otf");
}

inline FormulaHelperSettings source_tree_helper() {
    FormulaHelperSettings settings =
        helper_process_settings(std::filesystem::path(DORVEL_SOURCE_DIR) / "worker/formula-helper/main.js");
    settings.env.push_back({"DORVEL_WORKER_MODULES", helper_modules().native()});
    settings.env.push_back({"DORVEL_MATH_FONT_DIR", DORVEL_MATH_FONT_DIR});
    return settings;
}

// The helpers of the tests of this process, run from the source tree.
inline FormulaHelpers& test_helpers() {
    static FormulaHelpers helpers(source_tree_helper(), core::stderr_warning_sink());
    return helpers;
}
inline const FormulaLayoutEngines& test_engines() { return test_helpers().engines(); }

}  // namespace dorvel::wmf::testing

#define DORVEL_REQUIRE_LAYOUT_ENGINES()                      \
    if (!::dorvel::wmf::testing::layout_engines_installed()) \
    GTEST_SKIP() << "scripts/setup.sh has not installed the formula helper's packages and math fonts"
