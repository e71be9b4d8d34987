// The layout engines this program is built with: both run in the formula
// helper (worker/formula-helper, carried by the runtime as
// bin/formula-helper), a pool of Node processes that the caller's
// FormulaHelpers owns and its threads share.
#include <openssl/evp.h>

#include <algorithm>
#include <optional>

#include "dorvel/core/json.hpp"
#include "dorvel/core/number_text.hpp"
#include "dorvel/latex2wmf/formula.hpp"
#include "dorvel/latex2wmf/typeset.hpp"
#include "dorvel/math/mathtype_ansi.hpp"
#include "dorvel/math/mtef.hpp"
#include "dorvel/math/mtef_writer.hpp"
#include "dorvel/math/parser/parser.hpp"
#include "helper/formula_helper.hpp"
#include "helper/helper_settings.hpp"
#include "text_outline.hpp"

namespace dorvel::wmf {
namespace {

std::string json_string(std::string_view text) {
    std::string out;
    core::append_json_string(out, text);
    return out;
}

std::string base64(const std::string& data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

double number(const core::MetadataValue* v) {
    if (!v) return std::numeric_limits<double>::quiet_NaN();
    return v->as_f64().value_or(std::numeric_limits<double>::quiet_NaN());
}

std::string text_of(const core::MetadataValue* v) {
    const std::string* s = v ? v->as_string() : nullptr;
    return s ? *s : std::string();
}

std::vector<EngineDiagnostic> diagnostics_of(const core::MetadataValue* list) {
    std::vector<EngineDiagnostic> out;
    if (!list || !list->as_array()) return out;
    for (const core::MetadataValue& d : *list->as_array())
        out.push_back({text_of(d.get("severity")), text_of(d.get("message")), text_of(d.get("path"))});
    return out;
}

TypesetCompilation compilation_of(const core::MetadataValue& answer) {
    TypesetCompilation c;
    c.warnings = diagnostics_of(answer.get("warnings"));
    const core::MetadataValue* compiled = answer.get("compiled");
    if (!compiled || compiled->as_bool() != true) {
        c.errors = diagnostics_of(answer.get("errors"));
        return c;
    }
    c.pages = static_cast<std::size_t>(answer.get("pages") ? answer.get("pages")->as_u64().value_or(0) : 0);
    if (const core::MetadataValue* m = answer.get("metrics"); m && m->is_object()) {
        c.formula = EngineFrame{number(m->get("width")), number(m->get("height")), number(m->get("baseline"))};
        c.strut = EngineFrame{0, number(m->get("strut_height")), number(m->get("strut_baseline"))};
    }
    c.svg = text_of(answer.get("svg"));
    return c;
}

// The deepest brace nesting of a LaTeX text; escaped braces do not count.
std::size_t brace_depth(std::string_view latex) {
    std::size_t depth = 0, deepest = 0;
    for (std::size_t i = 0; i < latex.size(); ++i) {
        if (latex[i] == '\\') {
            ++i;
        } else if (latex[i] == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (latex[i] == '}' && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

Result<TypesetCompilation> compile_typeset_formula(FormulaHelperPool& pool, std::string_view markup,
                                                   double font_size_pt, const TypesetEngine& engine,
                                                   std::string_view math_family, std::string_view calligraphic_family) {
    DORVEL_TRY(lease, pool.acquire());
    std::string members =
        "\"op\":\"typeset\",\"formula\":" + json_string(markup) +
        ",\"size\":" + core::format_plain_decimal(font_size_pt) + ",\"math_font\":" + json_string(math_family) +
        ",\"calligraphic_font\":" + json_string(calligraphic_family) + ",\"engine\":" + json_string(engine.key);
    auto& known = lease.known_engines();
    const bool fonts_needed =
        engine.key != "default" && std::find(known.begin(), known.end(), engine.key) == known.end();
    auto with_fonts = [&] {
        std::string fonts = members + ",\"fonts\":[";
        for (std::size_t i = 0; i < engine.font_files.size(); ++i) {
            if (i) fonts += ",";
            fonts += '"';
            fonts += base64(*engine.font_files[i]);
            fonts += '"';
        }
        fonts += ']';
        return fonts;
    };
    DORVEL_TRY(answer, lease.request(fonts_needed ? with_fonts() : members));
    if (const auto* unknown = answer.get("unknown_engine"); unknown && unknown->as_bool() == true) {
        // The helper let this engine go; it is built again from the fonts.
        DORVEL_TRY(again, lease.request(with_fonts()));
        answer = std::move(again);
    }
    if (fonts_needed) known.push_back(engine.key);
    return compilation_of(answer);
}

namespace {

// The LaTeX that the equation object's records read back as: what the
// encoder makes of a formula, typos mended and unknown commands kept as
// text, in LaTeX that TeX reads. None when the encoder refuses it too.
std::optional<std::string> encoder_reading(std::string_view latex, const math::SourceCodePage& code_page) {
    const math::CodePageEncoder encoder(code_page);
    auto tree = math::parse_equation(latex, encoder);
    if (!tree) return std::nullopt;
    auto mtef = math::write_mtef(latex, *tree, std::nullopt, code_page);
    if (!mtef) return std::nullopt;
    auto back = math::mtef_to_latex(*mtef);
    if (!back) return std::nullopt;
    return std::string(strip_math_delimiters(*back));
}

}  // namespace

Result<TexLayoutBox> run_tex_layout(FormulaHelpers& helpers, std::string_view latex, double font_size_pt,
                                    MathStyle style) {
    auto failure = [](const Error& e) { return Error(std::string(kTexLayoutEngineFailure)).caused_by(e); };
    // The engine recurses once per group and would take seconds to run out
    // of stack on a hostile formula; the expression parser's own bound
    // refuses it at once.
    if (brace_depth(latex) > math::max_nesting_depth) {
        return Error("braces nest more than " + std::to_string(math::max_nesting_depth) + " levels deep");
    }
    auto lease = helpers.pool().acquire();
    if (!lease) return failure(lease.error());
    // Characters MathJax's fonts lack come back as text, laid out with the
    // metrics of the font that outlines them here.
    TextOutliner& outliner = helpers.outliner();
    auto lay_out = [&](std::string_view text) {
        const std::string metrics = text_metrics_json(text, outliner);
        return lease->request("\"op\":\"tex\",\"latex\":" + json_string(text) +
                              ",\"size\":" + core::format_plain_decimal(font_size_pt) +
                              ",\"display\":" + (style == MathStyle::Display ? "true" : "false") +
                              (metrics.size() > 2 ? ",\"text_metrics\":" + metrics : std::string()));
    };
    auto answer = lay_out(latex);
    if (!answer) return failure(answer.error());
    if (const auto* parse_error = answer->get("parse_error")) {
        // What MathJax refuses and the encoder takes (a typo the encoder
        // mends, a command it keeps as text) is laid out as the object's
        // records read back: the preview shows what the object holds, as on
        // the typesetting path. Else MathJax's own message stands.
        std::string refusal = text_of(parse_error);
        auto reading = encoder_reading(latex, helpers.code_page());
        if (!reading || *reading == latex) return Error(refusal);
        auto again = lay_out(*reading);
        if (!again) return failure(again.error());
        if (again->get("parse_error")) return Error(refusal);
        answer = std::move(again);
    }
    auto svg = outline_svg_text(text_of(answer->get("svg")), outliner);
    if (!svg) return failure(svg.error());
    return TexLayoutBox{number(answer->get("w")), number(answer->get("h")), number(answer->get("d")), std::move(*svg)};
}

}  // namespace dorvel::wmf
