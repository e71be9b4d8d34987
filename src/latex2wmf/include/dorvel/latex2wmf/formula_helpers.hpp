// What the formula renderer keeps between formulas: the formula helpers
// (Node processes that run both layout engines), the math fonts read for the
// typesetting path and its engine configurations. One value holds them all,
// owned by whoever lays formulas out (a build's context, a long-lived
// service, a test) and handed down; nothing of it is process-wide, so two
// owners never share a helper, a font or a setting.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dorvel/core/runtime.hpp"
#include "dorvel/core/style_file.hpp"
#include "dorvel/error.hpp"
#include "dorvel/latex2wmf/formula.hpp"
#include "dorvel/math/mathtype_ansi.hpp"
#include "dorvel/platform/environment.hpp"
#include "dorvel/platform/process.hpp"

namespace dorvel::wmf {

// One helper holds its layout engines and fonts: about 90 MB resident
// when laid out on a thesis (8 of them held 722 MB). Three keep a pass's
// cores busy, since its threads lay out only part of each conversion and
// hold a helper only for that, and stay under 300 MB together.
inline constexpr std::size_t kDefaultMaxHelpers = 3;

// How the helper processes run.
struct FormulaHelperSettings {
    std::filesystem::path program = "node";  // a name is looked up on PATH
    std::vector<std::string> args;           // the script and its arguments
    std::vector<platform::EnvChange> env;
    // One request may take this long, the helper's engine construction on
    // first use included; then the helper is stopped and the formula fails.
    std::chrono::milliseconds deadline{std::chrono::seconds(30)};
    // Helpers running at once; 0 means one per core, at most
    // kDefaultMaxHelpers.
    std::size_t max_helpers = 0;
    // An answer line may be at most this long: far beyond the SVG of any
    // formula, and what a runaway helper can make this process buffer.
    std::size_t answer_limit = 64u * 1024 * 1024;
    // Where the built-in math fonts are, for the text the TeX-style engine
    // leaves as characters; DORVEL_MATH_FONT_DIR in `env` when empty.
    std::filesystem::path math_font_dir;
    // The code page of the equation objects' TeX source, which the previews
    // read formulas in so that they show what the objects hold.
    math::SourceCodePage code_page;
};

// How a helper with the script `main_js` runs: Node's flags and the
// variables set or removed for it, the same wherever the script lies.
FormulaHelperSettings helper_process_settings(const std::filesystem::path& main_js);

// The helper of the runtime at `resources`: bin/formula-helper/main.js under
// its root, run by the node on PATH, its npm packages where dorvel finds the
// engine's, the math fonts where DORVEL_MATH_FONT_DIR of `env` says, else in
// fonts/math under the root, and the code page `env` gives. `env` is the variables of the command that
// starts the helpers, which they inherit.
FormulaHelperSettings runtime_helper_settings(const core::RuntimeResources& resources,
                                              const platform::Environment& env);

class FormulaHelperPool;
class MathFontCache;
class TextOutliner;

class FormulaHelpers {
public:
    // Nothing starts until a formula is laid out. The renderer's lines go
    // to `lines`.
    FormulaHelpers(FormulaHelperSettings settings, core::WarningSink lines);
    // Stops the helpers; nothing may use the value or its engines then.
    ~FormulaHelpers();
    FormulaHelpers(const FormulaHelpers&) = delete;
    FormulaHelpers& operator=(const FormulaHelpers&) = delete;

    // Both layout paths, run in these helpers.
    const FormulaLayoutEngines& engines() const { return engines_; }
    const math::SourceCodePage& code_page() const { return code_page_; }

    FormulaHelperPool& pool() { return *pool_; }
    MathFontCache& fonts() { return *fonts_; }
    // The outlines of characters the TeX-style engine leaves as text: from
    // the built-in XITS Math (the text face that matches the previews' math
    // font), then STIX Two Math, then the installed fonts; made on first use.
    TextOutliner& outliner();

private:
    std::filesystem::path math_font_dir_;
    math::SourceCodePage code_page_;
    std::unique_ptr<FormulaHelperPool> pool_;
    std::unique_ptr<MathFontCache> fonts_;
    std::once_flag outliner_once_;
    std::unique_ptr<TextOutliner> outliner_;
    FormulaLayoutEngines engines_;
};

}  // namespace dorvel::wmf
