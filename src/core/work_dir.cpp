#include "dorvel/core/work_dir.hpp"

#include "dorvel/platform/random.hpp"
#include "dorvel/platform/system.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace dorvel::core {

namespace fs = std::filesystem;

Result<WorkDirectory> WorkDirectory::create(std::string_view prefix, const fs::path& parent) {
    fs::path dir = parent;
    if (dir.empty()) {
        std::error_code ec;
        dir = fs::temp_directory_path(ec);
        if (ec) return Error("Cannot find the temporary directory").caused_by(ec.message());
    }
    // As many names as the atomic writer tries for its temporary files.
    for (int attempt = 0; attempt < 65536; ++attempt) {
        DORVEL_TRY(suffix, platform::random_alnum(6));
        fs::path candidate = dir / (std::string(prefix) + suffix);
        if (::mkdir(candidate.c_str(), 0700) == 0) return WorkDirectory(std::move(candidate));
        if (errno != EEXIST) {
            return platform::os_error("Cannot create work directory " + candidate.string(), errno);
        }
    }
    return Error("Cannot create work directory in " + dir.string() + ": every name is taken");
}

WorkDirectory::WorkDirectory(WorkDirectory&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

WorkDirectory& WorkDirectory::operator=(WorkDirectory&& other) noexcept {
    if (this != &other) {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

WorkDirectory::~WorkDirectory() {
    // A directory that cannot be removed is left behind; the command's
    // result does not depend on it.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

}  // namespace dorvel::core
