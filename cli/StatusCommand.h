#pragma once
// tolvane-cli status: the app at a glance (where it is installed, its
// version, whether it runs and how, its MCP server). Never opens the app.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/CLIResponse.h"
#include "cli/CommandLine.h"
#include "cli/OutputOptions.h"

namespace tolvane {

struct Status : Command {
    OutputOptions output;

    void declare(CommandArguments& arguments) override;
    void run() override;
};

// The installed app's version texts; nothing for one it doesn't give.
struct InstalledVersion {
    std::optional<std::string> version;
    std::optional<std::string> build;
};

// The app object of `status`: "path", "bundleId", "version" and "build"
// ("?" when unknown), "running", "pid" when a copy runs, and the answering
// app's version, build and "headless" over the installed ones.
nlohmann::json statusAppObject(const std::string& path, const std::string& bundleID, const InstalledVersion& installed,
                               std::optional<std::int32_t> runningPid, const std::optional<CLIAppInfo>& answered);

// The text form of `status`: three or four lines, each ending in a line feed.
std::string statusText(const nlohmann::json& app, const nlohmann::json& mcp);

}  // namespace tolvane
