#pragma once
// `headless`: runs the app without a window in this terminal, with its
// options passed on, and ends with the app's own status. The app is a
// child that shares the terminal: Ctrl-C reaches it directly, SIGTERM and
// SIGHUP are passed on, and it is started again after it quits for an
// update.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct Headless {
    std::optional<std::int64_t> port;
    std::optional<std::string> allow;
    bool json = false;
    bool verbose = false;

    static constexpr std::string_view portRange = "--port must be from 1024 to 65535.";

    // The validation message, when the options are refused.
    std::optional<std::string> invalidOptions() const;
    // The app's arguments after its path: --headless, then the options given.
    std::vector<std::string> appArguments() const;
    // The environment with the parent key set to `pid`.
    static std::map<std::string, std::string> appEnvironment(std::map<std::string, std::string> environment,
                                                             std::int32_t pid);
};

}  // namespace tolvane
