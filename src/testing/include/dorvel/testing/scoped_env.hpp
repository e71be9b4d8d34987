// Environment variables set for one scope and restored afterwards.
#pragma once

#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorvel::testing {

// Sets (or, without a value, unsets) a variable for the life of the value.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = ::getenv(name_.c_str())) old_ = old;
        apply(value);
    }
    // A null pointer unsets the variable.
    ScopedEnv(std::string name, const char* value)
        : ScopedEnv(std::move(name), value ? std::optional<std::string>(value) : std::nullopt) {}
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { apply(old_); }

private:
    void apply(const std::optional<std::string>& value) {
        if (value) ::setenv(name_.c_str(), value->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    std::string name_;
    std::optional<std::string> old_;
};

// Any number of variables set one after another, restored in reverse order,
// so a variable set twice gets its first value back.
class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard() {
        while (!saved_.empty()) saved_.pop_back();
    }
    void set(const std::string& name, const std::optional<std::string>& value) {
        saved_.push_back(std::make_unique<ScopedEnv>(name, value));
    }

private:
    std::vector<std::unique_ptr<ScopedEnv>> saved_;
};

}  // namespace dorvel::testing
