// Plain TeX alignments ("\matrix{a & b \cr c & d}", "\cases{...}", ...):
// the command and the alignment characters stay TeX text, and only the
// material between the separators is parsed as math.
#include "alignments.hpp"

#include <algorithm>

#include "utf8.hpp"

namespace dorvel::math {

namespace {

bool is_ascii_space(char32_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

class CellSplitter {
public:
    CellSplitter(ParserState& s, std::string_view body, bool cases)
        : s_(s), t_(detail::decode_utf8(body)), cases_(cases) {}

    Result<AlignmentCells> split() {
        while (i_ < t_.size()) {
            if (!charge(s_)) return abort_error(s_);
            auto step = top_level() ? separator() : Result<bool>(false);
            if (!step.ok()) return std::move(step).error();
            if (*step) continue;
            take(t_[i_++]);
        }
        auto last = flush();
        if (!last.ok()) return std::move(last).error();
        return std::move(out_);
    }

private:
    ParserState& s_;
    std::u32string t_;
    bool cases_;
    std::size_t i_ = 0;
    std::u32string buffer_;
    std::size_t braces_ = 0, parens_ = 0, brackets_ = 0;
    bool bar_ = false;
    AlignmentCells out_;

    bool top_level() const { return braces_ == 0 && parens_ == 0 && brackets_ == 0 && !bar_; }
    bool letters_at(std::size_t at, std::u32string_view word) const {
        return t_.size() - std::min(at, t_.size()) >= word.size() &&
               std::u32string_view(t_).substr(at, word.size()) == word;
    }
    std::size_t skip_ascii_space(std::size_t at) const {
        while (at < t_.size() && is_ascii_space(t_[at])) ++at;
        return at;
    }

    Status parse_into_pieces(std::u32string_view text) {
        bool blank = std::all_of(text.begin(), text.end(), is_white_space);
        if (blank) return {};
        auto parsed = parse_nested_text(s_, detail::encode_utf8(text));
        if (!parsed.ok()) return std::move(parsed).error();
        expr_to_mixed(out_.pieces, std::move(parsed).value());
        return {};
    }
    Status flush() {
        auto done = parse_into_pieces(buffer_);
        buffer_.clear();
        return done;
    }

    // A separator at the cursor (at top level): handled and true, or false.
    Result<bool> separator() {
        char32_t c = t_[i_];
        if (c == '&') {
            std::size_t head = buffer_.size();
            while (head > 0 && is_white_space(buffer_[head - 1])) --head;
            auto parsed = parse_into_pieces(std::u32string_view(buffer_).substr(0, head));
            if (!parsed.ok()) return std::move(parsed).error();
            push_mixed_text(out_.pieces, detail::encode_utf8(std::u32string_view(buffer_).substr(head)) + "&");
            out_.separated = true;
            buffer_.clear();
            ++i_;
            return true;
        }
        if (c != '\\') return false;
        if (!cases_ && letters_at(i_ + 1, U"cr")) {
            auto f = flush();
            if (!f.ok()) return std::move(f).error();
            push_mixed_text(out_.pieces, "\\cr");
            i_ = skip_ascii_space(i_ + 3);
            return true;
        }
        if (!letters_at(i_ + 1, U"\\")) return false;
        out_.separated = true;
        std::size_t next = skip_ascii_space(i_ + 2);
        if (cases_) {
            // The row break goes; a cell continues across it.
            i_ = next;
            if (next < t_.size() && t_[next] == '&' && !(buffer_.size() && is_ascii_space(buffer_.back())))
                buffer_.push_back(' ');
            return true;
        }
        auto flushed_with = [&](std::string text, std::size_t resume) -> Result<bool> {
            auto f = flush();
            if (!f.ok()) return std::move(f).error();
            push_mixed_text(out_.pieces, text);
            i_ = resume;
            return true;
        };
        if (next < t_.size() && t_[next] == '[') return flushed_with("\\\\", next);
        if (letters_at(next, U"\\cr")) return flushed_with("\\\\\\cr", skip_ascii_space(next + 3));
        if (letters_at(next, U"\\hdashline")) return flushed_with("\\\\\\hdashline", skip_ascii_space(next + 10));
        if (letters_at(next, U"\\hline")) return flushed_with("\\\\", skip_ascii_space(next + 6));
        i_ = next;
        return true;
    }

    void take(char32_t c) {
        buffer_.push_back(c);
        if (c == '{') {
            ++braces_;
        } else if (c == '}') {
            if (braces_ > 0) --braces_;
        } else if (braces_ == 0 && !bar_ && (c == '(' || c == ')' || c == '[' || c == ']')) {
            std::size_t& depth = (c == '(' || c == ')') ? parens_ : brackets_;
            if (c == '(' || c == '[') ++depth;
            else if (depth > 0) --depth;
        } else if (c == '|' && braces_ == 0 && parens_ == 0 && brackets_ == 0) {
            bar_ = !bar_;
        }
    }
};

ParseResult plain_alignment(ParserState& s, std::string_view name, bool cases) {
    std::size_t noted = s.cursor;
    auto body = read_braced_raw(s, std::string(name) + " content");
    if (!body.ok()) {
        return keep_as_tex(s, noted, raw_name(name));
    }
    auto cells = CellSplitter(s, *body, cases).split();
    if (!cells.ok()) return std::move(cells).error();
    Mixed m;
    m.pieces.push_back(MixedPiece::text("\\" + std::string(name) + (cells->separated ? "{" : "")));
    for (auto& piece : cells->pieces) m.pieces.push_back(std::move(piece));
    if (cells->separated) push_mixed_text(m.pieces, "}");
    return Expr(std::move(m));
}

ParseResult parse_plain_matrix(ParserState& s, CommandCall& c) { return plain_alignment(s, c.name, false); }
ParseResult parse_plain_cases(ParserState& s, CommandCall&) { return plain_alignment(s, "cases", true); }

constexpr CommandEntry commands[] = {
    {"matrix", parse_plain_matrix},  {"pmatrix", parse_plain_matrix},   {"array", parse_plain_matrix},
    {"eqalign", parse_plain_matrix}, {"eqalignno", parse_plain_matrix}, {"leqalignno", parse_plain_matrix},
    {"cases", parse_plain_cases},
};

}  // namespace

Result<AlignmentCells> plain_cases_cells(ParserState& s, std::string_view body) {
    return CellSplitter(s, body, true).split();
}

std::span<const CommandEntry> alignment_commands() { return commands; }

}  // namespace dorvel::math
