// A local server that a test starts as a script: the script prints
// "PORT <n>" as its first line once it listens on the loopback interface,
// and ends when its standard input closes. Destroying the value (or stop())
// closes that input and reaps the process, so no server outlives its test.
// Test programs using it link dorvel_platform (every library does).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dorvel/platform/process.hpp"

namespace dorvel::testing {

class ScriptServer {
public:
    // `words`: the program (found on PATH) and its arguments.
    explicit ScriptServer(std::vector<std::string> words) {
        platform::Command command;
        command.program = words.front();
        command.args.assign(words.begin() + 1, words.end());
        command.in = platform::Stdio::pipe();
        command.out = platform::Stdio::pipe();
        auto child = platform::Child::spawn(command);
        if (!child) {
            ADD_FAILURE() << "cannot start test server " << words.front() << ": " << child.error().display();
            return;
        }
        child_ = std::move(*child);
        stdin_ = child_.take_stdin();
        platform::UniqueFd out = child_.take_stdout();
        std::string line;
        char c;
        while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
        if (!line.starts_with("PORT ")) ADD_FAILURE() << "test server said: " << line;
        else port_ = std::atoi(line.c_str() + 5);
    }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;
    ~ScriptServer() { stop(); }

    int port() const { return port_; }

    // Ends the server and waits for it, so its port refuses connections.
    void stop() {
        if (child_.pid() <= 0 || child_.status()) return;
        stdin_.reset();
        (void)child_.kill();
        (void)child_.wait();
    }

private:
    platform::Child child_;
    platform::UniqueFd stdin_;
    int port_ = 0;
};

}  // namespace dorvel::testing
