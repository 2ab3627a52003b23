#pragma once
// `headless`: runs the app without a window in this terminal, with its
// options passed on, and ends with the app's own status. The app is a
// child that shares the terminal: Ctrl-C reaches it directly, SIGTERM and
// SIGHUP are passed on, and it is started again after it quits for an
// update.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"

namespace tolvane {

struct TargetApp;

struct Headless : Command {
    std::optional<long long> port;
    std::optional<std::string> allow;
    bool json = false;
    bool verbose = false;

    static constexpr const char* abstract =
        "Run Tolvane headless in this terminal: no window, its MCP server and devices for agents. Ctrl-C quits.";
    static const char* const discussion;
    static constexpr const char* portRange = "--port must be from 1024 to 65535.";

    void declare(CommandArguments& arguments) override;
    // A port outside 1024 to 65535 is refused.
    void validate() override;
    // Ends with ExitCode unless the app ended with 0.
    void run() override;

    // The app's arguments after its path: --headless, then the options given.
    std::vector<std::string> appArguments() const;
    // The environment with the parent key set to `pid`.
    static std::map<std::string, std::string> appEnvironment(std::map<std::string, std::string> environment,
                                                             std::int32_t pid);
    // The target's program when it is an executable file; none otherwise.
    static std::optional<std::filesystem::path> executable(const TargetApp& target);
};

}  // namespace tolvane
