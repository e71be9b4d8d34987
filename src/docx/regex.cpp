// Wraps the 8-bit PCRE2 library: the constructor compiles a pattern, match runs it and turns the
// offsets into views, and the destructor frees the code. The width macro must stand before
// pcre2.h, which uses it to choose the functions behind the unsuffixed names.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "regex.hpp"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace dorvel::docx {

struct Regex::Impl {
    pcre2_code* code = nullptr;
};

Regex::Regex(std::string_view pattern) : impl_(std::make_unique<Impl>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
    if (impl_->code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        std::fprintf(stderr, "invalid built-in pattern %.*s: %s\n", static_cast<int>(pattern.size()),
                     pattern.data(), reinterpret_cast<const char*>(message));
        std::abort();
    }
}

// Defined here because the unique_ptr needs the complete Impl to delete it.
Regex::~Regex() { pcre2_code_free(impl_->code); }

std::optional<std::vector<std::optional<std::string_view>>> Regex::match(std::string_view subject) const {
    // Match data is per call, so one compiled pattern serves every thread. The
    // subject is checked as UTF-8: text that is not never matches.
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
    int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data,
                         nullptr);
    // Matching errors are also negative, so they look like no match to the caller.
    if (rc < 0) {
        pcre2_match_data_free(data);
        return std::nullopt;
    }
    // rc is one more than the highest group set: for (a)|(b) on "a", count is 3 and rc is 2, so
    // group 2 stays none.
    std::uint32_t count = pcre2_get_ovector_count(data);
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    std::vector<std::optional<std::string_view>> groups(count);
    for (std::uint32_t i = 0; i < count && i < static_cast<std::uint32_t>(rc); ++i) {
        if (ovector[2 * i] == PCRE2_UNSET) continue;
        // The views point into `subject`, whose text must outlive them.
        groups[i] = subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]);
    }
    pcre2_match_data_free(data);
    return groups;
}

}  // namespace dorvel::docx
