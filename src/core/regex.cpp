#define PCRE2_CODE_UNIT_WIDTH 8
#include "dorvel/core/regex.hpp"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace dorvel::core {

struct Regex::Code {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    ~Code() {
        if (context) pcre2_match_context_free(context);
        if (code) pcre2_code_free(code);
    }
};

namespace {

std::string pcre2_message(int code) {
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(code, buf, sizeof buf);
    if (n < 0) return "PCRE2 error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
};

std::size_t utf8_char_length(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return 1;
    unsigned char c = static_cast<unsigned char>(s[pos]);
    std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return std::min(n, s.size() - pos);
}

}  // namespace

RegexMatch::RegexMatch(std::string_view subject, std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups,
                       std::shared_ptr<const void> code)
    : subject_(subject), groups_(std::move(groups)), code_(std::move(code)) {}

std::optional<std::string_view> RegexMatch::group(std::size_t i) const {
    if (i >= groups_.size() || !groups_[i]) return std::nullopt;
    return subject_.substr(groups_[i]->first, groups_[i]->second - groups_[i]->first);
}

std::optional<std::pair<std::size_t, std::size_t>> RegexMatch::range(std::size_t i) const {
    if (i >= groups_.size()) return std::nullopt;
    return groups_[i];
}

std::optional<std::string_view> RegexMatch::group(std::string_view name) const {
    const auto* code = static_cast<const Regex::Code*>(code_.get());
    std::string n(name);
    int number = pcre2_substring_number_from_name(code->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
    if (number < 0) return std::nullopt;
    return group(static_cast<std::size_t>(number));
}

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
    if (options.caseless) flags |= PCRE2_CASELESS;
    if (options.multiline) flags |= PCRE2_MULTILINE;
    if (options.dotall) flags |= PCRE2_DOTALL;
    if (options.extended) flags |= PCRE2_EXTENDED;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error_code,
                                     &error_offset, nullptr);
    if (!code) {
        // PCRE2 counts code units; the offset counts characters, as whoever
        // wrote the pattern counts them.
        std::size_t characters = 0;
        for (std::size_t i = 0; i < error_offset && i < pattern.size(); ++i) {
            if ((static_cast<unsigned char>(pattern[i]) & 0xC0) != 0x80) ++characters;
        }
        return Error("Invalid regular expression at offset " + std::to_string(characters) + ": " +
                     pcre2_message(error_code));
    }
    auto holder = std::make_shared<Code>();
    holder->code = code;
    // JIT speeds up the patterns that run over every line and key; when the
    // platform has no JIT the interpreter serves.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    if (options.match_limit != 0) {
        holder->context = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(holder->context, options.match_limit);
    }
    return Regex(std::move(holder), std::string(pattern));
}

Regex Regex::must_compile(std::string_view pattern, std::string_view description, RegexOptions options) {
    auto r = compile(pattern, options);
    if (!r) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(description.size()), description.data(),
                     r.error().message().c_str());
        std::abort();
    }
    return std::move(r).value();
}

std::size_t Regex::capture_count() const {
    std::uint32_t n = 0;
    pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &n);
    return n;
}

Result<std::optional<RegexMatch>> Regex::run(std::string_view subject, std::size_t start, std::uint32_t flags) const {
    if (start > subject.size()) return std::optional<RegexMatch>();
    MatchData md(code_->code);
    int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, flags,
                         md.data, code_->context);
    if (rc == PCRE2_ERROR_NOMATCH) return std::optional<RegexMatch>();
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        return Error("regular expression match limit exceeded");
    }
    if (rc < 0) return Error("regular expression match failed: " + pcre2_message(rc));
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    std::uint32_t pairs = pcre2_get_ovector_count(md.data);
    std::size_t groups = capture_count() + 1;
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> ranges(groups);
    for (std::size_t i = 0; i < groups && i < pairs; ++i) {
        if (ov[2 * i] != PCRE2_UNSET) ranges[i] = std::make_pair(ov[2 * i], ov[2 * i + 1]);
    }
    return std::optional<RegexMatch>(RegexMatch(subject, std::move(ranges), code_));
}

bool Regex::full_match(std::string_view subject) const { return match_full(subject).has_value(); }

std::optional<RegexMatch> Regex::match_full(std::string_view subject) const {
    auto r = run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
    if (!r) return std::nullopt;
    return std::move(r).value();
}

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t start) const {
    auto r = run(subject, start, 0);
    if (!r) return std::nullopt;
    return std::move(r).value();
}

Result<std::optional<RegexMatch>> Regex::search_checked(std::string_view subject, std::size_t start) const {
    return run(subject, start, 0);
}

Result<std::vector<RegexMatch>> Regex::find_all_checked(std::string_view subject) const {
    std::vector<RegexMatch> out;
    std::size_t pos = 0;
    bool after_empty = false;
    // The first call checks the whole subject's UTF-8; checking the rest again
    // on every later call would make a long subject with many matches
    // quadratic.
    std::uint32_t checked = 0;
    while (pos <= subject.size()) {
        // After an empty match, first look for a non-empty one at the same
        // place; only when there is none move on by one character.
        std::uint32_t flags = (after_empty ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0) | checked;
        DORVEL_TRY(m, run(subject, pos, flags));
        checked = PCRE2_NO_UTF_CHECK;
        if (!m) {
            if (!after_empty) break;
            pos += utf8_char_length(subject, pos);
            after_empty = false;
            continue;
        }
        after_empty = m->start() == m->end();
        pos = m->end();
        out.push_back(std::move(*m));
    }
    return out;
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
    auto r = find_all_checked(subject);
    if (!r) return {};
    return std::move(r).value();
}

Result<std::string> Regex::replace_all(std::string_view subject,
                                       const std::function<std::string(const RegexMatch&)>& fn) const {
    DORVEL_TRY(matches, find_all_checked(subject));
    std::string out;
    std::size_t last = 0;
    for (const auto& m : matches) {
        out.append(subject.substr(last, m.start() - last));
        out += fn(m);
        last = m.end();
    }
    out.append(subject.substr(last));
    return out;
}

Result<std::string> Regex::substitute(std::string_view subject, std::string_view replacement, bool global) const {
    std::uint32_t flags = PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY;
    if (global) flags |= PCRE2_SUBSTITUTE_GLOBAL;
    std::string out(subject.size() + replacement.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE length = out.size();
        int rc = pcre2_substitute(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, flags,
                                  nullptr, code_->context, reinterpret_cast<PCRE2_SPTR>(replacement.data()),
                                  replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
        if (rc == PCRE2_ERROR_NOMEMORY && attempt == 0) {
            out.assign(length, '\0');
            continue;
        }
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
            rc == PCRE2_ERROR_JIT_STACKLIMIT) {
            return Error("regular expression match limit exceeded");
        }
        if (rc < 0) return Error("regular expression replacement failed: " + pcre2_message(rc));
        out.resize(length);
        return out;
    }
    return Error("regular expression replacement failed");
}

Result<std::string> Regex::replace_all(std::string_view subject, std::string_view replacement) const {
    return substitute(subject, replacement, true);
}

Result<std::string> Regex::replace_first(std::string_view subject, std::string_view replacement) const {
    return substitute(subject, replacement, false);
}

std::string Regex::escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
            case '^':
            case '$':
            case '.':
            case '|':
            case '?':
            case '*':
            case '+':
            case '(':
            case ')':
            case '[':
            case ']':
            case '{':
            case '}':
            case '-':
            case '#':
            case ' ':
            case '/': out.push_back('\\'); break;
            default: break;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace dorvel::core
