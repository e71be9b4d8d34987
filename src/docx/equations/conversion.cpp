#include "dorvel/docx/equations/conversion.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/docx/equations/bridge.hpp"
#include "dorvel/docx/equations/cache.hpp"
#include "dorvel/docx/equations/embedding.hpp"
#include "dorvel/docx/equations/helper.hpp"
#include "dorvel/docx/package.hpp"
#include "dorvel/platform/system.hpp"
#include "dorvel/platform/utf8.hpp"

namespace dorvel::docx::equations {

namespace fs = std::filesystem;
using core::ConversionMethod;

namespace {

constexpr std::string_view kDocumentPart = "word/document.xml";
constexpr std::string_view kStylesPart = "word/styles.xml";
constexpr std::string_view kRelationshipsPart = "word/_rels/document.xml.rels";
constexpr std::string_view kContentTypesPart = "[Content_Types].xml";

// The text that a broken .NET exception handler leaves in set-data errors;
// three of them in a row mean MathType will not recover in this pass.
constexpr std::string_view kSetDataBrokenText =
    "\xE7\x94\xB1\xE4\xBA\x8E Exception.ToString() \xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x8C\xE5\x9B\xA0\xE6\xAD\xA4"
    "\xE6\x97\xA0\xE6\xB3\x95\xE6\x89\x93\xE5\x8D\xB0\xE5\xBC\x82\xE5\xB8\xB8\xE5\xAD\x97\xE7\xAC\xA6\xE4\xB8\xB2";

std::string_view method_label(ConversionMethod method) { return core::conversion_method_name(method); }

// The methods one equation tries, with the pass's current set-data state.
std::vector<ConversionMethod> method_list(const EquationConversionContext& context) {
    switch (context.method) {
        case ConversionMethod::Auto:
            if (!context.mathtype_registered || context.set_data_disabled) return {ConversionMethod::Native};
            return {ConversionMethod::SetData, ConversionMethod::Native};
        case ConversionMethod::Native: return {ConversionMethod::Native};
        case ConversionMethod::NativeSdk: return {ConversionMethod::NativeSdk};
        case ConversionMethod::SetData:
            if (context.set_data_disabled) return {};
            return {ConversionMethod::SetData};
        case ConversionMethod::Both:
            if (context.set_data_disabled) return {ConversionMethod::Native};
            return {ConversionMethod::Native, ConversionMethod::SetData};
    }
    return {};
}

wmf::FormulaRenderer renderer_of(core::SvgBackend backend) {
    return backend == core::SvgBackend::Texlayout ? wmf::FormulaRenderer::TexLayout
                                                  : wmf::FormulaRenderer::TypesettingEngine;
}

bool same_path(const fs::path& a, const fs::path& b) { return a.compare(b) == 0; }

std::string debug_stem(std::uint64_t number, bool native_of_both) {
    std::string digits = std::to_string(number);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return "eq_" + digits + (native_of_both ? ".native" : "");
}

Status write_debug_copies(const fs::path& dir, std::uint64_t number, ConversionMethod method, bool native_of_both,
                          std::string_view payload, const MathTypeArtifacts& artifacts) {
    const std::string stem = debug_stem(number, native_of_both);
    auto file = [&](std::string_view extension) { return dir / (stem + "." + std::string(extension)); };
    DORVEL_TRY_STATUS(core::write_file_atomically(file("tex"), payload));
    DORVEL_TRY_STATUS(core::write_file_atomically(file("ole.bin"), artifacts.ole));
    DORVEL_TRY_STATUS(core::write_file_atomically(file("wmf"), artifacts.wmf));
    DORVEL_TRY_STATUS(core::write_file_atomically(file("json"), core::write_json(artifacts.metadata)));
    if (method != ConversionMethod::SetData) {
        DORVEL_TRY(mtef, read_equation_native_guarded(artifacts.ole));
        DORVEL_TRY_STATUS(core::write_file_atomically(file("mtef.bin"), mtef));
    }
    return {};
}

// ---- the native attempts, converted ahead on a pool of threads ----

// One distinct native attempt: equations with equal keys share it, and only
// the first of them converts, as it would when they ran one after another.
struct NativeTask {
    std::size_t equation = 0;  // the first equation with this key
    std::optional<Result<MathTypeArtifacts>> result;
    std::size_t users = 0;  // equations still to take the result
};

class NativePrefetch {
public:
    NativePrefetch(const EquationConversionContext& context, const std::vector<MarkedEquation>& equations,
                   const std::vector<Result<std::optional<fs::path>>>& preferences, unsigned threads)
        : context_(context), equations_(equations), preferences_(preferences), task_of_(equations.size(), kNone) {
        std::map<std::string, std::size_t, std::less<>> by_key;
        for (std::size_t i = 0; i < equations.size(); ++i) {
            if (!preferences[i]) continue;
            auto payload = rewrite_aligned_environment(equations[i].latex);
            if (!payload) continue;
            auto key = equation_cache_key(context, *payload, equations[i], ConversionMethod::Native, *preferences[i]);
            if (!key) continue;
            auto [it, fresh] = by_key.try_emplace(core::write_json(*key), tasks_.size());
            if (fresh) tasks_.push_back(NativeTask{i, std::nullopt, 0});
            task_of_[i] = it->second;
            ++tasks_[it->second].users;
        }
        const unsigned wanted = threads != 0 ? threads : conversion_threads(tasks_.size());
        const unsigned count = std::min<std::size_t>(wanted, tasks_.size());
        for (unsigned t = 0; t < count; ++t) workers_.emplace_back([this] { work(); });
    }
    NativePrefetch(const NativePrefetch&) = delete;
    NativePrefetch& operator=(const NativePrefetch&) = delete;

    ~NativePrefetch() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        for (auto& worker : workers_) worker.join();
    }

    // The native attempt of equation `i` as a run of one equation at a time
    // would give it, or none when it was not converted ahead.
    std::optional<Result<MathTypeArtifacts>> take(std::size_t i) {
        if (task_of_[i] == kNone) return std::nullopt;
        NativeTask& task = tasks_[task_of_[i]];
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return task.result.has_value(); });
        Result<MathTypeArtifacts> result = *task.result;
        // A later equation with the same key finds the entry the first one
        // stored; a failed first conversion fails it the same way.
        if (result && i != task.equation) result->from_cache = true;
        if (--task.users == 0) task.result = Result<MathTypeArtifacts>(Error("released"));
        return result;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    void work() {
        for (;;) {
            std::size_t index;
            {
                std::lock_guard lock(mutex_);
                if (stop_ || next_ >= tasks_.size()) return;
                index = next_++;
            }
            const std::size_t i = tasks_[index].equation;
            Result<MathTypeArtifacts> result = Error(std::string(kConverterPanicked));
            try {
                result = convert_equation_cached(context_, equations_[i], i + 1, ConversionMethod::Native,
                                                 *preferences_[i]);
            } catch (...) {
                // Only the converters are guarded inside; anything else that
                // escapes on a worker still costs this equation alone.
            }
            {
                std::lock_guard lock(mutex_);
                tasks_[index].result = std::move(result);
            }
            ready_.notify_all();
        }
    }

    const EquationConversionContext& context_;
    const std::vector<MarkedEquation>& equations_;
    const std::vector<Result<std::optional<fs::path>>>& preferences_;
    std::vector<NativeTask> tasks_;
    std::vector<std::size_t> task_of_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::size_t next_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

// Whether the native attempt of every equation comes first in its method
// list, so converting it ahead changes nothing that a sequential run would
// do: no helper runs before it, and no set-data result makes it unneeded.
bool native_comes_first(const EquationConversionContext& context) {
    auto methods = method_list(context);
    return !methods.empty() && methods.front() == ConversionMethod::Native;
}

struct Pass {
    EquationConversionContext& context;
    const std::vector<MarkedEquation>& equations;
    const std::vector<Result<std::optional<fs::path>>>& preferences;
    const std::optional<fs::path>& debug_dir;
    NativePrefetch* prefetch;
    const core::WarningSink& lines;
};

void count_set_data_failure(EquationConversionContext& context, const Error& error, const core::WarningSink& lines) {
    if (error.display().find(kSetDataBrokenText) == std::string::npos) {
        context.set_data_failures = 0;
        return;
    }
    if (++context.set_data_failures >= 3 && !context.set_data_disabled) {
        context.set_data_disabled = true;
        lines("[WARN] MathType set-data failed three consecutive times; using native for subsequent equations");
    }
}

// The result one equation embeds, or the error it is retained with.
Result<MathTypeArtifacts> convert_one(Pass& pass, std::size_t i) {
    const MarkedEquation& equation = pass.equations[i];
    const std::uint64_t number = i + 1;
    EquationConversionContext& context = pass.context;
    if (!pass.preferences[i]) return pass.preferences[i].error();
    const std::optional<fs::path>& preferences = *pass.preferences[i];

    std::optional<MathTypeArtifacts> provisional;
    std::optional<Error> last_error;
    for (ConversionMethod method : method_list(context)) {
        if (method == ConversionMethod::SetData && context.set_data_disabled) continue;
        std::optional<Result<MathTypeArtifacts>> ahead;
        if (method == ConversionMethod::Native && pass.prefetch != nullptr) ahead = pass.prefetch->take(i);
        Result<MathTypeArtifacts> attempt =
            ahead ? std::move(*ahead) : convert_equation_cached(context, equation, number, method, preferences);
        if (!attempt) {
            if (method == ConversionMethod::SetData) count_set_data_failure(context, attempt.error(), pass.lines);
            pass.lines("[WARN] MathType " + std::string(method_label(method)) + " failed for equation " +
                       std::to_string(number) + ": " + attempt.error().display());
            last_error = std::move(attempt).error();
            continue;
        }
        const bool native_of_both = context.method == ConversionMethod::Both && method == ConversionMethod::Native;
        if (pass.debug_dir) {
            DORVEL_TRY(payload, rewrite_aligned_environment(equation.latex));
            DORVEL_TRY_STATUS(write_debug_copies(context.work_dir, number, method, native_of_both, payload, *attempt));
        }
        if (method == ConversionMethod::SetData) context.set_data_failures = 0;
        if (native_of_both) {
            provisional = std::move(attempt).value();
            continue;
        }
        if (provisional && provisional->ole != attempt->ole) {
            pass.lines("[WARN] MathType native and set-data outputs differ for equation " + std::to_string(number) +
                       "; using set-data");
        }
        return std::move(attempt).value();
    }
    if (provisional) return std::move(*provisional);
    if (last_error) return std::move(*last_error);
    return Error("No MathType backend is available");
}

Result<EquationConversionContext> build_context(const core::RuntimeResources& resources,
                                                const core::StyleSettings& settings, const fs::path& project_dir,
                                                const std::optional<fs::path>& debug_dir,
                                                const ConversionOptions& options) {
    EquationConversionContext context;
    const auto& values = settings.values;
    context.math_font = values.mathtypeMathFont.font;
    context.calligraphic_font = values.mathtypeMathFont.calligraphic_font;
    context.renderer = renderer_of(values.mathtypeSvgBackend);
    context.method = values.mathtypeConversionMethod;
    context.layout_engines = options.layout_engines;
    context.helper_timeout = options.helper_timeout;
    context.lines = &options.lines;

    context.helper_path = find_mathtype_helper(resources.root, kHelperRelativePath);
    if (auto template_path = find_mathtype_helper(resources.root, kPreferencesTemplatePath)) {
        DORVEL_TRY(text, core::read_file_bytes(*template_path));
        if (!platform::is_valid_utf8(text))
            return Error("MathType preferences template is not valid UTF-8: " + core::display_path(*template_path));
        context.preferences_template = std::move(text);
    }
    DORVEL_TRY(state_dir, core::project_state_dir(project_dir));
    context.cache_root = state_dir / kCacheDirectory;

    if (debug_dir) {
        context.work_dir = *debug_dir;
    } else {
        DORVEL_TRY(temp, core::WorkDirectory::create("dorvel-mathtype-"));
        context.work_dir = temp.path();
        context.temp_work_dir = std::move(temp);
    }
    std::error_code ec;
    fs::create_directories(context.work_dir, ec);
    if (ec)
        return Error("Cannot create MathType work directory " + core::display_path(context.work_dir))
            .caused_by(ec.message());

    if (context.method == ConversionMethod::Auto) context.mathtype_registered = is_mathtype_registered(resources.root);

    DORVEL_TRY(font_digest, file_digest_hex(context.math_font));
    context.font_digest = std::move(font_digest);
    if (context.calligraphic_font == context.math_font) {
        context.calligraphic_font_digest = context.font_digest;
    } else {
        DORVEL_TRY(digest, file_digest_hex(context.calligraphic_font));
        context.calligraphic_font_digest = std::move(digest);
    }
    if (context.helper_path) {
        DORVEL_TRY(digest, file_digest_hex(*context.helper_path));
        context.helper_digest = std::move(digest);
    }
    return context;
}

}  // namespace

unsigned conversion_threads(std::size_t distinct) {
    const std::size_t wanted = (distinct + kEquationsPerThread - 1) / kEquationsPerThread;
    const std::size_t cores = std::max(1u, platform::available_cores());
    return static_cast<unsigned>(std::clamp<std::size_t>(wanted, 1, cores));
}

FormulaEngineWarmUp::FormulaEngineWarmUp(const core::StyleSettings& settings, unsigned threads) {
    const auto& values = settings.values;
    wmf::FormulaRenderOptions options;
    options.renderer = renderer_of(values.mathtypeSvgBackend);
    options.math_style = wmf::MathStyle::Inline;
    const unsigned count = threads != 0 ? threads : std::min(2u, std::max(1u, platform::available_cores()));
    for (unsigned i = 0; i < count; ++i) {
        threads_.emplace_back([options, math = values.mathtypeMathFont.font,
                               calligraphic = values.mathtypeMathFont.calligraphic_font] {
            // Started together, each call holds an engine of its own.
            (void)render_formula_guarded("$x$", options, wmf::FormulaFonts{math, calligraphic});
        });
    }
}

FormulaEngineWarmUp::~FormulaEngineWarmUp() {
    for (auto& thread : threads_) thread.join();
}

Result<fs::path> write_size_preferences(std::string_view preferences_template, const fs::path& work_dir,
                                        double font_size_pt) {
    const double size = std::nearbyint(font_size_pt * 2) / 2;
    std::string size_text = format_trimmed_number(size);
    size_text.resize(size_text.size() - 2);  // the "pt"

    std::string out;
    bool in_sizes = false, replaced = false;
    std::string_view rest = preferences_template;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
        std::string_view trimmed = core::trim_unicode(line);
        if (trimmed.starts_with('[') && trimmed.ends_with(']')) {
            std::string lower(trimmed);
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            in_sizes = lower == "[sizes]";
        } else if (in_sizes && !replaced && trimmed.starts_with("Full=")) {
            out += "Full=" + size_text + " pt\n";
            replaced = true;
            continue;
        }
        out += line;
        out += '\n';
    }
    if (!replaced) return Error("MathType preferences template has no [Sizes]/Full setting");

    std::string file_size = size_text;
    for (char& c : file_size)
        if (c == '.') c = '_';
    const fs::path path = work_dir / "prefs" / ("full-" + file_size + "pt.eqp");
    DORVEL_TRY(written, core::write_if_changed(path, out));
    (void)written;
    return path;
}

Result<ConversionStats> convert_docx_equations(const fs::path& input_docx, const fs::path& output_docx,
                                               const core::RuntimeResources& resources,
                                               const core::StyleSettings& settings, const fs::path& project_dir,
                                               const std::optional<fs::path>& debug_dir,
                                               const ConversionOptions& options) {
    DORVEL_TRY(package, read_docx_package(input_docx));
    DORVEL_TRY(document, parse_docx_part(package, kDocumentPart));
    DORVEL_TRY(styles, parse_docx_part(package, kStylesPart));
    DORVEL_TRY(equations, collect_marked_equations(document));
    {
        const StyleIdMap ids = style_id_map(styles);
        const auto default_size = document_default_half_points(styles);
        for (MarkedEquation& equation : equations)
            equation.font_size_pt = equation_font_size(document, ids, default_size, equation);
    }

    ConversionStats stats;
    if (equations.empty()) {
        if (same_path(input_docx, output_docx)) return stats;
        DORVEL_TRY(bytes, core::read_file_bytes(input_docx));
        DORVEL_TRY_STATUS(core::write_file_atomically(output_docx, bytes));
        return stats;
    }
    stats.equations = equations.size();

    DORVEL_TRY(context, build_context(resources, settings, project_dir, debug_dir, options));
    DORVEL_TRY(relationships, parse_docx_part(package, kRelationshipsPart));
    DORVEL_TRY(content_types, parse_docx_part(package, kContentTypesPart));
    std::uint64_t next_relationship = max_relationship_id(relationships.children).value_or(0) + 1;

    // The per-size preferences files first: equal sizes share one file, and
    // every attempt of an equation is handed the same path.
    std::vector<Result<std::optional<fs::path>>> preferences;
    preferences.reserve(equations.size());
    for (const MarkedEquation& equation : equations) {
        if (context.preferences_template && equation.font_size_pt) {
            auto path = write_size_preferences(*context.preferences_template, context.work_dir, *equation.font_size_pt);
            if (path) preferences.emplace_back(std::optional<fs::path>(std::move(*path)));
            else preferences.emplace_back(std::move(path).error());
        } else {
            preferences.emplace_back(std::optional<fs::path>());
        }
    }

    std::optional<NativePrefetch> prefetch;
    if (native_comes_first(context)) prefetch.emplace(context, equations, preferences, options.threads);

    ReplacementMap replacements;
    Pass pass{context, equations, preferences, debug_dir, prefetch ? &*prefetch : nullptr, options.lines};
    for (std::size_t i = 0; i < equations.size(); ++i) {
        const std::uint64_t number = i + 1;
        replacements.insert_or_assign(equations[i].marker_path, RemoveNode{});
        auto result = convert_one(pass, i);
        if (!result) {
            options.lines("[WARN] MathType equation " + std::to_string(number) +
                          " failed; retaining the Word equation: " + result.error().display());
            ++stats.retained;
            continue;
        }
        DORVEL_TRY_STATUS(build_equation_object_run(package, relationships, replacements, next_relationship,
                                                    equations[i], number, *result));
        ++stats.converted;
        if (result->from_cache) ++stats.cache_hits;
    }
    prefetch.reset();

    NodePath root_path;
    apply_equation_replacements(document, root_path, replacements);
    declare_equation_namespaces(document);
    add_default_content_type(content_types, "bin", "application/vnd.openxmlformats-officedocument.oleObject");
    add_default_content_type(content_types, "wmf", "image/x-wmf");
    replace_docx_part(package, kDocumentPart, document);
    replace_docx_part(package, kRelationshipsPart, relationships);
    replace_docx_part(package, kContentTypesPart, content_types);
    DORVEL_TRY_STATUS(write_docx_zip(package, output_docx));

    options.lines("[mathtype] converted=" + std::to_string(stats.converted) +
                  ", retained=" + std::to_string(stats.retained) + ", cache hits=" + std::to_string(stats.cache_hits));
    return stats;
}

}  // namespace dorvel::docx::equations
