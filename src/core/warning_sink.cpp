#include "dorvel/core/warning_sink.hpp"

#include <cstdio>

namespace dorvel::core {

const WarningSink& stderr_warning_sink() {
    static const WarningSink sink = [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    };
    return sink;
}

void warn_lines(const WarningSink& sink, std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        sink(std::string(text.substr(0, end)));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

WarningSink CollectedLines::sink() {
    return [this](const std::string& line) {
        const std::lock_guard lock(mutex_);
        lines_.push_back(line);
    };
}

std::vector<std::string> CollectedLines::lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
}

std::string CollectedLines::text() const {
    std::string joined;
    for (const std::string& line : lines()) {
        joined += line;
        joined += '\n';
    }
    return joined;
}

}  // namespace dorvel::core
