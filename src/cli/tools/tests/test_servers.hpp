// Local servers and helpers for the managed-tools tests: each server is a
// Python process that exits when its standard input closes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "dorvel/platform/process.hpp"
#include "dorvel/testing/scoped_env.hpp"
#include "dorvel/testing/temp_dir.hpp"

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

// The shared fixtures, under the names these tests use.
using dorvel::testing::read_file;
using dorvel::testing::ScopedEnv;
using dorvel::testing::TempDir;
using dorvel::testing::write_file;
using dorvel::testing::write_script;

// Runs a command to its end and fails the test when it does not exit 0.
void run_or_fail(const std::filesystem::path& program, const std::vector<std::string>& args);

std::filesystem::path test_dir();

}  // namespace dorvel::tools::testing
