// A snapshot of the environment variables, taken once where a command
// starts and handed down as a value. A library that needs a variable takes
// it from the snapshot it is given, never from the process: a test or the
// long-lived service can then give each call the variables it means, and
// no thread reads the environment while another changes it.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dorvel::platform {

class Environment {
public:
    // No variables at all.
    Environment() = default;
    Environment(std::initializer_list<std::pair<const std::string, std::string>> variables);

    // Every variable of this process as it is now.
    static Environment of_process();

    // The raw value (any bytes); nothing when unset. A variable set to the
    // empty text is present.
    std::optional<std::string> var(std::string_view name) const;
    // The value when it is set and valid UTF-8; nothing otherwise.
    std::optional<std::string> text(std::string_view name) const;

    void set(std::string name, std::string value);
    void unset(std::string_view name);

    friend bool operator==(const Environment&, const Environment&) = default;

private:
    std::map<std::string, std::string, std::less<>> variables_;
};

}  // namespace dorvel::platform
