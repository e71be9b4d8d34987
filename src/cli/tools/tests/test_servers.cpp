#include "test_servers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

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

void run_or_fail(const std::filesystem::path& program, const std::vector<std::string>& args) {
    platform::Command command;
    command.program = program;
    command.args = args;
    auto out = platform::run_captured(command);
    ASSERT_TRUE(out.ok()) << out.error().display();
    ASSERT_TRUE(out->status.success()) << program << ": " << out->err << out->out;
}

}  // namespace dorvel::tools::testing
