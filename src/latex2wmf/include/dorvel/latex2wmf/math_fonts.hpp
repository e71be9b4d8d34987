// The configured math fonts of the typesetting path and the engine
// configurations made for them, kept by their owner between formulas.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/core/style_file.hpp"
#include "dorvel/error.hpp"
#include "dorvel/latex2wmf/formula.hpp"

namespace dorvel::wmf {

// One configured font value resolved: a family name, or a font file with the
// family of its first face that has an OpenType MATH table.
struct MathFontChoice {
    std::string family;
    std::size_t faces = 0;                         // faces parsed from the file; 0 for a family name
    std::shared_ptr<const std::string> file_data;  // the whole file; none for a family
};

// The family of each face of a font file (a collection has several), and
// whether it carries an OpenType MATH table; faces that do not parse are
// left out.
struct FontFace {
    std::string family;
    bool has_math_table = false;
};
std::vector<FontFace> parse_font_faces(std::string_view data);

struct ResolvedMathFonts {
    MathFontChoice math;
    MathFontChoice calligraphic;
};

// An engine configuration: the default one, or one whose catalog starts with
// the faces of font files (distinct data, math file first).
struct TypesetEngine {
    std::string key;  // "default", or the SHA-256 of the files' digests
    std::vector<std::shared_ptr<const std::string>> font_files;
};

// The font files read so far and the engine configurations made for them.
// A file is read and parsed again only when it changed on disk since (its
// size, modification time or inode), so that a long-lived owner such as the
// HTML service never keeps a replaced font's old bytes. Safe to use from
// several threads at once.
class MathFontCache {
public:
    // The two lines of the cache ("[latex2wmf] math font file=...", "[latex2wmf]
    // initializing cached typesetting engine and font catalog") go to `lines`.
    explicit MathFontCache(core::WarningSink lines);

    // A value names a font file when such a file exists, when it holds "/"
    // or "\", or when its extension is otf, ttf, ttc or otc; else it is a
    // family name and nothing is read. Reading a file writes the line
    // "[latex2wmf] math font file={value}, family={family}".
    Result<MathFontChoice> load(std::string_view value);

    // Both values resolved; a calligraphic value equal to the math value
    // shares its resolution. Two different files whose families are equal
    // fail.
    Result<ResolvedMathFonts> resolve(const FormulaFonts& fonts);

    // The shared engine for the two choices: the default one, made once, or
    // one of up to four for font files, the least recently used dropped
    // first. Making one writes the line "[latex2wmf] initializing cached
    // typesetting engine and font catalog".
    std::shared_ptr<const TypesetEngine> engine_for(const MathFontChoice& math, const MathFontChoice& calligraphic);

private:
    // What tells a changed file from the one read: a file replaced by
    // another (a new inode) or written over in place (new size or times).
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modified_ns = 0;
        long long changed_ns = 0;
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };
    struct LoadedFile {
        FileStamp stamp;
        MathFontChoice choice;
    };
    std::shared_ptr<const TypesetEngine> make_engine(std::vector<std::shared_ptr<const std::string>> files);

    core::WarningSink lines_;
    std::mutex files_mutex_;
    std::map<std::string, LoadedFile, std::less<>> files_;  // by the value as configured, trimmed
    std::mutex engines_mutex_;
    std::shared_ptr<const TypesetEngine> default_engine_;
    std::list<std::shared_ptr<const TypesetEngine>> file_engines_;  // most recently used first
};

}  // namespace dorvel::wmf
