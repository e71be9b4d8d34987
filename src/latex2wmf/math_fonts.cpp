// The configured math fonts and the engines built for them. Font files are
// read once per process and shared; the engines themselves live in the
// formula helper, which builds one for each configuration it is asked about.
#include <sys/stat.h>

#include <cstdio>
#include <list>
#include <map>
#include <mutex>

#include "dorvel/core/digest.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/latex2wmf/typeset.hpp"
#include "text_util.hpp"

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
    return ascii_lower(last.substr(dot + 1));
}

bool names_font_file(const std::string& value) {
    struct stat st {};
    if (::stat(value.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    if (value.find_first_of("/\\") != std::string::npos) return true;
    const std::string ext = font_extension(value);
    return ext == "otf" || ext == "ttf" || ext == "ttc" || ext == "otc";
}

void write_line(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Font files resolved so far, by the value as configured (trimmed). Failed
// reads are not kept, so a file that appears later is found.
std::mutex font_files_mutex;
std::map<std::string, MathFontChoice, std::less<>>& font_files() {
    static std::map<std::string, MathFontChoice, std::less<>> files;
    return files;
}

bool same_bytes(const std::shared_ptr<const std::string>& a, const std::shared_ptr<const std::string>& b) {
    return a == b || (a && b && *a == *b);
}

}  // namespace

Result<MathFontChoice> load_math_font(std::string_view raw) {
    const std::string value(core::trim_unicode(raw));
    if (!names_font_file(value)) return MathFontChoice{value, 0, nullptr};

    std::lock_guard lock(font_files_mutex);
    if (auto it = font_files().find(value); it != font_files().end()) return it->second;
    auto bytes = core::read_file_bytes(value);
    if (!bytes) return Error("failed to read math font " + value + ": " + bytes.error().display());
    auto data = std::make_shared<const std::string>(std::move(*bytes));
    const std::vector<FontFace> faces = parse_font_faces(*data);
    const FontFace* math = nullptr;
    for (const FontFace& face : faces) {
        if (face.has_math_table) {
            math = &face;
            break;
        }
    }
    if (!math) return Error(value + " contains no OpenType math font");
    write_line("[latex2wmf] math font file=" + value + ", family=" + math->family);
    MathFontChoice choice{math->family, faces.size(), std::move(data)};
    font_files().emplace(value, choice);
    return choice;
}

Result<ResolvedMathFonts> resolve_math_fonts(const FormulaFonts& fonts) {
    DORVEL_TRY(math, load_math_font(fonts.math_font));
    MathFontChoice calligraphic;
    if (core::trim_unicode(fonts.calligraphic_font) == core::trim_unicode(fonts.math_font)) {
        calligraphic = MathFontChoice{math.family, 0, math.file_data};
    } else {
        DORVEL_TRY(loaded, load_math_font(fonts.calligraphic_font));
        calligraphic = std::move(loaded);
    }
    if (ascii_lower(math.family) == ascii_lower(calligraphic.family) && math.file_data && calligraphic.file_data &&
        !same_bytes(math.file_data, calligraphic.file_data)) {
        return Error("different primary and calligraphic font files must have distinct family names");
    }
    return ResolvedMathFonts{std::move(math), std::move(calligraphic)};
}

namespace {

constexpr std::size_t kFileEngines = 4;
constexpr const char* kInitLine = "[latex2wmf] initializing cached typesetting engine and font catalog";

std::shared_ptr<const TypesetEngine> make_engine(std::vector<std::shared_ptr<const std::string>> files) {
    auto engine = std::make_shared<TypesetEngine>();
    if (files.empty()) {
        engine->key = "default";
    } else {
        std::string digests;
        for (const auto& f : files) digests += core::sha256_hex(*f);
        engine->key = core::sha256_hex(digests);
    }
    engine->font_files = std::move(files);
    write_line(kInitLine);
    return engine;
}

struct FileKeyedEngines {
    std::mutex mutex;
    std::list<std::shared_ptr<const TypesetEngine>> entries;  // most recently used first
};

bool same_key(const TypesetEngine& engine, const std::vector<std::shared_ptr<const std::string>>& key) {
    if (engine.font_files.size() != key.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (!same_bytes(engine.font_files[i], key[i])) return false;
    return true;
}

}  // namespace

std::shared_ptr<const TypesetEngine> engine_for_fonts(const MathFontChoice& math, const MathFontChoice& calligraphic) {
    std::vector<std::shared_ptr<const std::string>> key;
    for (const auto* choice : {&math, &calligraphic}) {
        if (!choice->file_data) continue;
        bool seen = false;
        for (const auto& taken : key) seen = seen || same_bytes(taken, choice->file_data);
        if (!seen) key.push_back(choice->file_data);
    }
    if (key.empty()) {
        static const std::shared_ptr<const TypesetEngine> default_engine = make_engine({});
        return default_engine;
    }
    static FileKeyedEngines cache;
    std::lock_guard lock(cache.mutex);
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
        if (same_key(**it, key)) {
            cache.entries.splice(cache.entries.begin(), cache.entries, it);
            return cache.entries.front();
        }
    }
    cache.entries.push_front(make_engine(std::move(key)));
    while (cache.entries.size() > kFileEngines) cache.entries.pop_back();
    return cache.entries.front();
}

}  // namespace dorvel::wmf
