// The real layout engines for tests: the formula helper of the source tree
// with its npm packages and the math fonts that scripts/setup.sh fetched.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "helper/helper_settings.hpp"

namespace dorvel::wmf::testing {

inline std::filesystem::path helper_modules() { return std::filesystem::path(DORVEL_SOURCE_DIR) / "worker/node_modules"; }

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

// Points the process's engines at the source tree's helper, once.
inline void use_source_tree_helper() {
    static const bool configured = [] {
        configure_formula_helper(source_tree_helper());
        return true;
    }();
    (void)configured;
}

}  // namespace dorvel::wmf::testing

#define DORVEL_REQUIRE_LAYOUT_ENGINES()                                                                       \
    if (!::dorvel::wmf::testing::layout_engines_installed())                                                  \
        GTEST_SKIP() << "scripts/setup.sh has not installed the formula helper's packages and math fonts"; \
    ::dorvel::wmf::testing::use_source_tree_helper()
