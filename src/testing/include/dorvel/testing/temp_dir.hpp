// A private temporary directory for one test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dorvel/testing/files.hpp"

namespace dorvel::testing {

class TempDir {
public:
    // Made under the system's temporary folder; its path is canonical, so
    // tests may compare it with paths the code resolves.
    explicit TempDir(std::string_view prefix = "dorvel-test-") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
        path_ = std::filesystem::canonical(pattern);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        namespace fs = std::filesystem;
        std::error_code ec;
        // Tests may leave read-only directories; make them removable first.
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it); it.increment(ec)) {
            if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(path_, ec);
    }

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

    // Files inside, by relative path; parents are created.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const {
        write_file(path_ / relative, bytes);
        return path_ / relative;
    }
    std::string read(const std::filesystem::path& relative) const { return read_file(path_ / relative); }
    bool exists(const std::filesystem::path& relative) const { return std::filesystem::exists(path_ / relative); }

private:
    std::filesystem::path path_;
};

}  // namespace dorvel::testing
