// A temporary directory for one test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace dorvel::platform::testing {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // mkdtemp writes the unique name over the six X characters in place, so the template has
        // to be a writable string.
        std::string templ = (std::filesystem::temp_directory_path() / "dorvel-platform-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    ~TempDir() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace dorvel::platform::testing
