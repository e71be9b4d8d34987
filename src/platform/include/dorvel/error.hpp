// The one error type of dorvel: a fixed English message with a chain of
// causes, outermost first. Fallible functions return Result<T> (or Status);
// a layer adds its context with one call and passes the error up; only the
// command entry prints it.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace dorvel {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, std::vector<std::string> causes)
        : message_(std::move(message)), causes_(std::move(causes)) {}

    const std::string& message() const { return message_; }
    // Causes from the outermost inwards; the innermost is the root cause.
    const std::vector<std::string>& causes() const { return causes_; }

    // A new error whose message is `outer` and whose first cause is this
    // error's message, followed by this error's causes.
    Error context(std::string outer) const& {
        Error e(std::move(outer));
        e.causes_.reserve(causes_.size() + 1);
        e.causes_.push_back(message_);
        e.causes_.insert(e.causes_.end(), causes_.begin(), causes_.end());
        return e;
    }
    Error context(std::string outer) && {
        std::vector<std::string> causes;
        causes.reserve(causes_.size() + 1);
        causes.push_back(std::move(message_));
        for (auto& c : causes_) causes.push_back(std::move(c));
        return Error(std::move(outer), std::move(causes));
    }

    // Appends an innermost cause (for example the operating system's text).
    Error& caused_by(std::string cause) {
        causes_.push_back(std::move(cause));
        return *this;
    }
    Error& caused_by(const Error& inner) {
        causes_.push_back(inner.message_);
        causes_.insert(causes_.end(), inner.causes_.begin(), inner.causes_.end());
        return *this;
    }

    // The message followed by ": " and each cause, outermost first: the text
    // of the single "[ERROR] " line a failed command prints.
    std::string display() const {
        std::string out = message_;
        for (const auto& c : causes_) {
            out += ": ";
            out += c;
        }
        return out;
    }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string message_;
    std::vector<std::string> causes_;
};

// Either a value of T or an Error. Implicitly built from either.
template <class T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    template <class U = T,
              std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Error> &&
                                   !std::is_same_v<std::decay_t<U>, Result>,
                               int> = 0>
    Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& {
        assert(!ok());
        return std::get<1>(v_);
    }
    Error&& error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

    // Wraps the error (if any) with an outer context message.
    Result context(std::string outer) && {
        if (ok()) return std::move(*this);
        return std::move(std::get<1>(v_)).context(std::move(outer));
    }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;

    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    void value() const { assert(ok()); }

    const Error& error() const& {
        assert(!ok());
        return *error_;
    }
    Error&& error() && {
        assert(!ok());
        return std::move(*error_);
    }

    Result context(std::string outer) && {
        if (ok()) return {};
        return std::move(*error_).context(std::move(outer));
    }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace dorvel

// Evaluates a Result-returning expression; on error returns the error from the
// enclosing function. DORVEL_TRY(var, expr) declares `var` bound to the value.
#define DORVEL_CONCAT_INNER(a, b) a##b
#define DORVEL_CONCAT(a, b) DORVEL_CONCAT_INNER(a, b)
#define DORVEL_TRY(var, expr)                                                                                       \
    auto DORVEL_CONCAT(dorvel_try_, __LINE__) = (expr);                                                             \
    if (!DORVEL_CONCAT(dorvel_try_, __LINE__).ok()) return std::move(DORVEL_CONCAT(dorvel_try_, __LINE__)).error(); \
    auto var = std::move(DORVEL_CONCAT(dorvel_try_, __LINE__)).value()
#define DORVEL_TRY_STATUS(expr)                                                     \
    do {                                                                            \
        auto dorvel_try_status_ = (expr);                                           \
        if (!dorvel_try_status_.ok()) return std::move(dorvel_try_status_).error(); \
    } while (0)
