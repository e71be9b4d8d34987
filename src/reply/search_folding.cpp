#include "dorvel/reply/search_folding.hpp"

#include "dorvel/core/regex.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/platform/utf8.hpp"

#include <unicode/uchar.h>

#include <vector>

namespace dorvel::reply {

namespace {

// One character of a text, or one token of a pattern. Only literal units
// are folded; `source` is what a pattern token was written as.
struct Unit {
    bool literal = true;
    char32_t cp = 0;
    std::string source;
    // A literal that a quantifier applies to, or that stands inside a
    // construct whose meaning depends on it: left exactly as written.
    bool fixed = false;
    bool changed = false;
};

bool is_letter(char32_t cp) { return u_isalpha(static_cast<UChar32>(cp)) != 0; }

bool is_dash(char32_t cp) {
    return cp == U'-' || (cp >= 0x2010 && cp <= 0x2015) || cp == 0x2212 || cp == 0xFE58 || cp == 0xFE63 || cp == 0xFF0D;
}

bool is_invisible(char32_t cp) {
    return cp == 0x00AD || cp == 0x200B || cp == 0x200C || cp == 0x200D || cp == 0x2060 || cp == 0xFEFF;
}

// The folded form of one character: itself, nothing, or other characters.
std::u32string fold_char(char32_t cp) {
    switch (cp) {
        case 0x2018:
        case 0x2019:
        case 0x201A:
        case 0x201B:
        case 0x2032:
        case 0x02BC: return U"'";
        case 0x201C:
        case 0x201D:
        case 0x201E:
        case 0x201F:
        case 0x2033: return U"\"";
        case 0x2026: return U"...";
        case 0xFB00: return U"ff";
        case 0xFB01: return U"fi";
        case 0xFB02: return U"fl";
        case 0xFB03: return U"ffi";
        case 0xFB04: return U"ffl";
        default: break;
    }
    if (is_dash(cp)) return U"-";
    if (is_invisible(cp)) return U"";
    if (core::is_unicode_space(cp)) return U" ";
    return std::u32string(1, cp);
}

bool literal_is(const Unit& unit, char32_t cp) { return unit.literal && unit.cp == cp; }
bool literal_letter(const Unit& unit) { return unit.literal && is_letter(unit.cp); }
bool literal_cjk(const Unit& unit) { return unit.literal && is_cjk(unit.cp); }

// The character mapping, then the rules between neighbours: dash runs
// become one dash, a hyphen between letters goes, white space runs become
// one space, and a space next to a CJK character goes.
std::vector<Unit> fold_units(const std::vector<Unit>& units) {
    std::vector<Unit> mapped;
    mapped.reserve(units.size());
    for (const Unit& unit : units) {
        if (!unit.literal || unit.fixed) {
            mapped.push_back(unit);
            continue;
        }
        const std::u32string folded = fold_char(unit.cp);
        if (folded.size() == 1 && folded[0] == unit.cp) {
            mapped.push_back(unit);
            continue;
        }
        for (char32_t cp : folded) mapped.push_back(Unit{true, cp, {}, false, true});
    }

    std::vector<Unit> out;
    out.reserve(mapped.size());
    for (std::size_t i = 0; i < mapped.size(); ++i) {
        Unit unit = mapped[i];
        const bool foldable = unit.literal && !unit.fixed;
        if (foldable && (unit.cp == U'-' || unit.cp == U' ') && !out.empty() && literal_is(out.back(), unit.cp) &&
            !out.back().fixed) {
            continue;  // a run of dashes or spaces is one
        }
        out.push_back(std::move(unit));
    }

    std::vector<Unit> joined;
    joined.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const Unit& unit = out[i];
        if (unit.literal && !unit.fixed && i > 0 && i + 1 < out.size()) {
            const Unit& before = joined.empty() ? out[i - 1] : joined.back();
            const Unit& after = out[i + 1];
            if (unit.cp == U'-' && literal_letter(before) && literal_letter(after)) continue;
            if (unit.cp == U' ' && (literal_cjk(before) || literal_cjk(after))) continue;
        }
        joined.push_back(unit);
    }
    return joined;
}

std::vector<Unit> text_units(std::string_view text) {
    std::vector<Unit> units;
    units.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto seq = platform::decode_utf8(text, at);
        const std::size_t length = seq.length ? seq.length : 1;
        units.push_back(Unit{true, seq.length ? seq.code_point : 0xFFFD, std::string(text.substr(at, length))});
        at += length;
    }
    return units;
}

std::string text_of(const std::vector<Unit>& units) {
    std::string out;
    for (const Unit& unit : units) {
        if (unit.changed) platform::append_utf8(out, unit.cp);
        else out += unit.source;
    }
    return out;
}

// ---- patterns ----

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

class PatternReader {
public:
    explicit PatternReader(std::string_view pattern) : p_(pattern) {}

    std::vector<Unit> read() {
        while (at_ < p_.size()) read_one();
        return std::move(units_);
    }

private:
    void meta(std::size_t from) { units_.push_back(Unit{false, 0, std::string(p_.substr(from, at_ - from))}); }

    void literal(std::size_t from, char32_t cp) {
        units_.push_back(Unit{true, cp, std::string(p_.substr(from, at_ - from))});
    }

    // A quantifier fixes the literal it applies to.
    void quantifier(std::size_t from) {
        if (at_ < p_.size() && (p_[at_] == '+' || p_[at_] == '?')) ++at_;
        if (!units_.empty() && units_.back().literal) units_.back().fixed = true;
        meta(from);
    }

    void skip_to(char end) {
        while (at_ < p_.size() && p_[at_] != end) ++at_;
        if (at_ < p_.size()) ++at_;
    }

    void read_escape(std::size_t from) {
        ++at_;  // the backslash
        if (at_ >= p_.size()) return meta(from);
        const char c = p_[at_];
        if (c == 'Q') {
            // Quoted text: every character taken literally, written escaped.
            ++at_;
            while (at_ < p_.size() && !p_.substr(at_).starts_with("\\E")) {
                const std::size_t start = at_;
                const auto seq = platform::decode_utf8(p_, at_);
                at_ += seq.length ? seq.length : 1;
                units_.push_back(Unit{true, seq.length ? seq.code_point : 0xFFFD,
                                      core::Regex::escape(p_.substr(start, at_ - start))});
            }
            if (at_ < p_.size()) at_ += 2;
            return;
        }
        if (!is_ascii_alnum(c)) {
            const auto seq = platform::decode_utf8(p_, at_);
            at_ += seq.length ? seq.length : 1;
            return literal(from, seq.length ? seq.code_point : 0xFFFD);
        }
        ++at_;
        if ((c == 'x' || c == 'o' || c == 'p' || c == 'P' || c == 'N' || c == 'g' || c == 'k' || c == 'u') &&
            at_ < p_.size() && p_[at_] == '{') {
            skip_to('}');
        } else if ((c == 'g' || c == 'k') && at_ < p_.size() && (p_[at_] == '<' || p_[at_] == '\'')) {
            skip_to(p_[at_] == '<' ? '>' : '\'');
        } else if (c == 'x') {
            for (int i = 0; i < 2 && at_ < p_.size() && is_hex(p_[at_]); ++i) ++at_;
        } else if (c == 'p' || c == 'P' || c == 'c') {
            if (at_ < p_.size()) ++at_;
        } else if (c >= '0' && c <= '9') {
            while (at_ < p_.size() && p_[at_] >= '0' && p_[at_] <= '9') ++at_;
        }
        meta(from);
    }

    // A character class is kept whole, its quotes and dashes folded to the
    // characters the folded text holds.
    void read_class() {
        std::string out = "[";
        ++at_;
        if (at_ < p_.size() && p_[at_] == '^') out += p_[at_++];
        bool first = true;
        while (at_ < p_.size() && (p_[at_] != ']' || first)) {
            first = false;
            if (p_.substr(at_).starts_with("[:")) {
                const std::size_t end = p_.find(":]", at_ + 2);
                if (end != std::string_view::npos) {
                    out.append(p_.substr(at_, end + 2 - at_));
                    at_ = end + 2;
                    continue;
                }
            }
            if (p_[at_] == '\\' && at_ + 1 < p_.size()) {
                const auto seq = platform::decode_utf8(p_, at_ + 1);
                const std::size_t length = 1 + (seq.length ? seq.length : 1);
                out.append(p_.substr(at_, length));
                at_ += length;
                continue;
            }
            const auto seq = platform::decode_utf8(p_, at_);
            const std::size_t length = seq.length ? seq.length : 1;
            const std::u32string folded = seq.length ? fold_char(seq.code_point) : std::u32string();
            if (seq.length && folded.size() == 1 && folded[0] != seq.code_point &&
                !core::is_unicode_space(seq.code_point)) {
                if (folded[0] == U'-') out += "\\-";
                else platform::append_utf8(out, folded[0]);
            } else {
                out.append(p_.substr(at_, length));
            }
            at_ += length;
        }
        if (at_ < p_.size()) out += p_[at_++];
        units_.push_back(Unit{false, 0, std::move(out)});
    }

    void read_group(std::size_t from) {
        ++at_;  // "("
        if (at_ < p_.size() && p_[at_] == '*') {
            skip_to(')');  // a verb such as (*UTF)
            return meta(from);
        }
        if (at_ >= p_.size() || p_[at_] != '?') return meta(from);
        ++at_;
        if (at_ >= p_.size()) return meta(from);
        const char c = p_[at_];
        if (c == '#') {
            skip_to(')');
        } else if (c == '<' && at_ + 1 < p_.size() && (p_[at_ + 1] == '=' || p_[at_ + 1] == '!')) {
            at_ += 2;
        } else if (c == '<' || c == '\'') {
            skip_to(c == '<' ? '>' : '\'');
        } else if (c == 'P' && at_ + 1 < p_.size() && p_[at_ + 1] == '<') {
            ++at_;
            skip_to('>');
        } else if (c == 'P' || c == '&' || c == 'R' || c == '+' || (c >= '0' && c <= '9')) {
            skip_to(')');
        } else if (c == ':' || c == '=' || c == '!' || c == '>' || c == '|') {
            ++at_;
        } else if (c == '(') {
            // A condition: its own text is read as the pattern goes on.
        } else {
            // Option letters, then ":" or ")".
            while (at_ < p_.size() && p_[at_] != ':' && p_[at_] != ')') ++at_;
            if (at_ < p_.size()) ++at_;
        }
        meta(from);
    }

    // A counted quantifier: "{n}", "{n,}", "{n,m}" (and "{,m}").
    bool counted_quantifier() const {
        std::size_t i = at_ + 1;
        bool digits = false;
        while (i < p_.size() && p_[i] >= '0' && p_[i] <= '9') ++i, digits = true;
        if (i < p_.size() && p_[i] == ',') {
            ++i;
            while (i < p_.size() && p_[i] >= '0' && p_[i] <= '9') ++i, digits = true;
        }
        return digits && i < p_.size() && p_[i] == '}';
    }

    void read_plain() {
        const std::size_t from = at_;
        const auto seq = platform::decode_utf8(p_, at_);
        at_ += seq.length ? seq.length : 1;
        literal(from, seq.length ? seq.code_point : 0xFFFD);
    }

    void read_one() {
        const std::size_t from = at_;
        const char c = p_[at_];
        switch (c) {
            case '\\': return read_escape(from);
            case '[': return read_class();
            case '(': return read_group(from);
            case ')':
            case '|':
            case '.':
            case '^':
            case '$': ++at_; return meta(from);
            case '*':
            case '+':
            case '?': ++at_; return quantifier(from);
            case '{':
                if (counted_quantifier()) {
                    skip_to('}');
                    return quantifier(from);
                }
                break;
            default: break;
        }
        read_plain();
    }

    std::string_view p_;
    std::size_t at_ = 0;
    std::vector<Unit> units_;
};

std::string pattern_of(const std::vector<Unit>& units) {
    std::string out;
    for (const Unit& unit : units) {
        if (!unit.changed) {
            out += unit.source;
        } else if (unit.cp == U' ') {
            out += ' ';
        } else {
            std::string text;
            platform::append_utf8(text, unit.cp);
            out += core::Regex::escape(text);
        }
    }
    return out;
}

}  // namespace

bool is_cjk(char32_t cp) {
    return (cp >= 0x2E80 && cp <= 0x2FFF) || (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0x3040 && cp <= 0x31FF) ||
           (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
           (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
           (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x20000 && cp <= 0x3FFFF);
}

std::string fold_search_text(std::string_view text) {
    std::string folded = text_of(fold_units(text_units(text)));
    return std::string(core::trim_unicode(folded));
}

void append_folded_line(std::string& search_text, std::string_view line) {
    if (search_text.empty()) {
        search_text.append(line);
        return;
    }
    const auto last = text_units(search_text.substr(search_text.size() >= 8 ? search_text.size() - 8 : 0));
    const auto next = text_units(line.substr(0, 4));
    const bool next_letter = !next.empty() && literal_letter(next.front());
    if (last.size() >= 2 && literal_is(last.back(), U'-') && literal_letter(last[last.size() - 2]) && next_letter) {
        search_text.pop_back();  // "cross-" + "references"
    } else if (!(last.empty() || next.empty() || literal_cjk(last.back()) || literal_cjk(next.front()))) {
        search_text += ' ';
    }
    search_text.append(line);
}

std::string fold_search_pattern(std::string_view pattern) {
    return pattern_of(fold_units(PatternReader(pattern).read()));
}

}  // namespace dorvel::reply
