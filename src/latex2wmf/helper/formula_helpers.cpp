#include "dorvel/latex2wmf/formula_helpers.hpp"

#include "dorvel/engine/engine_run.hpp"
#include "dorvel/latex2wmf/math_fonts.hpp"
#include "dorvel/latex2wmf/typeset.hpp"
#include "helper/formula_helper.hpp"
#include "helper/helper_settings.hpp"
#include "text_outline.hpp"

namespace dorvel::wmf {

FormulaHelperSettings helper_process_settings(const std::filesystem::path& main_js) {
    FormulaHelperSettings settings;
    // A small young generation: the helper's garbage is many short answers,
    // and V8's default lets each helper grow by tens of megabytes for them.
    settings.args = {"--no-warnings", "--max-semi-space-size=4", main_js.native()};
    // One formula is one small page: the typesetting engine's worker threads
    // only add hand-offs to it (a quarter more processor time per formula),
    // and the pool already runs one helper per core.
    settings.env.push_back({"RAYON_NUM_THREADS", "1"});
    // The helper opens no connection, but Node reads and parses every
    // certificate of an extra bundle at start: a third of a helper's start
    // (0.1 s of processor time) with a system bundle of some 140.
    settings.env.push_back({"NODE_EXTRA_CA_CERTS", std::nullopt});
    return settings;
}

FormulaHelperSettings runtime_helper_settings(const core::RuntimeResources& resources,
                                              const platform::Environment& env) {
    FormulaHelperSettings settings = helper_process_settings(resources.root / "bin" / "formula-helper" / "main.js");
    platform::Command probe;
    engine::add_worker_modules(probe, {}, env);
    settings.env.insert(settings.env.end(), probe.env.begin(), probe.env.end());
    // The helper itself looks where DORVEL_MATH_FONT_DIR says, which it
    // inherits, and beside its runtime otherwise; the outlines come from the
    // same files.
    auto dir = env.var("DORVEL_MATH_FONT_DIR");
    settings.math_font_dir = dir && !dir->empty() ? std::filesystem::path(*dir) : resources.root / "fonts" / "math";
    settings.code_page = math::source_code_page(env);
    return settings;
}

namespace {

// The folder of the built-in math fonts: the settings' own, else the one
// their environment gives the helper, else the one the helper finds beside
// its runtime by default.
std::filesystem::path math_font_dir_of(const FormulaHelperSettings& settings) {
    for (const auto& change : settings.env)
        if (change.name == "DORVEL_MATH_FONT_DIR" && change.value) return *change.value;
    return settings.math_font_dir;
}

}  // namespace

FormulaHelpers::FormulaHelpers(FormulaHelperSettings settings, core::WarningSink lines)
    : math_font_dir_(math_font_dir_of(settings)),
      code_page_(settings.code_page),
      pool_(std::make_unique<FormulaHelperPool>(std::move(settings))),
      fonts_(std::make_unique<MathFontCache>(std::move(lines))) {
    engines_.tex_layout = [this](std::string_view latex, double font_size_pt, MathStyle style) {
        return run_tex_layout(*this, latex, font_size_pt, style);
    };
    engines_.typeset = [this](std::string_view latex, double font_size_pt, bool display, const FormulaFonts& fonts) {
        return render_typeset_formula(latex, font_size_pt, display, fonts, *this);
    };
}

FormulaHelpers::~FormulaHelpers() = default;

TextOutliner& FormulaHelpers::outliner() {
    std::call_once(outliner_once_, [this] {
        outliner_ = std::make_unique<TextOutliner>(std::vector<std::filesystem::path>{
            math_font_dir_ / "XITSMath-Regular.otf", math_font_dir_ / "STIXTwoMath-Regular.otf"});
    });
    return *outliner_;
}

}  // namespace dorvel::wmf
