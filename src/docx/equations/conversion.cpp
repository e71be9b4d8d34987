#include "dorvel/docx/equations/conversion.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/docx/equations/bridge.hpp"
#include "dorvel/docx/equations/cache.hpp"
#include "dorvel/docx/equations/embedding.hpp"
#include "dorvel/docx/equations/helper.hpp"
#include "dorvel/docx/equations/source_lines.hpp"
#include "dorvel/math/parser/parser.hpp"
#include "dorvel/math/mathtype_ansi.hpp"
#include "dorvel/math/ole.hpp"
#include "dorvel/core/number_text.hpp"
#include "wmf_header.hpp"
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

// What the built-in encoder keeps as literal TeX in the object of a payload.
math::LiteralTex literal_tex_in(std::string_view payload) {
    const math::CodePageEncoder encoder;
    auto tree = math::parse_equation(math::normalize_equation_source(payload), encoder);
    if (!tree) return {};
    return math::literal_tex_of(*tree);
}

// ---- the native attempts, converted ahead on a pool of threads ----

// One distinct native attempt: equations with equal keys share it, and only
// the first of them converts, as it would when they ran one after another.
struct NativeTask {
    std::size_t equation = 0;  // the first equation with this key
    std::string payload;
    std::string key_text;
    std::optional<Result<MathTypeArtifacts>> result;
    // What the object keeps as literal TeX, told beside the conversion so
    // that the pass need not parse the formula again for it.
    math::LiteralTex literal;
    ObjectPartBytes parts;  // the result's parts as the package holds them
    std::size_t users = 0;  // equations still to take the result
};

class NativePrefetch {
public:
    NativePrefetch(const EquationConversionContext& context, const std::vector<MarkedEquation>& equations,
                   const std::vector<Result<std::optional<fs::path>>>& preferences, unsigned threads)
        : context_(context),
          equations_(equations),
          preferences_(preferences),
          task_of_(equations.size(), kNone),
          literals_(equations.size()),
          parts_(equations.size()) {
        // The keys first, on several threads (each costs a payload rewrite
        // and a JSON key), then shared in document order: the first
        // equation with a key converts, as in a run of one at a time.
        struct Keyed {
            std::string payload;
            std::string key_text;
        };
        std::vector<std::optional<Keyed>> keyed(equations.size());
        auto key_range = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                if (!preferences[i] || equations[i].no_formula) continue;
                auto payload = rewrite_aligned_environment(equations[i].latex);
                if (!payload) continue;
                auto key = equation_cache_key(context, *payload, equations[i], ConversionMethod::Native, *preferences[i]);
                if (!key) continue;
                keyed[i] = Keyed{std::move(*payload), core::write_json(*key)};
            }
        };
        {
            const std::size_t cores = std::max(1u, platform::available_cores());
            const std::size_t helpers =
                std::min<std::size_t>(threads != 0 ? threads : cores, equations.size() / kKeysPerThread + 1) - 1;
            const std::size_t share = equations.size() / (helpers + 1) + 1;
            std::vector<std::thread> keying;
            std::size_t from = 0;
            for (std::size_t t = 0; t < helpers; ++t, from += share) {
                try {
                    keying.emplace_back(key_range, from, std::min(from + share, equations.size()));
                } catch (const std::system_error&) {
                    break;  // this thread does the rest
                }
            }
            key_range(std::min(from, equations.size()), equations.size());
            for (auto& thread : keying) thread.join();
        }
        std::map<std::string, std::size_t, std::less<>> by_key;
        for (std::size_t i = 0; i < equations.size(); ++i) {
            if (!keyed[i]) continue;
            auto [it, fresh] = by_key.try_emplace(keyed[i]->key_text, tasks_.size());
            if (fresh)
                tasks_.push_back(NativeTask{i, std::move(keyed[i]->payload), std::move(keyed[i]->key_text),
                                            std::nullopt, {}, {}, 0});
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
        // The last equation to take a result takes it whole; the others
        // a copy.
        const bool last = --task.users == 0;
        if (*task.result) {
            literals_[i] = task.literal;
            parts_[i] = last ? std::move(task.parts) : task.parts;
        }
        Result<MathTypeArtifacts> result = last ? std::move(*task.result) : *task.result;
        if (last) task.result = Result<MathTypeArtifacts>(Error("released"));
        // A later equation with the same key finds the entry the first one
        // stored; a failed first conversion fails it the same way.
        if (result && i != task.equation) result->from_cache = true;
        return result;
    }

    // The key text of every distinct attempt, in document order.
    std::vector<std::string> key_texts() const {
        std::vector<std::string> out;
        out.reserve(tasks_.size());
        for (const NativeTask& task : tasks_) out.push_back(task.key_text);
        return out;
    }

    // What the object that take(i) gave keeps as literal TeX; none when
    // take(i) gave no object.
    const std::optional<math::LiteralTex>& literal_of(std::size_t i) const { return literals_[i]; }
    // The package parts of the object that take(i) gave, made on the
    // threads; none once taken or when take(i) gave no object.
    std::optional<ObjectPartBytes> take_parts(std::size_t i) { return std::exchange(parts_[i], std::nullopt); }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // Fewer keys than this are not worth a thread of their own.
    static constexpr std::size_t kKeysPerThread = 256;

    void work() {
        for (;;) {
            std::size_t index;
            {
                std::lock_guard lock(mutex_);
                if (stop_ || next_ >= tasks_.size()) return;
                index = next_++;
            }
            NativeTask& task = tasks_[index];
            const std::size_t i = task.equation;
            Result<MathTypeArtifacts> result = Error(std::string(kConverterPanicked));
            math::LiteralTex literal;
            ObjectPartBytes parts;
            try {
                result = convert_equation_cached(context_, equations_[i], i + 1, ConversionMethod::Native,
                                                 *preferences_[i], task.payload, task.key_text);
                if (result) {
                    literal = literal_tex_in(task.payload);
                    parts = object_part_bytes(*result);
                }
            } catch (...) {
                // Only the converters are guarded inside; anything else that
                // escapes on a worker still costs this equation alone.
            }
            {
                std::lock_guard lock(mutex_);
                task.result = std::move(result);
                task.literal = std::move(literal);
                task.parts = std::move(parts);
            }
            ready_.notify_all();
        }
    }

    const EquationConversionContext& context_;
    const std::vector<MarkedEquation>& equations_;
    const std::vector<Result<std::optional<fs::path>>>& preferences_;
    std::vector<NativeTask> tasks_;
    std::vector<std::size_t> task_of_;
    std::vector<std::optional<math::LiteralTex>> literals_;
    std::vector<std::optional<ObjectPartBytes>> parts_;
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

struct EquationNote;

struct Pass {
    EquationConversionContext& context;
    const std::vector<MarkedEquation>& equations;
    const std::vector<EquationNote>& notes;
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

// The result one equation embeds and the method that made it.
struct Chosen {
    MathTypeArtifacts artifacts;
    ConversionMethod method = ConversionMethod::Native;
};

const std::string& note_name(const Pass& pass, std::size_t i);

bool is_font_failure(const EquationConversionContext& context, const Error& error) {
    auto failure = context.font_failure->get();
    return failure && failure->display() == error.display();
}

// The result one equation embeds, or the error it is retained with. The
// attempts of an equation that Pandoc left as TeX text are not reported one
// by one: the pass says once what became of it.
Result<Chosen> convert_one(Pass& pass, std::size_t i) {
    const MarkedEquation& equation = pass.equations[i];
    const std::uint64_t number = i + 1;
    EquationConversionContext& context = pass.context;
    if (!pass.preferences[i]) return pass.preferences[i].error();
    const std::optional<fs::path>& preferences = *pass.preferences[i];

    std::optional<Chosen> provisional;
    std::optional<Error> last_error;
    const std::string& name = note_name(pass, i);
    for (ConversionMethod method : method_list(context)) {
        if (method == ConversionMethod::SetData && context.set_data_disabled) continue;
        std::optional<Result<MathTypeArtifacts>> ahead;
        if (method == ConversionMethod::Native && pass.prefetch != nullptr) ahead = pass.prefetch->take(i);
        Result<MathTypeArtifacts> attempt =
            ahead ? std::move(*ahead) : convert_equation_cached(context, equation, number, method, preferences);
        if (!attempt) {
            if (method == ConversionMethod::SetData) count_set_data_failure(context, attempt.error(), pass.lines);
            const bool font = is_font_failure(context, attempt.error());
            if (!equation.tex_text && !font) {
                pass.lines("[WARN] MathType " + std::string(method_label(method)) + " failed for " + name + ": " +
                           attempt.error().display());
            }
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
            provisional = Chosen{std::move(attempt).value(), method};
            continue;
        }
        if (provisional && provisional->artifacts.ole != attempt->ole) {
            pass.lines("[WARN] MathType native and set-data outputs differ for " + name + "; using set-data");
        }
        return Chosen{std::move(attempt).value(), method};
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
    context.read_ahead = options.read_ahead;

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

bool equation_cache_is_empty(const fs::path& project_dir) {
    auto state_dir = core::project_state_dir(project_dir);
    if (!state_dir) return true;
    std::error_code ec;
    fs::directory_iterator it(*state_dir / kCacheDirectory, ec);
    return ec || it == fs::directory_iterator();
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

namespace {

constexpr std::string_view kRevisionColor = "FF0000";

// The parts whose equations are converted: the body first, then the notes.
// Each keeps its own relationships, and numbers run on across them.
constexpr std::string_view kEquationParts[] = {kDocumentPart, "word/footnotes.xml", "word/endnotes.xml"};

std::string relationships_part_of(std::string_view part) {
    const auto slash = part.rfind('/');
    return std::string(part.substr(0, slash + 1)) + "_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

const XmlNode* node_at(const XmlNode& root, const NodePath& path) {
    const XmlNode* node = &root;
    for (std::size_t index : path) {
        if (index >= node->children.size()) return nullptr;
        node = &node->children[index];
    }
    return node;
}

// A revised equation: the finishing passes coloured its math runs with the
// revision colour.
bool drawn_in_revision_color(const XmlNode& omml) {
    bool colored = false, plain = false;
    for_each_element(omml, [&](const XmlNode& e) {
        if (e.name != "m:r") return;
        const XmlNode* properties = e.first_child("w:rPr");
        const XmlNode* color = properties != nullptr ? properties->first_child("w:color") : nullptr;
        const std::string* value = color != nullptr ? color->attr("w:val") : nullptr;
        (value != nullptr && *value == kRevisionColor ? colored : plain) = true;
    });
    return colored && !plain;
}

// The width of the text block of the body's last section in points.
std::optional<double> text_block_width_pt(const XmlNode& document) {
    const XmlNode* body = document.first_child("w:body");
    if (body == nullptr) return std::nullopt;
    const XmlNode* section = nullptr;
    for (const XmlNode& child : body->children)
        if (child.is_element("w:sectPr")) section = &child;
    if (section == nullptr) return std::nullopt;
    auto twips = [](const XmlNode* e, const char* name) -> std::optional<double> {
        const std::string* v = e != nullptr ? e->attr(name) : nullptr;
        if (v == nullptr) return std::nullopt;
        auto parsed = core::parse_decimal_i64(*v);
        if (!parsed) return std::nullopt;
        return static_cast<double>(*parsed);
    };
    const XmlNode* size = section->first_child("w:pgSz");
    const XmlNode* margins = section->first_child("w:pgMar");
    auto width = twips(size, "w:w");
    if (!width) return std::nullopt;
    const double text = *width - twips(margins, "w:left").value_or(0) - twips(margins, "w:right").value_or(0) -
                        twips(margins, "w:gutter").value_or(0);
    if (!(text > 0)) return std::nullopt;
    return text / 20;
}

// "12pt", "10.5pt".
std::string points_text(double pt) { return format_trimmed_number(std::round(pt * 10) / 10); }

// One part of the package that holds marked equations.
struct EquationPart {
    std::string name;
    std::string relationships_name;
    XmlNode tree;
    XmlNode relationships;
    bool new_relationships = false;
    ReplacementMap replacements;
    std::uint64_t next_relationship = 1;
};

// What the pass knows of one equation beyond its marker.
struct EquationNote {
    std::size_t part = 0;
    std::string name;  // how messages name it
};

const std::string& note_name(const Pass& pass, std::size_t i) { return pass.notes[i].name; }

Result<XmlNode> relationships_of(const DocxPackage& package, const std::string& name, bool& created) {
    created = !package.contains(name);
    if (!created) return parse_docx_part(package, name);
    XmlNode root = XmlNode::element("Relationships");
    set_attr(root, "xmlns", "http://schemas.openxmlformats.org/package/2006/relationships");
    return root;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
    return out;
}

// The pass on a package in memory. `input_docx`, when the package was read
// from a file, is copied as it is when there is nothing to convert.
// `document`, when given, is the tree the main document part reads back as.
Result<ConversionStats> convert_package(DocxPackage& package, XmlNode* document, const fs::path* input_docx,
                                        const fs::path& output_docx, const core::RuntimeResources& resources,
                                        const core::StyleSettings& settings, const fs::path& project_dir,
                                        const std::optional<fs::path>& debug_dir, const ConversionOptions& options) {
    DORVEL_TRY(styles, parse_docx_part(package, kStylesPart));
    const StyleIdMap ids = style_id_map(styles);
    const auto default_size = document_default_half_points(styles);

    std::vector<EquationPart> parts;
    std::vector<MarkedEquation> equations;
    std::vector<EquationNote> notes;
    for (std::string_view name : kEquationParts) {
        if (name != kDocumentPart && !package.contains(name)) continue;
        XmlNode tree;
        if (name == kDocumentPart && document != nullptr) {
            tree = std::move(*document);
        } else {
            DORVEL_TRY(parsed, parse_docx_part(package, name));
            tree = std::move(parsed);
        }
        DORVEL_TRY(found, collect_marked_equations(tree));
        if (found.empty() && name != kDocumentPart) continue;
        for (MarkedEquation& equation : found) {
            equation.font_size_pt = equation_font_size(tree, ids, default_size, equation);
            notes.push_back({parts.size(), {}});
            equations.push_back(std::move(equation));
        }
        parts.push_back({std::string(name), relationships_part_of(name), std::move(tree), {}, false, {}, 1});
    }

    ConversionStats stats;
    if (equations.empty()) {
        if (input_docx == nullptr) {
            // A handed-over tree is the only copy of the main document.
            if (document != nullptr) replace_docx_part(package, kDocumentPart, parts.front().tree);
            DORVEL_TRY_STATUS(write_docx_package(package, output_docx));
            return stats;
        }
        if (same_path(*input_docx, output_docx)) return stats;
        DORVEL_TRY(bytes, core::read_file_bytes(*input_docx));
        DORVEL_TRY_STATUS(core::write_file_atomically(output_docx, bytes));
        return stats;
    }
    stats.equations = equations.size();

    // Names for the messages: the line in the manuscript where the author
    // wrote the formula, and its start; the body and the notes are searched
    // each in their own order.
    {
        std::optional<ManuscriptLines> lines;
        if (options.manuscript) {
            if (auto text = core::read_file_bytes(*options.manuscript)) lines.emplace(*text);
        }
        std::vector<std::size_t> cursors(parts.size(), 0);
        for (std::size_t i = 0; i < equations.size(); ++i) {
            std::optional<std::size_t> line;
            if (lines) line = lines->find(equations[i].latex, cursors[notes[i].part]);
            const std::string start = latex_start(equations[i].latex);
            notes[i].name = line ? "equation at line " + std::to_string(*line) + " (" + start + ")"
                                 : "equation " + std::to_string(i + 1) + " (" + start + ")";
        }
    }
    // A revised equation is converted in the revision colour, so that its
    // preview and its object show what its Word equation showed. The colour
    // takes the formula as its braced argument: bare, it would colour only a
    // leading group ("{}^{14}C").
    for (std::size_t i = 0; i < equations.size(); ++i) {
        if (equations[i].tex_text || equations[i].no_formula) continue;
        const XmlNode* omml = node_at(parts[notes[i].part].tree, equations[i].omml_path);
        if (omml != nullptr && drawn_in_revision_color(*omml)) {
            equations[i].latex = "\\color{red}{" + equations[i].latex + "}";
        }
    }

    DORVEL_TRY(context, build_context(resources, settings, project_dir, debug_dir, options));
    for (EquationPart& part : parts) {
        DORVEL_TRY(relationships, relationships_of(package, part.relationships_name, part.new_relationships));
        part.relationships = std::move(relationships);
        part.next_relationship = max_relationship_id(part.relationships.children).value_or(0) + 1;
    }
    DORVEL_TRY(content_types, parse_docx_part(package, kContentTypesPart));
    const std::optional<double> text_width = text_block_width_pt(parts.front().tree);

    // The per-size preferences files first: equal sizes share one file, and
    // every attempt of an equation is handed the same path.
    std::vector<Result<std::optional<fs::path>>> preferences;
    preferences.reserve(equations.size());
    std::map<double, Result<std::optional<fs::path>>> by_size;
    for (const MarkedEquation& equation : equations) {
        if (!context.preferences_template || !equation.font_size_pt) {
            preferences.emplace_back(std::optional<fs::path>());
            continue;
        }
        const double size = *equation.font_size_pt;
        auto known = std::isfinite(size) ? by_size.find(size) : by_size.end();
        if (known == by_size.end()) {
            auto path = write_size_preferences(*context.preferences_template, context.work_dir, size);
            Result<std::optional<fs::path>> entry = Error("");
            if (path) {
                // A digest that cannot be read now is tried again, and
                // reported, by the equation's own key.
                if (auto digest = file_digest_hex(*path)) context.preference_digests.insert_or_assign(*path, *digest);
                entry = std::optional<fs::path>(std::move(*path));
            } else {
                entry = std::move(path).error();
            }
            if (!std::isfinite(size)) {
                preferences.push_back(std::move(entry));
                continue;
            }
            known = by_size.emplace(size, std::move(entry)).first;
        }
        preferences.push_back(known->second);
    }

    std::optional<NativePrefetch> prefetch;
    if (native_comes_first(context)) prefetch.emplace(context, equations, preferences, options.threads);

    bool font_reported = false;
    Pass pass{context, equations, notes, preferences, debug_dir, prefetch ? &*prefetch : nullptr, options.lines};
    for (std::size_t i = 0; i < equations.size(); ++i) {
        const std::uint64_t number = i + 1;
        const MarkedEquation& equation = equations[i];
        EquationPart& part = parts[notes[i].part];
        const std::string& name = notes[i].name;
        part.replacements.insert_or_assign(equation.marker_path, RemoveNode{});
        if (equation.no_formula) {
            options.lines("[WARN] MathType " + name + ": no Word equation follows its marker; Word's text stays");
            ++stats.retained;
            continue;
        }
        auto result = convert_one(pass, i);
        std::optional<std::string> kept_back;  // why an object was not embedded
        if (result && result->method != ConversionMethod::SetData) {
            // A native object from the threads ahead comes with its answer.
            const std::optional<math::LiteralTex>* told =
                result->method == ConversionMethod::Native && prefetch ? &prefetch->literal_of(i) : nullptr;
            math::LiteralTex literal;
            if (told != nullptr && told->has_value()) {
                literal = **told;
            } else if (auto payload = rewrite_aligned_environment(equation.latex)) {
                literal = literal_tex_in(*payload);
            }
            if (literal.untranslatable) {
                kept_back = "its object would show \"(Tex translation failed)\" in place of part of the formula";
            } else if (!literal.commands.empty()) {
                options.lines("[WARN] MathType " + name + " keeps TeX that MathType shows as literal text: " +
                              joined(literal.commands));
            }
        }
        if (!result || kept_back) {
            std::string why = kept_back ? *kept_back : result.error().display();
            if (!kept_back && is_font_failure(context, result.error())) {
                // One message for the font, however many equations it costs.
                if (!font_reported) {
                    options.lines("[WARN] MathType conversion cannot use mathtypeMathFont: " + why +
                                  "; equations not in the equation cache keep their Word equations");
                    font_reported = true;
                }
            } else if (equation.tex_text) {
                options.lines("[WARN] MathType " + name +
                              ": Pandoc wrote it as TeX text and the built-in encoder cannot convert it either (" +
                              why + "); the TeX text stays");
            } else {
                options.lines("[WARN] MathType " + name + " failed; retaining the Word equation: " + why);
            }
            ++stats.retained;
            continue;
        }
        for (const NodePath& tail : equation.tex_text_tail) part.replacements.insert_or_assign(tail, RemoveNode{});
        std::optional<ObjectPartBytes> made;
        if (result->method == ConversionMethod::Native && prefetch) made = prefetch->take_parts(i);
        DORVEL_TRY_STATUS(build_equation_object_run(package, part.relationships, part.replacements,
                                                    part.next_relationship, equation, number, result->artifacts,
                                                    made ? std::move(*made) : object_part_bytes(result->artifacts)));
        ++stats.converted;
        if (result->artifacts.from_cache) ++stats.cache_hits;
        if (equation.style == "display" && text_width) {
            auto header = read_placeable_header(result->artifacts.wmf);
            if (header && header->width_pt() > *text_width + 0.5) {
                options.lines("[WARN] MathType " + name + " is " + points_text(header->width_pt()) +
                              " wide, wider than the " + points_text(*text_width) + " text block");
            }
        }
    }
    std::optional<std::vector<std::string>> used;
    if (prefetch) used = prefetch->key_texts();
    prefetch.reset();

    for (EquationPart& part : parts) {
        NodePath root_path;
        apply_equation_replacements(part.tree, root_path, part.replacements);
        declare_equation_namespaces(part.tree);
        store_equation_part(package, part.name, part.tree);
        if (!part.new_relationships || part.next_relationship > 1)
            store_equation_part(package, part.relationships_name, part.relationships);
    }
    add_default_content_type(content_types, "bin", "application/vnd.openxmlformats-officedocument.oleObject");
    add_default_content_type(content_types, "wmf", "image/x-wmf");
    if (std::any_of(parts.begin(), parts.end(), [](const EquationPart& p) { return p.new_relationships && p.next_relationship > 1; }))
        add_default_content_type(content_types, "rels", "application/vnd.openxmlformats-package.relationships+xml");
    store_equation_part(package, kContentTypesPart, content_types);
    {
        // The trees are done with once serialized. Their nodes are freed
        // beside the ZIP writing, which leaves a core idle while it
        // deflates the document, instead of after it.
        std::vector<EquationPart> done = std::move(parts);
        std::optional<std::thread> release;
        try {
            release.emplace([&done] { std::vector<EquationPart>().swap(done); });
        } catch (const std::system_error&) {
            // No thread: they are freed here at the end of the block.
        }
        Status written = write_docx_zip(package, output_docx);
        if (release) release->join();
        DORVEL_TRY_STATUS(written);
    }
    // The next build reads these entries ahead while its engine runs.
    if (used) write_read_ahead_list(context.cache_root, output_docx.filename().string(), *used);

    options.lines("[mathtype] converted=" + std::to_string(stats.converted) +
                  ", retained=" + std::to_string(stats.retained) + ", cache hits=" + std::to_string(stats.cache_hits));
    return stats;
}

}  // namespace

Result<ConversionStats> convert_docx_equations(const fs::path& input_docx, const fs::path& output_docx,
                                               const core::RuntimeResources& resources,
                                               const core::StyleSettings& settings, const fs::path& project_dir,
                                               const std::optional<fs::path>& debug_dir,
                                               const ConversionOptions& options) {
    DORVEL_TRY(package, read_docx_package(input_docx));
    return convert_package(package, nullptr, &input_docx, output_docx, resources, settings, project_dir, debug_dir,
                           options);
}

Result<ConversionStats> convert_docx_equations(DocxPackage package, const fs::path& output_docx,
                                               const core::RuntimeResources& resources,
                                               const core::StyleSettings& settings, const fs::path& project_dir,
                                               const std::optional<fs::path>& debug_dir,
                                               const ConversionOptions& options) {
    DORVEL_TRY_STATUS(normalize_docx_package(package));
    return convert_package(package, nullptr, nullptr, output_docx, resources, settings, project_dir, debug_dir,
                           options);
}

Result<ConversionStats> convert_docx_equations(DocxPackage package, std::optional<XmlNode> document,
                                               const fs::path& output_docx,
                                               const core::RuntimeResources& resources,
                                               const core::StyleSettings& settings, const fs::path& project_dir,
                                               const std::optional<fs::path>& debug_dir,
                                               const ConversionOptions& options) {
    DORVEL_TRY_STATUS(normalize_docx_package(package));
    return convert_package(package, document ? &*document : nullptr, nullptr, output_docx, resources, settings,
                           project_dir, debug_dir, options);
}

}  // namespace dorvel::docx::equations
