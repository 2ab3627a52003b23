// tolvane-cli: drives the running Tolvane app from the command line.
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "cli/TolvaneCLI.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = tolvane::TolvaneCLI::main(arguments);
    std::cout.flush();
    std::cerr.flush();
    std::exit(status);
}
