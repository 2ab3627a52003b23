#pragma once
// The app's settings as agents read them. The first nine are the General and
// Privacy settings an agent may change when the user asks; the last five are
// the user's own MCP and Automation settings, only shown. The member
// defaults are what a host without settings of its own answers.
#include <optional>
#include <string>
#include <vector>

#include "mcp/MCPDefaultPort.h"

namespace tolvane {

struct AgentAppSettings {
    // The settings an agent asks to change; an absent field leaves its
    // setting as it is.
    struct Change {
        std::optional<bool> autoMirror;
        std::optional<std::string> connection;
        std::optional<bool> cleanStatusBar;
        std::optional<bool> showDeviceFrame;
        std::optional<std::string> recordingFormat;
        std::optional<bool> alertWhenDeviceNeedsYou;
        std::optional<bool> shareAnalytics;
        std::optional<bool> shareCrashReports;
        std::optional<bool> installUpdates;

        bool isEmpty() const { return *this == Change{}; }
        bool operator==(const Change&) const = default;
    };

    bool autoMirror = false;
    std::string connection = "automatic";  // "automatic", "usb" or "wifi"
    bool cleanStatusBar = false;
    bool showDeviceFrame = true;
    std::string recordingFormat = "mp4";  // "mp4" or "mov"
    bool alertWhenDeviceNeedsYou = true;
    bool shareAnalytics = true;
    bool shareCrashReports = true;
    bool installUpdates = true;
    // Whether this build has an updater that downloads and installs updates;
    // without one install_updates is only kept.
    bool hasUpdater = false;
    bool mcpServerOn = true;
    int mcpPort = defaultMCPPort;
    bool askBeforeRiskyActions = true;
    std::vector<std::string> alwaysAllowedTools;  // gate keys, sorted
    std::string actForUser = "always_ask";        // "always_ask", "until_quit" or "always_allow"

    // Every present field of the change applied; a connection or recording
    // format outside its values leaves that setting as it was.
    void apply(const Change& change);

    bool operator==(const AgentAppSettings&) const = default;
};

}  // namespace tolvane
