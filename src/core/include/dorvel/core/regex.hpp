// Regular expressions through PCRE2, always compiled with UTF, UCP (so \d, \s
// and \w are Unicode classes) and DOLLAR_ENDONLY ($ matches only at the very
// end). A Regex is immutable once built and may be used from several threads
// at once. Fixed patterns are built once, in a function-local static:
//
//     static const Regex kPattern = Regex::must_compile(R"(^\d+$)", "valid number grammar");
//
// Subjects must be valid UTF-8; matching an invalid subject reports an error
// from the checked calls and no match from the plain ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dorvel/error.hpp"

namespace dorvel::core {

struct RegexOptions {
    bool caseless = false;   // (?i)
    bool multiline = false;  // (?m): ^ and $ at line ends
    bool dotall = false;     // (?s)
    bool extended = false;   // (?x)
    // Bounds the backtracking work of one match; 0 keeps PCRE2's default.
    // A match that hits it fails with "regular expression match limit exceeded".
    std::uint32_t match_limit = 0;
};

// One match: the subject and the byte ranges of the groups (group 0 is the
// whole match); a group that did not take part has no range.
class RegexMatch {
public:
    RegexMatch(std::string_view subject, std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups,
               std::shared_ptr<const void> names);

    std::size_t group_count() const { return groups_.size(); }
    // The text of group `i`, or none when it did not take part (or is beyond
    // the pattern's groups).
    std::optional<std::string_view> group(std::size_t i) const;
    std::optional<std::string_view> group(std::string_view name) const;
    std::string_view text() const { return *group(0); }
    std::size_t start() const { return groups_[0]->first; }
    std::size_t end() const { return groups_[0]->second; }
    std::optional<std::pair<std::size_t, std::size_t>> range(std::size_t i) const;

private:
    std::string_view subject_;
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups_;
    std::shared_ptr<const void> code_;  // keeps the pattern alive for name lookup
};

class Regex {
public:
    static Result<Regex> compile(std::string_view pattern, RegexOptions options = {});
    // For fixed patterns: a pattern that does not compile is a programming
    // error; the process stops with `description` and PCRE2's message.
    static Regex must_compile(std::string_view pattern, std::string_view description, RegexOptions options = {});

    Regex(const Regex&) = default;
    Regex& operator=(const Regex&) = default;
    Regex(Regex&&) noexcept = default;
    Regex& operator=(Regex&&) noexcept = default;
    ~Regex() = default;

    const std::string& pattern() const { return pattern_; }
    std::size_t capture_count() const;

    // Whether the whole subject matches.
    bool full_match(std::string_view subject) const;
    std::optional<RegexMatch> match_full(std::string_view subject) const;
    // The first match at or after byte `start`.
    std::optional<RegexMatch> search(std::string_view subject, std::size_t start = 0) const;
    Result<std::optional<RegexMatch>> search_checked(std::string_view subject, std::size_t start = 0) const;
    bool contains(std::string_view subject) const { return search(subject).has_value(); }

    // Every non-overlapping match from left to right; after an empty match
    // the search goes on one character later.
    std::vector<RegexMatch> find_all(std::string_view subject) const;
    Result<std::vector<RegexMatch>> find_all_checked(std::string_view subject) const;

    // Replaces every match. In `replacement`, $1, ${1}, ${name} and $$ stand
    // for groups and a dollar sign.
    Result<std::string> replace_all(std::string_view subject, std::string_view replacement) const;
    // Replaces every match by what `fn` returns for it.
    Result<std::string> replace_all(std::string_view subject,
                                    const std::function<std::string(const RegexMatch&)>& fn) const;
    // Replaces the first match only.
    Result<std::string> replace_first(std::string_view subject, std::string_view replacement) const;

    // Escapes every character that has a meaning in a pattern.
    static std::string escape(std::string_view text);

private:
    friend class RegexMatch;
    struct Code;
    Regex(std::shared_ptr<const Code> code, std::string pattern)
        : code_(std::move(code)), pattern_(std::move(pattern)) {}
    Result<std::optional<RegexMatch>> run(std::string_view subject, std::size_t start, std::uint32_t flags) const;
    Result<std::string> substitute(std::string_view subject, std::string_view replacement, bool global) const;

    std::shared_ptr<const Code> code_;
    std::string pattern_;
};

}  // namespace dorvel::core
