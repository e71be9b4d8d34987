// Local servers and helpers for the managed-tools tests: each server is a
// Python process that exits when its standard input closes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dorvel/platform/process.hpp"

namespace dorvel::tools::testing {

class TestServer {
public:
    // mode: "http", "connect-proxy" or "socks5-proxy"; extra: more arguments.
    TestServer(const std::string& mode, const std::vector<std::string>& extra = {});
    int port() const { return port_; }

private:
    platform::Child child_;
    platform::UniqueFd stdin_;
    int port_ = 0;
};

// A temporary directory removed with its contents at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the scope (unset when value is null).
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Runs a command to its end and fails the test when it does not exit 0.
void run_or_fail(const std::filesystem::path& program, const std::vector<std::string>& args);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

std::filesystem::path test_dir();

}  // namespace dorvel::tools::testing
