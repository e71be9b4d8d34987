#include "dorvel/cli/entry.hpp"
#include "dorvel/platform/process.hpp"

#include <csignal>

int main(int argc, char** argv) {
    // Writes to a closed pipe report EPIPE instead of ending the process;
    // children get the default disposition back when they start.
    std::signal(SIGPIPE, SIG_IGN);
    // Ctrl-C reaches the engine and helper processes as well as this one.
    dorvel::platform::forward_termination_signals();
    return dorvel::cli::cli_main(std::vector<std::string>(argv, argv + argc));
}
