#include "dorvel/cli/entry.hpp"
#include "dorvel/platform/termination.hpp"

#include <csignal>

int main(int argc, char** argv) {
    // Writes to a closed pipe report EPIPE instead of ending the process;
    // children get the default disposition back when they start.
    std::signal(SIGPIPE, SIG_IGN);
    // Ctrl-C and SIGTERM stop the engine and the helpers, remove the work
    // folders and end the program with 130 or 143. First, before any thread.
    dorvel::platform::handle_termination_signals();
    const int code = dorvel::cli::cli_main(std::vector<std::string>(argv, argv + argc));
    return dorvel::platform::exit_code_unless_ending(code);
}
