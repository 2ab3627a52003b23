#pragma once
// What tolvane-cli can learn about the app without ever opening it: one
// question to a copy that already runs, the files its MCP server leaves on
// disk, its stored settings, and a health probe of the loopback MCP port.
//
//   auto answer = askRunningApp(ping, 15);          // nothing: not running or silent
//   auto mcp = mcpStatusObject(target, answer ? answer->mcp : std::nullopt);
//
// Nothing here keeps state between calls, prompts or prints.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/CLIHost.h"
#include "cli/CLIRequest.h"
#include "cli/CLIResponse.h"
#include "mcp/MCPEndpointFile.h"
#include "mcp/MCPDefaultPort.h"

namespace tolvane {

struct CLIFailure;
struct TargetApp;

// The MCP endpoint file: TOLVANE_MCP_ENDPOINT_FILE when set and not empty,
// else "Tolvane/mcp.json" in the user's data folder (the file the app's MCP
// server writes).
std::filesystem::path endpointFileURL();
// Beside the endpoint file: its name without the extension + "-tools.json".
std::filesystem::path savedToolListURL();

// The tools the app's MCP server saved when it last ran, in the file's
// order. Throws unusableToolList() when the file is missing or unusable.
std::vector<CLIToolInfo> savedToolList();
// Why the saved tool list at `file` can't be used, while the app doesn't
// run (69, "not_running"): missing, "Tolvane isn't running and hasn't saved
// its tools yet …"; damaged, or something else in its place, that it is,
// naming the file, and what to do.
CLIFailure unusableToolList(const std::filesystem::path& file);
// The same list read from one file; nothing when it is missing, not JSON
// or not {"tools": [objects…]}. Entries without a text "name" are dropped.
std::optional<std::vector<CLIToolInfo>> readSavedToolList(const std::filesystem::path& file);

// A "ping" with a fresh identifier and nothing else.
CLIRequest pingRequest();
// An "mcp.set" asking for the switch in that state.
CLIRequest mcpSwitchRequest(bool enabled);

// Sends one request to the copy of the target app that runs now and gives
// its answer: claim limit 5 s, the answer limit given, no waiting note. The
// request's "app" is set to the running copy's bundle. Nothing when no
// copy runs (then nothing is written), or on any failure at all.
std::optional<CLIResponse> askRunningApp(CLIRequest request, double timeout);
// The exchange part of it, for a copy known to run from `appPath`.
std::optional<CLIResponse> askApp(const std::string& bundleID, const std::string& appPath, CLIRequest request,
                                  double timeout);

// How status and mcp status tell a switch that is off while no copy runs:
// the switch is the window's, and a run without a window serves whatever it
// says, as the one just before may have done.
inline constexpr std::string_view offUntilLaunched =
    "off in the window (tolvane-cli mcp on); a headless run always serves it";

// The MCP state that status and the mcp commands print: {"enabled",
// "running", "port", "url", "bridge"} and "error" when the app reported
// one. From the app's own status when it answered; else from the server
// the endpoint file shows the copy on this data folder serving (a copy of
// another install answers no request of this tool's); else from its stored
// settings, its endpoint file and a health probe (which counts only while a
// copy of the app runs); an app that runs only headless counts as on.
nlohmann::json mcpStatusObject(const TargetApp& target, const std::optional<CLIMCPStatus>& status);

// What mcpStatusObject reads of a silent app, and how the app is checked;
// the Part's function runs it with the target's own.
struct MCPStateSource {
    std::filesystem::path bundleLocation;  // the install prefix
    std::string bundleID;
    // Whether a copy of the app runs; asked only once the port answers the
    // health check.
    std::function<bool()> copyRuns;
    // The app runs only headless, where it serves MCP whatever the stored
    // switch says.
    bool alwaysServes = false;
    // The server of the copy that runs on this data folder, this install's
    // or another's, as the endpoint file shows it serving (servedEndpoint());
    // none when no copy serves there.
    std::function<std::optional<MCPEndpoint>()> copysServer = nullptr;
};
nlohmann::json mcpStatusObject(const MCPStateSource& app, const std::optional<CLIMCPStatus>& status);

// The server the endpoint file names when the copy `pid` wrote it, holds
// every socket that listens where its URL leads and answers its health
// URL with 200 within 1.5 s, as the stdio bridge checks before it sends
// the token there; none otherwise.
std::optional<MCPEndpoint> servedEndpoint(std::int32_t pid);

// Whether the object holds the Boolean true under the key ("enabled" and
// "running" count only as that).
bool holdsTrue(const nlohmann::json& object, const std::string& key);

// The stdio bridge agents run: <install prefix>/bin/tolvane.
std::filesystem::path bridgePath(const std::filesystem::path& bundleLocation);

// One GET of http://127.0.0.1:<port>/health with no token, within 1.5 s:
// true exactly when it is answered with status 200.
bool isListening(int port);

}  // namespace tolvane
