/*
 * Replaces the text elements of an SVG with path elements drawn from font outlines, and reports
 * glyph metrics for the non-ASCII characters of a formula. Both jobs go through TextOutliner,
 * which picks a face for each character: the given fonts in order, then whatever fontconfig
 * offers. Glyphs are loaded in font units, and callers scale them by the size over the face's
 * units per em. Faces and lookups are cached in one State. Its mutex is held for a whole measure
 * or outline call, because each load overwrites the glyph slot of its face.
 */
#include "text_outline.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "dorvel/platform/utf8.hpp"

namespace dorvel::wmf {
namespace {

// The families asked of fontconfig first for a character the given fonts
// lack: the serif Chinese fonts that the previews' typesetting path falls
// back to, then any serif face.
constexpr const char* kFallbackFamilies[] = {"Noto Serif CJK SC", "Noto Serif SC", "Source Han Serif SC", "serif"};

// Synthetic styles: the slant of an oblique (tan 12°) and the stroke that
// FreeType's own emboldening adds (1/24 em).
constexpr double kSlant = 0.2126;
constexpr double kEmbolden = 1.0 / 24;

// Distinct characters measured for one formula; more is no formula.
constexpr std::size_t kMaxMeasured = 4096;

// Writes six significant digits. Magnitudes below 5e-7 become a plain 0, so rounding noise shows
// up neither as "-0" nor as an exponent such as "1e-07".
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", std::abs(v) < 5e-7 ? 0.0 : v);
    return buf;
}

std::string code_point_name(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

// Maps font units to SVG coordinates. Font y grows upward and SVG y downward, hence the
// subtraction. With a size of 16, 1000 units per em and the origin at 0 0, the point (500, 700)
// becomes "8 -11.2".
struct Pen {
    std::string* out;
    double scale, x, y;
    void point(const FT_Vector* v) {
        *out += number(x + static_cast<double>(v->x) * scale);
        *out += ' ';
        *out += number(y - static_cast<double>(v->y) * scale);
    }
};

// The four callbacks handed to FT_Outline_Decompose return 0 because any other value stops the
// walk. Only a following contour writes the closing Z here, so the last contour of a glyph is
// closed by outline().
int move_to(const FT_Vector* to, void* user) {
    auto* pen = static_cast<Pen*>(user);
    // A new contour closes the one before.
    if (!pen->out->empty() && pen->out->back() != 'Z') *pen->out += 'Z';
    *pen->out += 'M';
    pen->point(to);
    return 0;
}

int line_to(const FT_Vector* to, void* user) {
    auto* pen = static_cast<Pen*>(user);
    *pen->out += 'L';
    pen->point(to);
    return 0;
}

int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* pen = static_cast<Pen*>(user);
    *pen->out += 'Q';
    pen->point(control);
    *pen->out += ' ';
    pen->point(to);
    return 0;
}

int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* pen = static_cast<Pen*>(user);
    *pen->out += 'C';
    pen->point(c1);
    *pen->out += ' ';
    pen->point(c2);
    *pen->out += ' ';
    pen->point(to);
    return 0;
}

}  // namespace

// Fonts and fontconfig are opened on first use and kept until destruction. `faces` and
// `fallback_files` own their faces; `fallback` only points into the latter, so the destructor must
// not release it as well.
struct TextOutliner::State {
    std::mutex mutex;
    FT_Library library = nullptr;
    FcConfig* fontconfig = nullptr;
    bool fontconfig_tried = false;
    std::vector<std::filesystem::path> files;
    bool opened = false;
    std::vector<FT_Face> faces;                                     // the given fonts that opened
    std::map<std::pair<std::string, int>, FT_Face> fallback_files;  // opened for fallback, by file and index
    std::map<char32_t, FT_Face> fallback;                           // nullptr: no font has it

    ~State() {
        // Faces go before the library, since FT_Done_FreeType also destroys any face still open
        // and a later FT_Done_Face would touch freed memory.
        for (FT_Face f : faces) FT_Done_Face(f);
        for (auto& [key, f] : fallback_files)
            if (f) FT_Done_Face(f);
        if (library) FT_Done_FreeType(library);
        if (fontconfig) FcConfigDestroy(fontconfig);
    }

    FT_Face open(const std::string& file, int index) {
        // If FreeType failed to start, every open fails here and the callers simply see no font.
        if (!library) return nullptr;
        FT_Face face = nullptr;
        if (FT_New_Face(library, file.c_str(), index, &face) != 0) return nullptr;
        // A face with bitmaps only has no outlines to draw, so it counts as unusable.
        if (!FT_IS_SCALABLE(face)) {
            FT_Done_Face(face);
            return nullptr;
        }
        return face;
    }

    void open_given() {
        if (opened) return;
        // Set before the work, so a failed start or an unreadable font is not tried again for each
        // character. The library must exist before the loop, because open() needs it.
        opened = true;
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
        for (const auto& file : files)
            if (FT_Face f = open(file.native(), 0)) faces.push_back(f);
    }

    // Expects open_given() to have run, as face_for() ensures; without the library each candidate
    // would be cached as unusable.
    FT_Face fallback_face(char32_t c) {
        if (auto it = fallback.find(c); it != fallback.end()) return it->second;
        FT_Face found = nullptr;
        if (!fontconfig_tried) {
            // One attempt only: if fontconfig cannot load, the pointer stays null and later
            // characters go without fallback.
            fontconfig_tried = true;
            fontconfig = FcInitLoadConfigAndFonts();
        }
        if (fontconfig) {
            FcPattern* pattern = FcPatternCreate();
            // Each call appends, so the order of the list is the order of preference.
            for (const char* family : kFallbackFamilies)
                FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
            FcCharSet* wanted = FcCharSetCreate();
            // The character set steers the sort toward fonts that have the character but does not
            // exclude others, so the loop still checks each one.
            FcCharSetAddChar(wanted, static_cast<FcChar32>(c));
            FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
            FcConfigSubstitute(fontconfig, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            FcResult result;
            // FcFalse turns trimming off, so fonts that add no new characters stay in the list and
            // can step in if an earlier one fails to open.
            FcFontSet* sorted = FcFontSort(fontconfig, pattern, FcFalse, nullptr, &result);
            for (int i = 0; sorted && i < sorted->nfont && !found; ++i) {
                FcPattern* font = sorted->fonts[i];
                FcCharSet* has = nullptr;
                FcChar8* file = nullptr;
                int index = 0;
                if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, c))
                    continue;
                if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
                FcPatternGetInteger(font, FC_INDEX, 0, &index);
                // The file name belongs to the pattern and goes away with `sorted`, so the key
                // takes a copy. The index stays 0 unless the pattern gives one; it selects a face
                // inside a collection file.
                const auto key = std::pair{std::string(reinterpret_cast<const char*>(file)), index};
                auto it = fallback_files.find(key);
                // A failed open is stored as nullptr, so the same broken file is not opened again
                // for another character.
                if (it == fallback_files.end()) it = fallback_files.emplace(key, open(key.first, key.second)).first;
                // The font's own character map has the last word over fontconfig's record of its
                // coverage.
                if (it->second && FT_Get_Char_Index(it->second, c) != 0) found = it->second;
            }
            if (sorted) FcFontSetDestroy(sorted);
            FcCharSetDestroy(wanted);
            FcPatternDestroy(pattern);
        }
        fallback.emplace(c, found);
        return found;
    }

    FT_Face face_for(char32_t c) {
        open_given();
        // Earlier fonts win. Glyph index 0 is the missing-glyph shape, so it means that the font
        // lacks the character.
        for (FT_Face f : faces)
            if (FT_Get_Char_Index(f, c) != 0) return f;
        return fallback_face(c);
    }

    // Loads the glyph of `c` unscaled into the face's slot.
    FT_Face load(char32_t c) {
        FT_Face face = face_for(c);
        if (!face) return nullptr;
        const FT_UInt glyph = FT_Get_Char_Index(face, c);
        // Without scaling, no size has to be set on the face, and both the outline and the advance
        // come in font units. The result is valid until the next load on the same face.
        if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return nullptr;
        if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return nullptr;
        return face;
    }
};

TextOutliner::TextOutliner(std::vector<std::filesystem::path> fonts) : state_(std::make_unique<State>()) {
    // Only the paths are stored here; a font that cannot be opened shows up later as missing
    // glyphs, not as an error at construction.
    state_->files = std::move(fonts);
}

// Defined here because the unique_ptr needs the complete State to destroy it.
TextOutliner::~TextOutliner() = default;

// Results are fractions of the em: with 1000 units per em, an advance of 500 and a box from -200
// to 700 give 0.5, 0.7 and 0.2. The control box may reach past the ink, as it includes the control
// points of curves.
std::optional<TextGlyphMetrics> TextOutliner::measure(char32_t c) {
    std::lock_guard lock(state_->mutex);
    FT_Face face = state_->load(c);
    if (!face) return std::nullopt;
    const double em = face->units_per_EM;
    FT_BBox box;
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    // A space has an advance but no points, so its ascent and descent are set to 0.
    const bool inked = face->glyph->outline.n_points > 0;
    return TextGlyphMetrics{static_cast<double>(face->glyph->advance.x) / em,
                            inked ? std::max(0.0, static_cast<double>(box.yMax) / em) : 0.0,
                            inked ? std::max(0.0, -static_cast<double>(box.yMin) / em) : 0.0};
}

// Sets the characters left to right from x on the baseline y, without kerning. One character
// without a glyph fails the whole string, so no partial text is returned.
Result<std::string> TextOutliner::outline(std::u32string_view text, double size, double x, double y, bool bold,
                                          bool italic) {
    std::lock_guard lock(state_->mutex);
    std::string out;
    double pen = x;
    for (char32_t c : text) {
        FT_Face face = state_->load(c);
        if (!face) return Error("no installed font has a glyph for " + code_point_name(c));
        const double em = face->units_per_EM;
        FT_Outline* outline = &face->glyph->outline;
        double advance = static_cast<double>(face->glyph->advance.x);
        if (bold) {
            // For 1000 units per em this is 42 units across and 21 up. Emboldening changes the
            // outline only, so the advance is widened by hand: 500 becomes 542.
            const auto strength = static_cast<FT_Pos>(std::lround(em * kEmbolden));
            FT_Outline_EmboldenXY(outline, strength, strength / 2);
            advance += static_cast<double>(strength);
        }
        if (italic) {
            // A 16.16 fixed-point shear that adds 0.2126 × y to x. Baseline points stay put, a
            // point 700 units up moves about 149 to the right, and the advance does not change. It
            // follows the emboldening, so the stroke is added to the upright shape.
            FT_Matrix slant{0x10000, static_cast<FT_Fixed>(std::lround(kSlant * 0x10000)), 0, 0x10000};
            FT_Outline_Transform(outline, &slant);
        }
        // Each glyph starts with an empty string, which is how move_to() knows that there is no
        // earlier contour to close.
        std::string glyph;
        Pen p{&glyph, size / em, pen, y};
        const FT_Outline_Funcs funcs{move_to, line_to, conic_to, cubic_to, 0, 0};
        if (FT_Outline_Decompose(outline, &funcs, &p) != 0)
            return Error("the outline of " + code_point_name(c) + " could not be read");
        if (!glyph.empty() && glyph.back() != 'Z') glyph += 'Z';
        out += glyph;
        pen += advance * size / em;
    }
    return out;
}

// Builds an object from decimal code points to [advance, ascent, descent], so U+4E2D gets the key
// "20013". The set removes repeats and puts the keys in ascending order. ASCII is skipped, and a
// character that no font has is left out.
std::string text_metrics_json(std::string_view latex, TextOutliner& outliner) {
    std::set<char32_t> wanted;
    for (std::size_t i = 0; i < latex.size() && wanted.size() < kMaxMeasured;) {
        const auto seq = platform::decode_utf8(latex, i);
        // An undecodable byte is stepped over singly, so the loop always advances and bad input is
        // no error here.
        i += seq.length ? seq.length : 1;
        if (seq.length && seq.code_point >= 0x80) wanted.insert(seq.code_point);
    }
    std::string json = "{";
    for (char32_t c : wanted) {
        auto m = outliner.measure(c);
        if (!m) continue;
        // More than the opening brace means that an entry has already been written.
        if (json.size() > 1) json += ',';
        json += '"' + std::to_string(static_cast<unsigned>(c)) + "\":[" + number(m->advance) + ',' + number(m->ascent) +
                ',' + number(m->descent) + ']';
    }
    return json + "}";
}

namespace {

// All three are views into the SVG being read, so they must not outlive it.
struct Attribute {
    std::string_view name;
    std::string_view value;  // as written, still escaped
    std::string_view whole;  // name="value"
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The attributes of a start tag's inside (after the element name).
Result<std::vector<Attribute>> parse_attributes(std::string_view tag) {
    std::vector<Attribute> out;
    std::size_t i = 0;
    for (;;) {
        while (i < tag.size() && is_space(tag[i])) ++i;
        if (i >= tag.size()) return out;
        const std::size_t start = i;
        while (i < tag.size() && tag[i] != '=' && !is_space(tag[i])) ++i;
        const std::string_view name = tag.substr(start, i - start);
        while (i < tag.size() && is_space(tag[i])) ++i;
        // An attribute without a value is refused, as XML requires one.
        if (i >= tag.size() || tag[i] != '=') return Error("SVG text element has a malformed attribute");
        ++i;
        while (i < tag.size() && is_space(tag[i])) ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\''))
            return Error("SVG text element has a malformed attribute");
        const char quote = tag[i++];
        const std::size_t value_start = i;
        while (i < tag.size() && tag[i] != quote) ++i;
        if (i >= tag.size()) return Error("SVG text element has a malformed attribute");
        // The +1 takes in the closing quote, so `whole` can be copied out with its original
        // quoting and escapes.
        out.push_back({name, tag.substr(value_start, i - value_start), tag.substr(start, i + 1 - start)});
        ++i;
    }
}

// Character data with the five XML entities and numeric references decoded.
Result<std::u32string> decode_text(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            const auto semi = text.find(';', i);
            if (semi == std::string_view::npos) return Error("SVG text holds an unterminated character reference");
            const std::string_view ref = text.substr(i + 1, semi - i - 1);
            char32_t c = 0;
            if (ref == "amp") c = '&';
            else if (ref == "lt") c = '<';
            else if (ref == "gt") c = '>';
            else if (ref == "quot") c = '"';
            else if (ref == "apos") c = '\'';
            else if (ref.size() > 1 && ref[0] == '#') {
                const bool hex = ref[1] == 'x' || ref[1] == 'X';
                // Copied because strtoul needs a terminated string. For "#x4E2D" the digits are
                // "4E2D"; anything left over after the number fails the check on *end.
                const std::string digits(ref.substr(hex ? 2 : 1));
                char* end = nullptr;
                const unsigned long v = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
                if (digits.empty() || *end != '\0' || v > 0x10FFFF)
                    return Error("SVG text holds an invalid character reference");
                c = static_cast<char32_t>(v);
            } else {
                return Error("SVG text holds an unknown entity &" + std::string(ref) + ";");
            }
            out.push_back(c);
            i = semi + 1;
            continue;
        }
        const auto seq = platform::decode_utf8(text, i);
        // Unlike text_metrics_json(), this refuses malformed UTF-8, since the text is about to be
        // drawn.
        if (!seq.length) return Error("SVG text is not valid UTF-8");
        out.push_back(seq.code_point);
        i += seq.length;
    }
    return out;
}

// Reads the number at the front and ignores what follows, so "12px" gives 12. Text without a
// number, or a value that is not finite, gives 0.
double leading_number(std::string_view v) {
    const std::string s(v);
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    return end == s.c_str() || !std::isfinite(d) ? 0.0 : d;
}

// These attributes concern text layout or are already worked into the path data. Others, such as
// fill or transform, move on to the path.
bool dropped_on_outline(std::string_view name) {
    return name.starts_with("font-") || name.starts_with("data-") || name == "x" || name == "y" || name == "dx" ||
           name == "dy" || name == "text-anchor" || name == "xml:space" || name == "textLength" ||
           name == "lengthAdjust";
}

}  // namespace

// Copies the SVG through and swaps each text element for a path. `at` marks the end of the input
// handled so far. An element that cannot be converted fails the whole call.
Result<std::string> outline_svg_text(std::string_view svg, TextOutliner& outliner) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        // The character after "<text" must end the name, so that an element such as textPath is
        // passed over.
        std::size_t open = svg.find("<text", at);
        while (open != std::string_view::npos && open + 5 < svg.size() && !is_space(svg[open + 5]) &&
               svg[open + 5] != '>')
            open = svg.find("<text", open + 5);
        if (open == std::string_view::npos) break;
        const std::size_t tag_end = svg.find('>', open);
        if (tag_end == std::string_view::npos) return Error("SVG text element is not closed");
        const bool empty = svg[tag_end - 1] == '/';
        // The 5 skips "<text", and a self-closing tag also loses its slash, which would otherwise
        // be read as an attribute.
        const std::string_view inside = svg.substr(open + 5, tag_end - open - 5 - (empty ? 1 : 0));
        std::size_t after = tag_end + 1;
        std::string_view content;
        if (!empty) {
            const std::size_t close = svg.find("</text>", after);
            if (close == std::string_view::npos) return Error("SVG text element is not closed");
            content = svg.substr(after, close - after);
            // A child such as tspan could carry its own position or style, which a single run
            // cannot express.
            if (content.find('<') != std::string_view::npos)
                return Error("SVG text with nested elements cannot be outlined");
            after = close + 7;
        }
        DORVEL_TRY(attributes, parse_attributes(inside));
        // These values hold for attributes that the element does not carry.
        double size = 16, x = 0, y = 0;
        bool bold = false, italic = false;
        std::string kept;
        for (const Attribute& a : attributes) {
            if (a.name == "font-size") size = leading_number(a.value);
            else if (a.name == "x") x = leading_number(a.value);
            else if (a.name == "y") y = leading_number(a.value);
            else if (a.name == "font-weight") bold = a.value == "bold" || leading_number(a.value) >= 600;
            else if (a.name == "font-style") italic = a.value == "italic" || a.value == "oblique";
            if (!dropped_on_outline(a.name)) {
                kept += ' ';
                kept += a.whole;
            }
        }
        DORVEL_TRY(text, decode_text(content));
        DORVEL_TRY(data, outliner.outline(text, size, x, y, bold, italic));
        out += svg.substr(at, open - at);
        // Text without ink, such as a lone space, gives no path data, and the element disappears.
        if (!data.empty()) out += "<path" + kept + " d=\"" + data + "\"></path>";
        at = after;
    }
    // The rest after the last text element; without any such element this is the whole input.
    out += svg.substr(at);
    return out;
}

}  // namespace dorvel::wmf
