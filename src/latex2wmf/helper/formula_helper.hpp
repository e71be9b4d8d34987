// The formula helper: Node processes that run the two layout engines, fed
// one JSON request per line and answering one line each within a deadline.
// A pool starts them lazily, one per concurrent caller up to a limit, and
// replaces one that crashed or missed its deadline on the next request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/error.hpp"
#include "dorvel/latex2wmf/formula_helpers.hpp"
#include "dorvel/platform/process.hpp"

namespace dorvel::wmf {

class FormulaHelper;

class FormulaHelperPool {
public:
    explicit FormulaHelperPool(FormulaHelperSettings settings);
    ~FormulaHelperPool();
    FormulaHelperPool(const FormulaHelperPool&) = delete;
    FormulaHelperPool& operator=(const FormulaHelperPool&) = delete;

    // A helper of its own for the caller's requests; given back when the
    // lease goes. A helper that failed is stopped instead of given back.
    class Lease {
    public:
        Lease(Lease&&) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        // Sends the members of one request object (JSON text without braces
        // and without "id") and returns the answer object. An answer with
        // "ok" false fails with its "error"; a missed deadline, a crash or a
        // malformed answer fails and stops the helper.
        Result<core::MetadataValue> request(std::string_view members);
        // Engine keys this helper has been sent the fonts of.
        std::vector<std::string>& known_engines();

    private:
        friend class FormulaHelperPool;
        Lease(FormulaHelperPool& pool, std::unique_ptr<FormulaHelper> helper);
        FormulaHelperPool* pool_;
        std::unique_ptr<FormulaHelper> helper_;
    };

    Result<Lease> acquire();

    // Helpers started so far (for tests of restarts).
    std::size_t started() const;

private:
    void give_back(std::unique_ptr<FormulaHelper> helper);

    FormulaHelperSettings settings_;
    std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<FormulaHelper>> idle_;
    std::size_t running_ = 0;
    std::size_t started_ = 0;
};

}  // namespace dorvel::wmf
