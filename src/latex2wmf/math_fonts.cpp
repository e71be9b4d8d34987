// The configured math fonts and the engines built for them. Font files are
// read once while they stay as they are and shared; the engines themselves
// live in the formula helper, which builds one for each configuration it is
// asked about.
#include "dorvel/latex2wmf/math_fonts.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "dorvel/core/digest.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/platform/ascii.hpp"

namespace dorvel::wmf {
namespace {

// The extension of the path's last component, lower-cased: the text after
// its last ".", unless the component is "..", has no "." or starts with it.
std::string font_extension(std::string_view value) {
    const auto slash = value.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? value : value.substr(slash + 1);
    if (last == "..") return {};
    const auto dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return platform::ascii_lower(last.substr(dot + 1));
}

// A value naming an existing regular file counts as a file even without an extension. Otherwise a
// separator or a font extension decides, so a mistyped "fonts/x.otf" still goes on to the read and
// reports a failure there instead of passing for a family name.
bool names_font_file(const std::string& value, const struct stat* st) {
    if (st != nullptr && S_ISREG(st->st_mode)) return true;
    if (value.find_first_of("/\\") != std::string::npos) return true;
    const std::string ext = font_extension(value);
    return ext == "otf" || ext == "ttf" || ext == "ttc" || ext == "otc";
}

// One integer carries seconds and fraction, so two writes within the same second can still differ:
// 2 s and 5 ns give 2000000005.
long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// The pointer test comes first and spares comparing whole fonts. Copies of one font under two
// paths count as the same; null matches only null.
bool same_bytes(const std::shared_ptr<const std::string>& a, const std::shared_ptr<const std::string>& b) {
    return a == b || (a && b && *a == *b);
}

// Order counts: the files A, B do not match an engine built for B, A.
bool same_key(const TypesetEngine& engine, const std::vector<std::shared_ptr<const std::string>>& key) {
    if (engine.font_files.size() != key.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (!same_bytes(engine.font_files[i], key[i])) return false;
    return true;
}

// Limits the engines built from font files; the default engine is held apart and does not count.
constexpr std::size_t kFileEngines = 4;
constexpr const char* kInitLine = "[latex2wmf] initializing cached typesetting engine and font catalog";

}  // namespace

MathFontCache::MathFontCache(core::WarningSink lines) : lines_(std::move(lines)) {}

// Family names return early with no bytes and a face count of 0. For files the lock is held
// through the read, so two callers asking for the same path do not both read it.
Result<MathFontChoice> MathFontCache::load(std::string_view raw) {
    const std::string value(core::trim_unicode(raw));
    struct stat st {};
    const bool exists = ::stat(value.c_str(), &st) == 0;
    if (!names_font_file(value, exists ? &st : nullptr)) return MathFontChoice{value, 0, nullptr};
    // The stamp is taken before the bytes are read. A file replaced in between is stored under the
    // older stamp, fails the comparison at the next call and is read again.
    const FileStamp stamp{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};

    std::lock_guard lock(files_mutex_);
    auto known = files_.find(value);
    if (known != files_.end() && exists && known->second.stamp == stamp) return known->second.choice;
    // Changed or gone since it was read: what was read of it goes, and so do
    // the engines made with its old bytes.
    if (known != files_.end()) {
        // This copy keeps the old bytes alive after the erase, so the pointer comparison below
        // still has something to match.
        const std::shared_ptr<const std::string> old = known->second.choice.file_data;
        files_.erase(known);
        // Taken while files_mutex_ is held. Code that needs both locks must keep this order;
        // engine_for takes just the second one.
        std::lock_guard engines(engines_mutex_);
        file_engines_.remove_if([&](const auto& engine) {
            return std::any_of(engine->font_files.begin(), engine->font_files.end(),
                               [&](const auto& data) { return data == old; });
        });
    }
    // Failed reads are not kept, so a file that appears later is found.
    auto bytes = core::read_file_bytes(value);
    if (!bytes) return Error("failed to read math font " + value + ": " + bytes.error().display());
    auto data = std::make_shared<const std::string>(std::move(*bytes));
    const std::vector<FontFace> faces = parse_font_faces(*data);
    // In a collection the first face with a math table gives the family name.
    auto math = std::find_if(faces.begin(), faces.end(), [](const FontFace& face) { return face.has_math_table; });
    if (math == faces.end()) return Error(value + " contains no OpenType math font");
    lines_("[latex2wmf] math font file=" + value + ", family=" + math->family);
    MathFontChoice choice{math->family, faces.size(), std::move(data)};
    files_.emplace(value, LoadedFile{stamp, choice});
    return choice;
}

Result<ResolvedMathFonts> MathFontCache::resolve(const FormulaFonts& fonts) {
    DORVEL_TRY(math, load(fonts.math_font));
    MathFontChoice calligraphic;
    // Equal settings share one load, and the calligraphic choice then carries a face count of 0
    // with the same bytes.
    if (core::trim_unicode(fonts.calligraphic_font) == core::trim_unicode(fonts.math_font)) {
        calligraphic = MathFontChoice{math.family, 0, math.file_data};
    } else {
        DORVEL_TRY(loaded, load(fonts.calligraphic_font));
        calligraphic = std::move(loaded);
    }
    // Two different files under one family name could not be told apart by name. Identical bytes
    // under two paths pass, as does a choice without file data.
    if (platform::ascii_lower(math.family) == platform::ascii_lower(calligraphic.family) && math.file_data &&
        calligraphic.file_data && !same_bytes(math.file_data, calligraphic.file_data)) {
        return Error("different primary and calligraphic font files must have distinct family names");
    }
    return ResolvedMathFonts{std::move(math), std::move(calligraphic)};
}

// Expects non-null entries, which engine_for ensures by skipping choices without data. The
// engine's key hashes the joined digests, so it depends on content and order but not on paths.
std::shared_ptr<const TypesetEngine> MathFontCache::make_engine(std::vector<std::shared_ptr<const std::string>> files) {
    auto engine = std::make_shared<TypesetEngine>();
    if (files.empty()) {
        engine->key = "default";
    } else {
        std::string digests;
        for (const auto& f : files) digests += core::sha256_hex(*f);
        engine->key = core::sha256_hex(digests);
    }
    engine->font_files = std::move(files);
    lines_(kInitLine);
    return engine;
}

std::shared_ptr<const TypesetEngine> MathFontCache::engine_for(const MathFontChoice& math,
                                                               const MathFontChoice& calligraphic) {
    std::vector<std::shared_ptr<const std::string>> key;
    for (const auto* choice : {&math, &calligraphic}) {
        if (!choice->file_data) continue;
        bool seen = false;
        // The same font chosen for both roles gives a key of one file, not two.
        for (const auto& taken : key) seen = seen || same_bytes(taken, choice->file_data);
        if (!seen) key.push_back(choice->file_data);
    }
    std::lock_guard lock(engines_mutex_);
    if (key.empty()) {
        if (!default_engine_) default_engine_ = make_engine({});
        return default_engine_;
    }
    for (auto it = file_engines_.begin(); it != file_engines_.end(); ++it) {
        if (same_key(**it, key)) {
            // Splicing moves the list node without copying the engine and keeps the list ordered
            // by latest use, so the eviction below drops the one unused for longest. Callers still
            // holding a dropped engine keep it alive through their shared pointer.
            file_engines_.splice(file_engines_.begin(), file_engines_, it);
            return file_engines_.front();
        }
    }
    file_engines_.push_front(make_engine(std::move(key)));
    while (file_engines_.size() > kFileEngines) file_engines_.pop_back();
    return file_engines_.front();
}

}  // namespace dorvel::wmf
