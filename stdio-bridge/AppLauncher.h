#pragma once
// Starting the app when a tool is called and nothing answers, and waiting
// until its MCP server does.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BridgeSupport.h"
#include "mcp/MCPEndpointFile.h"

namespace tolvane::bridge {

struct LaunchTiming {
    std::chrono::milliseconds pause{500};  // between polls of the endpoint file
    int polls = 60;
    // During the wait a switched-off server is believed only from a file
    // written this recently: an old file may be left from an earlier run.
    std::chrono::seconds freshOff{60};
};

class AppLauncher {
  public:
    using Timing = LaunchTiming;
    using EndpointReader = std::function<std::optional<MCPEndpoint>()>;

    AppLauncher(BridgeEnvironment environment, BridgeLog log, Timing timing);

    // The program to start: TOLVANE_APP when set and not empty (as given,
    // unchecked); nothing when TOLVANE_MCP_ENDPOINT_FILE chose the endpoint
    // file, since a bridge pointed elsewhere never starts an app of its own
    // accord; else the app installed beside this program, when it is there.
    std::optional<std::filesystem::path> appProgram() const;

    // What the app is started with: --headless when asked, and the port for
    // this run (-mcpPort 0: the system picks) unless the user saved one.
    std::vector<std::string> launchArguments() const;

    // Starts the app with launchArguments() and polls the endpoint file
    // until its server answers: that endpoint, or nothing when there is no
    // app or it didn't answer in time. Throws offMessage when the app came
    // up with its server switched off; when it can't be started, or ends
    // before its server answers, throws that at once, in the app's own last
    // lines (quitAsItStartedText). One that ended because another copy
    // runs leaves the wait to that copy's server: those words come only
    // when it doesn't answer in time.
    std::optional<MCPEndpoint> startAppAndWait(const EndpointReader& readEndpoint) const;

  private:
    BridgeEnvironment environment_;
    BridgeLog log_;
    Timing timing_;
};

}  // namespace tolvane::bridge
