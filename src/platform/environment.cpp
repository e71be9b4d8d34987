#include "dorvel/platform/environment.hpp"

#include "dorvel/platform/utf8.hpp"

#include <cstring>

extern char** environ;

namespace dorvel::platform {

Environment::Environment(std::initializer_list<std::pair<const std::string, std::string>> variables)
    : variables_(variables.begin(), variables.end()) {}

Environment Environment::of_process() {
    Environment snapshot;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        // An entry without "=" names no variable that getenv could find.
        if (equals == nullptr) continue;
        // The first of two entries with one name is the one getenv finds.
        snapshot.variables_.emplace(std::string(*entry, static_cast<std::size_t>(equals - *entry)),
                                    std::string(equals + 1));
    }
    return snapshot;
}

std::optional<std::string> Environment::var(std::string_view name) const {
    auto found = variables_.find(name);
    if (found == variables_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> Environment::text(std::string_view name) const {
    auto value = var(name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

void Environment::set(std::string name, std::string value) { variables_[std::move(name)] = std::move(value); }

void Environment::unset(std::string_view name) {
    if (auto found = variables_.find(name); found != variables_.end()) variables_.erase(found);
}

}  // namespace dorvel::platform
