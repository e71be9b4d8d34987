#include "dorvel/docx/equations/cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/core/digest.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/io_error.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/core/regex.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/docx/equations/bridge.hpp"
#include "dorvel/docx/equations/helper.hpp"
#include "dorvel/platform/system.hpp"
#include "dorvel/platform/termination.hpp"

#ifndef DORVEL_VERSION_TEXT
#define DORVEL_VERSION_TEXT "0"
#endif

namespace dorvel::docx::equations {

namespace fs = std::filesystem;

namespace {

// Raised by hand when the encoder or the renderer changes its output within
// one program version; the version itself is part of the identity too.
// Revision 2: accents over one token, bars spaced as ordinary symbols, true
// display baselines, outlined text and stacked limits kept back.
// Revision 3: colours end with their group and colour their template slots;
// \textcolor with a known colour is a colour.
// Revision 4: wide hats over tall bases in STIX Two Math, accents in their
// own size, array rules between rows and rows a baseline skip apart.
// Revision 5: accents over letters of an alphabet and over several letters
// kept in the object (tilde template, overline), \widetilde.
// Revision 6: array rules as the object's partition lines.
constexpr int kEngineRevision = 9;  // 7-9: arrays, matrices, \left \right, cases and text spaced as LaTeX

constexpr std::string_view kOleFile = "equation.ole.bin";
constexpr std::string_view kPreviewFile = "preview.wmf";
constexpr std::string_view kMetadataFile = "metadata.json";
constexpr std::string_view kManifestFile = "manifest.json";

// The five names in the order of the setting's values.
constexpr std::string_view kMethodNames[] = {"auto", "native", "native-sdk", "set-data", "both"};

std::string_view method_name(core::ConversionMethod method) {
    return kMethodNames[static_cast<std::size_t>(method)];
}

core::MetadataValue optional_text(const std::optional<std::string>& text) {
    return text ? core::MetadataValue(*text) : core::MetadataValue();
}

std::string bytes_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// "$" + t + "$" and the like, as the wrapping rules give it.
std::string wrap(std::string_view t) {
    if (t.empty()) return "$$";
    if (t.front() == '$' && t.back() == '$') return std::string(t);
    if (t.size() == 1) return "$" + std::string(t) + "$";
    if (t.size() >= 4 && t.starts_with("\\(") && t.ends_with("\\)"))
        return "$" + std::string(core::trim_unicode(t.substr(2, t.size() - 4))) + "$";
    if (t.size() >= 4 && t.starts_with("\\[") && t.ends_with("\\]"))
        return "$$" + std::string(core::trim_unicode(t.substr(2, t.size() - 4))) + "$$";
    return "$" + std::string(t) + "$";
}

Result<MathTypeArtifacts> convert_native(const EquationConversionContext& context, std::string_view payload,
                                         const MarkedEquation& equation,
                                         const std::optional<fs::path>& preferences) {
    DORVEL_TRY(encoded, latex_to_ole_guarded(payload, preferences));
    DORVEL_TRY(style, wmf::parse_math_style(equation.style));
    wmf::FormulaRenderOptions options;
    options.font_size_pt = equation.font_size_pt.value_or(12.0);
    options.renderer = context.renderer;
    options.math_style = style;
    const wmf::FormulaFonts fonts{context.math_font, context.calligraphic_font};
    DORVEL_TRY(rendered, render_formula_guarded(payload, options, fonts, context.layout_engines));
    DORVEL_TRY(metadata, core::read_json(rendered.metadata_json));
    return MathTypeArtifacts{std::move(encoded.ole), std::move(rendered.wmf_bytes), std::move(metadata), false};
}

}  // namespace

std::string_view engine_identity() {
    static const std::string identity = core::sha256_hex(
        std::string("dorvel built-in equation converter ") + DORVEL_VERSION_TEXT + " revision " +
        std::to_string(kEngineRevision));
    return identity;
}

Result<std::string> rewrite_aligned_environment(std::string_view latex) {
    static const Result<core::Regex> kBegin = core::Regex::compile(R"(\\begin\s*\{\s*aligned\s*\})");
    static const Result<core::Regex> kEnd = core::Regex::compile(R"(\\end\s*\{\s*aligned\s*\})");
    if (!kBegin) return kBegin.error();
    if (!kEnd) return kEnd.error();
    const core::Regex& begin = *kBegin;
    const core::Regex& end = *kEnd;
    std::string text(core::trim_unicode(latex));
    // Literal replacements: "$" has no meaning in them.
    auto literal = [](std::string_view s) { return [s](const core::RegexMatch&) { return std::string(s); }; };
    DORVEL_TRY(opened, begin.replace_all(text, literal("\\begin{align}")));
    DORVEL_TRY(closed, end.replace_all(opened, literal("\\end{align}")));
    return wrap(closed);
}

std::string digest_hex(std::string_view bytes) { return core::sha256_hex(bytes); }

Result<std::optional<std::string>> file_digest_hex(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::optional<std::string>{};
    DORVEL_TRY(bytes, core::read_file_bytes(path));
    return std::optional<std::string>(digest_hex(bytes));
}

Result<core::MetadataValue> equation_cache_key(const EquationConversionContext& context, std::string_view payload,
                                               const MarkedEquation& equation, core::ConversionMethod method,
                                               const std::optional<fs::path>& preferences) {
    using core::ConversionMethod;
    using core::MetadataValue;
    const bool native = method == ConversionMethod::Native;
    const bool typeset = native && context.renderer == wmf::FormulaRenderer::TypesettingEngine;

    core::MetadataObject key;
    key.insert("version", MetadataValue(2));
    key.insert("payload", MetadataValue(payload));
    key.insert("font_size", equation.font_size_pt && std::isfinite(*equation.font_size_pt)
                                ? MetadataValue(*equation.font_size_pt)
                                : MetadataValue());
    MetadataValue prefs;
    if (preferences) {
        if (auto known = context.preference_digests.find(*preferences); known != context.preference_digests.end()) {
            prefs = optional_text(known->second);
        } else {
            DORVEL_TRY(digest, file_digest_hex(*preferences));
            prefs = optional_text(digest);
        }
    }
    key.insert("prefs", std::move(prefs));
    key.insert("method", MetadataValue(method_name(method)));
    key.insert("engine", method == ConversionMethod::SetData ? MetadataValue() : MetadataValue(engine_identity()));
    key.insert("helper", native ? MetadataValue() : optional_text(context.helper_digest));
    key.insert("backend", native ? MetadataValue(context.renderer == wmf::FormulaRenderer::TexLayout ? "texlayout"
                                                                                                      : "typeset")
                                 : MetadataValue());
    key.insert("style", native ? MetadataValue(equation.style) : MetadataValue());
    MetadataValue font;
    if (typeset) {
        core::MetadataObject fonts;
        fonts.insert("font", MetadataValue(context.math_font));
        fonts.insert("calligraphicFont", MetadataValue(context.calligraphic_font));
        font = MetadataValue(std::move(fonts));
    }
    key.insert("font", std::move(font));
    key.insert("font_digest", typeset ? optional_text(context.font_digest) : MetadataValue());
    key.insert("calligraphic_font_digest", typeset ? optional_text(context.calligraphic_font_digest) : MetadataValue());
    return MetadataValue(std::move(key));
}

fs::path cache_entry_dir(const fs::path& cache_root, std::string_view key_text) {
    const std::string id = digest_hex(key_text);
    return cache_root / id.substr(0, 2) / id;
}

std::optional<MathTypeArtifacts> read_cache_entry(const fs::path& entry_dir) {
    auto manifest_bytes = core::read_file_bytes(entry_dir / kManifestFile);
    if (!manifest_bytes) return std::nullopt;
    auto manifest = core::read_json(*manifest_bytes);
    if (!manifest) return std::nullopt;
    auto ole = core::read_file_bytes(entry_dir / kOleFile);
    if (!ole) return std::nullopt;
    auto wmf = core::read_file_bytes(entry_dir / kPreviewFile);
    if (!wmf) return std::nullopt;
    auto metadata_bytes = core::read_file_bytes(entry_dir / kMetadataFile);
    if (!metadata_bytes) return std::nullopt;
    for (auto [member, bytes] : {std::pair<std::string_view, const std::string*>{"ole", &*ole},
                                 {"wmf", &*wmf},
                                 {"metadata", &*metadata_bytes}}) {
        const core::MetadataValue* digest = manifest->get(member);
        if (digest == nullptr || !digest->is_string() || *digest->as_string() != digest_hex(*bytes))
            return std::nullopt;
    }
    auto metadata = core::read_json(*metadata_bytes);
    if (!metadata) return std::nullopt;
    MathTypeArtifacts artifacts{text_bytes(*ole), text_bytes(*wmf), std::move(*metadata), true};
    if (!validate_mathtype_artifacts(artifacts)) return std::nullopt;
    return artifacts;
}

namespace {

// One file of an entry, replaced atomically: written in full under a
// temporary name beside it, then moved over the old file, so a reader sees
// the old bytes or the new ones. The entry's directory was made just
// before, so none of the general writer's per-file directory work (making
// and resolving the directory) is repeated four times per entry.
Status write_entry_file(const fs::path& dir, std::string_view name, std::string_view bytes) {
    const fs::path target = dir / name;
    DORVEL_TRY(file, core::create_new_file(dir, ".tmp", "", 0666));
    platform::CleanupPath cleanup(file.path);  // a Ctrl-C leaves no temporary file
    Status written = core::write_all(file.fd, bytes, file.path);
    ::close(file.fd);
    if (written.ok() && std::rename(file.path.c_str(), target.c_str()) == 0) return {};
    const int failure = errno;
    ::unlink(file.path.c_str());
    if (!written.ok()) return written;
    return Error("Could not replace output " + core::display_path(target) +
                 "; close applications locking it and retry")
        .caused_by(core::os_error_text(std::error_code(failure, std::generic_category())));
}

}  // namespace

Status store_cache_entry(const fs::path& entry_dir, const MathTypeArtifacts& artifacts) {
    std::error_code ec;
    fs::create_directories(entry_dir, ec);
    if (ec) return Error("Cannot create MathType cache directory " + core::display_path(entry_dir)).caused_by(ec.message());
    const std::string ole = bytes_text(artifacts.ole);
    const std::string wmf = bytes_text(artifacts.wmf);
    const std::string metadata = core::write_json(artifacts.metadata);
    DORVEL_TRY_STATUS(write_entry_file(entry_dir, kOleFile, ole));
    DORVEL_TRY_STATUS(write_entry_file(entry_dir, kPreviewFile, wmf));
    DORVEL_TRY_STATUS(write_entry_file(entry_dir, kMetadataFile, metadata));
    core::MetadataObject manifest;
    manifest.insert("ole", core::MetadataValue(digest_hex(ole)));
    manifest.insert("wmf", core::MetadataValue(digest_hex(wmf)));
    manifest.insert("metadata", core::MetadataValue(digest_hex(metadata)));
    return write_entry_file(entry_dir, kManifestFile, core::write_json(core::MetadataValue(std::move(manifest))));
}

void FontFailure::offer(const Error& error) {
    std::string text = error.display();
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text.find("math font") == std::string::npos) return;
    std::lock_guard lock(mutex_);
    if (!error_) error_ = error;
}

Result<MathTypeArtifacts> convert_equation_cached(const EquationConversionContext& context,
                                                  const MarkedEquation& equation, std::uint64_t number,
                                                  core::ConversionMethod method,
                                                  const std::optional<fs::path>& preferences) {
    DORVEL_TRY(payload, rewrite_aligned_environment(equation.latex));
    DORVEL_TRY(key, equation_cache_key(context, payload, equation, method, preferences));
    const fs::path entry = cache_entry_dir(context.cache_root, core::write_json(key));
    if (auto cached = read_cache_entry(entry)) return std::move(*cached);

    Result<MathTypeArtifacts> converted = Error("");
    switch (method) {
        case core::ConversionMethod::SetData:
            converted = run_mathtype_helper(context, number, payload, std::nullopt, preferences);
            break;
        case core::ConversionMethod::NativeSdk: {
            DORVEL_TRY(encoded, latex_to_ole_guarded(payload, preferences));
            converted = run_mathtype_helper(context, number, payload, encoded.mtef, preferences);
            break;
        }
        default:
            if (auto failed = context.font_failure->get()) return std::move(*failed);
            converted = convert_native(context, payload, equation, preferences);
            if (!converted) context.font_failure->offer(converted.error());
            break;
    }
    if (!converted) return std::move(converted).error();
    MathTypeArtifacts artifacts = std::move(converted).value();
    artifacts.from_cache = false;
    DORVEL_TRY_STATUS(validate_mathtype_artifacts(artifacts));
    DORVEL_TRY_STATUS(store_cache_entry(entry, artifacts));
    return artifacts;
}

}  // namespace dorvel::docx::equations
