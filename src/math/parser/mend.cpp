// Typos that TeX stops at and the parser would otherwise read its own way:
// an unclosed group ("\frac{1}{2"), a closing brace without its group
// ("\frac{a}{b}}") and a script sign with nothing to raise or lower ("x^").
// Each is mended in the source before it is parsed, so that the object and
// its preview show what the author meant, and each mend is told.
#include <algorithm>
#include <cctype>

#include "dorvel/math/parser/parser.hpp"

namespace dorvel::math {

namespace {

// Up to this many bytes of the source around a mend name its place.
constexpr std::size_t kContextBytes = 24;

// The source text from `from` to `to`, shortened at its start to the last
// kContextBytes bytes (on a character boundary) and trimmed.
std::string context_of(std::string_view text, std::size_t from, std::size_t to) {
    from = std::min(from, to);
    if (to - from > kContextBytes) {
        from = to - kContextBytes;
        while (from < to && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    }
    std::string_view piece = text.substr(from, to - from);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\n' || piece.front() == '\r'))
        piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\n' || piece.back() == '\r'))
        piece.remove_suffix(1);
    return std::string(piece);
}

// The start of the command or word just before a brace: "\frac" of
// "\frac{1}{2", so that the mend names the construct and not its brace.
std::size_t construct_start(std::string_view text, std::size_t brace) {
    std::size_t at = brace;
    while (at > 0) {
        const char c = text[at - 1];
        if (c == '}' || c == '{' || std::isalnum(static_cast<unsigned char>(c))) --at;
        else break;
    }
    if (at > 0 && text[at - 1] == '\\') --at;
    return at;
}

bool ends_script_operand(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
    if (at == text.size()) return true;
    return text[at] == '}' || text[at] == '&' || text.substr(at, 2) == "\\\\";
}

}  // namespace

MendedSource mend_equation_source(std::string_view latex) {
    MendedSource out;
    out.text.reserve(latex.size() + 4);
    std::vector<std::size_t> open;  // offsets in out.text of the unclosed "{"
    for (std::size_t i = 0; i < latex.size(); ++i) {
        const char c = latex[i];
        if (c == '\\' && i + 1 < latex.size()) {
            out.text += c;
            out.text += latex[++i];
            continue;
        }
        if (c == '{') {
            open.push_back(out.text.size());
        } else if (c == '}') {
            if (open.empty()) {
                out.mends.push_back("removed the \"}\" after \"" + context_of(latex, 0, i) +
                                    "\", which closes no group");
                continue;
            }
            open.pop_back();
        } else if ((c == '^' || c == '_') && ends_script_operand(latex, i + 1)) {
            out.mends.push_back("removed the \"" + std::string(1, c) + "\" of \"" + context_of(latex, 0, i + 1) +
                                "\", which has nothing to " + (c == '^' ? "raise" : "lower"));
            continue;
        }
        out.text += c;
    }
    while (!open.empty()) {
        const std::size_t brace = open.back();
        open.pop_back();
        out.mends.push_back("added the \"}\" that \"" +
                            context_of(out.text, construct_start(out.text, brace), out.text.size()) + "\" lacks");
        out.text += '}';
    }
    return out;
}

}  // namespace dorvel::math
