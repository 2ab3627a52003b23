#pragma once
// What the app tells an agent about itself: its version and mode, its MCP
// server, the devices it mirrors, what waits for the user, its log and its
// live stream. A host builds a fresh one on every read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct AgentAppInfo {
    std::string version;  // the app's marketing version; "?" when unknown
    std::string build;    // the app's build number; "?" when unknown
    bool headless = false;
    std::int32_t pid = 0;
    std::optional<std::string> mcpURL;  // while the MCP server runs
    std::vector<std::string> mirrored;  // names of the devices mirrored now, sorted
    int waitingApprovals = 0;
    int waitingRequests = 0;  // hand-off requests
    std::optional<std::string> logFile;
    std::optional<std::string> liveStreamURL;  // while the live-stream server runs and hasn't failed
    // Whether the desktop shows the app's notifications; nullopt until the
    // notification service has answered.
    std::optional<bool> notificationsShow{};

    bool operator==(const AgentAppInfo&) const = default;
};

}  // namespace tolvane
