#pragma once
// `tolvane-cli save-flow`: an agent's tool calls, as the app's Agent pane
// keeps them, saved as a flow file that `run` plays again, or printed.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/AppSession.h"
#include "cli/CommandLine.h"
#include "cli/LaunchOptions.h"
#include "cli/OutputOptions.h"

namespace tolvane {

struct SaveFlow : Command {
    std::string file;
    std::optional<std::string> agent;
    std::optional<std::string> since;
    std::optional<std::string> name;
    bool force = false;
    OutputOptions output;
    LaunchOptions launchOptions;

    // How the command reaches the app; tests put an answerer of their own in
    // place. Empty: AppSession::connect.
    std::function<AppSession(const std::string& purpose, std::optional<bool> launch, bool headless)> connect;

    static CommandConfiguration configuration();
    void declare(CommandArguments& arguments) override;
    void validate() override;
    void run() override;

private:
    void body();
};

namespace save_flow_command {

// "30s", "10m", "2h" or a plain number of seconds → that many seconds, when
// positive; nothing otherwise.
std::optional<double> sinceSeconds(std::string_view text);

}  // namespace save_flow_command
}  // namespace tolvane
