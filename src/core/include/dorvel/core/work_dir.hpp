// A private directory for the files of one command (a build, a tool
// install), removed with everything in it when the value goes, on success
// and on failure alike.
#pragma once

#include "dorvel/error.hpp"

#include <filesystem>
#include <string_view>

namespace dorvel::core {

class WorkDirectory {
public:
    // A new directory "{prefix}" + 6 random letters or digits inside
    // `parent` (the system temporary directory by default), created with
    // mode 0700; a taken name is retried with new characters.
    static Result<WorkDirectory> create(std::string_view prefix, const std::filesystem::path& parent = {});

    WorkDirectory(WorkDirectory&& other) noexcept;
    WorkDirectory& operator=(WorkDirectory&& other) noexcept;
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;
    ~WorkDirectory();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit WorkDirectory(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace dorvel::core
