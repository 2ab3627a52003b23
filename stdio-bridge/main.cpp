// tolvane: the MCP server that coding agents start. It serves MCP on its
// standard input and output and forwards to the Tolvane app's loopback MCP
// server, starting the app when a tool is called and it isn't running.
//
//   tolvane [--headless]
//   tolvane --help | --version     (answered at once; no MCP is served)
//
// Environment: TOLVANE_MCP_ENDPOINT_FILE (the app's endpoint file, else
// Tolvane/mcp.json under $XDG_DATA_HOME), TOLVANE_APP (the program to
// start), TOLVANE_HEADLESS (start it without a window).
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "StdioBridge.h"
#include "headless/HeadlessTerminal.h"
#include "platform/InstallLayout.h"
#include "platform/Shell.h"

int main(int argc, char** argv) {
    using namespace tolvane::bridge;
    const BridgeLog log;
    try {
        const std::vector<std::string> arguments(argv, argv + argc);
        const auto environment = tolvane::Shell::processEnvironment();
        // A person asking at a terminal, not an agent: answered without
        // waiting for MCP on standard input.
        const auto program = tolvane::InstallLayout::programPath().value_or(std::filesystem::path());
        if (const auto answer = commandLineAnswer(arguments, program, environment)) {
            tolvane::writeText(*answer, 1);
            std::_Exit(0);
        }
        StdioBridge::Options options;
        options.environment = BridgeEnvironment::from(arguments, environment);
        StdioBridge::create(std::move(options))->run();
    } catch (const std::exception& error) {
        log.line(error.what());
        std::_Exit(1);
    }
    // Tasks that may still wait on the app (a start under way for a call
    // the agent no longer awaits) end with the process, not before it.
    std::_Exit(0);
}
