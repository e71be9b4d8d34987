#include "dorvel/cli/entry.hpp"

#include <csignal>

int main(int argc, char** argv) {
    // Writes to a closed pipe report EPIPE instead of ending the process;
    // children get the default disposition back when they start.
    std::signal(SIGPIPE, SIG_IGN);
    return dorvel::cli::cli_main(std::vector<std::string>(argv, argv + argc));
}
