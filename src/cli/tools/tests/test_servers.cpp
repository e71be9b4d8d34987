#include "test_servers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace dorvel::tools::testing {

std::filesystem::path test_dir() { return DORVEL_TOOLS_TEST_DIR; }

TestServer::TestServer(const std::string& mode, const std::vector<std::string>& extra) {
    platform::Command command;
    command.program = "python3";
    command.args = {(test_dir() / "test_servers.py").string(), mode};
    command.args.insert(command.args.end(), extra.begin(), extra.end());
    command.in = platform::Stdio::pipe();
    command.out = platform::Stdio::pipe();
    auto child = platform::Child::spawn(command);
    if (!child) {
        ADD_FAILURE() << "cannot start test server: " << child.error().display();
        return;
    }
    child_ = std::move(*child);
    stdin_ = child_.take_stdin();
    platform::UniqueFd out = child_.take_stdout();
    std::string line;
    char c;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
    if (line.rfind("PORT ", 0) != 0) {
        ADD_FAILURE() << "test server said: " << line;
        return;
    }
    port_ = std::atoi(line.c_str() + 5);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dorvel-tools-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    path_ = made ? std::filesystem::path(made) : std::filesystem::path();
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value, 1);
    else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

void run_or_fail(const std::filesystem::path& program, const std::vector<std::string>& args) {
    platform::Command command;
    command.program = program;
    command.args = args;
    auto out = platform::run_captured(command);
    ASSERT_TRUE(out.ok()) << out.error().display();
    ASSERT_TRUE(out->status.success()) << program << ": " << out->err << out->out;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace dorvel::tools::testing
