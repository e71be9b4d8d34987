// A PCRE2 pattern compiled once (UTF, UCP, DOLLAR_ENDONLY) and matched
// against whole texts. Patterns are program constants, so a pattern that does
// not compile is a programming error and aborts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace dorvel::docx {

class Regex {
public:
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The groups of the first match in `subject` (group 0 is the match; an
    // unset group is none), or none when there is no match.
    std::optional<std::vector<std::optional<std::string_view>>> match(std::string_view subject) const;
    bool search(std::string_view subject) const { return match(subject).has_value(); }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dorvel::docx
