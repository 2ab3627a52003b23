#pragma once
// How an agent is given Tolvane's stdio bridge so that its first call works
// whatever the user runs: the bridge started with --headless, so that an app
// it starts serves MCP at once (a windowed copy the user already runs is
// used as it is), and with the variables the app it starts must share with
// the user's own runs. An agent hands the programs it starts only a few
// variables of its own (HOME, PATH, …): without these, the app the bridge
// starts would keep its settings and simulators elsewhere, or find no
// Android SDK.
//
//   AgentSetup::command(AgentClient::claude, bridge, AgentSetup::bridgeEnvironment(environment, programs))
//   → claude mcp add --scope user tolvane --env ANDROID_HOME=… -- /…/tolvane --headless
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/EnumTable.h"

namespace tolvane {

// The agents' command-line tools whose own command adds an MCP server.
enum class AgentClient { claude, codex };

template <>
struct EnumTraits<AgentClient> {
    static constexpr EnumTable<AgentClient, std::string_view, 2> table{{{
        {AgentClient::claude, "claude"},
        {AgentClient::codex, "codex"},
    }}};
};

namespace AgentSetup {

using Environment = std::vector<std::pair<std::string, std::string>>;

// What the bridge is started with: --headless.
std::vector<std::string> bridgeArguments();

// The variables of `environment` that a bridge an agent starts must pass on,
// in this order: XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME and
// XDG_CACHE_HOME where they name another folder than the app takes without
// them, XDG_RUNTIME_DIR whenever it is set, TOLVANE_SIM_HOME where it names
// another folder than the app takes without it; then the Android SDK as scripts/run picks it:
// the first of ANDROID_HOME, ANDROID_SDK_ROOT and ~/Android/Sdk that holds an
// emulator (the variable that named it, none for ~/Android/Sdk, which the
// app looks in itself), else the stand-in SDK in `programs`/android-sdk when
// there is one, as ANDROID_HOME; and ANDROID_AVD_HOME, as set, or for the
// stand-in SDK the folder its AVDs are made in, and ANDROID_USER_HOME
// where it is set; then ADB_SERVER_SOCKET,
// ANDROID_ADB_SERVER_ADDRESS and ANDROID_ADB_SERVER_PORT, each where it is
// set, so the app asks the adb server the user's runs ask; last
// USBMUXD_SOCKET_ADDRESS, TOLVANE_CLI_DIR, TOLVANE_RP_DIR,
// TOLVANE_DEVELOPER_DISK_IMAGES and TOLVANE_BUILDS_DIR, each where it is
// set. Reads the file system only to look for the emulators.
Environment bridgeEnvironment(const std::map<std::string, std::string>& environment,
                              const std::filesystem::path& programs);
// The variables bridgeEnvironment may pass, in its order.
const std::vector<std::string>& passedVariables();

// The argument vector that adds the bridge under the name "tolvane" with
// the agent's own tool:
//   claude mcp add --scope user tolvane [--env K=V]… -- <bridge> --headless
//   codex mcp add tolvane [--env K=V]… -- <bridge> --headless
std::vector<std::string> command(AgentClient client, const std::filesystem::path& bridge,
                                 const Environment& environment);

// The argument vector that removes what command() added:
//   claude mcp remove --scope user tolvane
//   codex mcp remove tolvane
std::vector<std::string> removeCommand(AgentClient client);

// The configuration other MCP clients take:
// {"mcpServers": {"tolvane": {"command": <bridge>, "args": ["--headless"],
// "env": {…}}}}, "env" only when there is something in it.
nlohmann::json clientConfiguration(const std::filesystem::path& bridge, const Environment& environment);

// The set-up every place gives, the window, the terminal and tolvane-cli
// alike: command() and clientConfiguration() with the bridgeEnvironment()
// of `environment` (the process's) for the bridge's own folder.
std::vector<std::string> setupCommand(AgentClient client, const std::filesystem::path& bridge,
                                      const std::map<std::string, std::string>& environment);
nlohmann::json setupConfiguration(const std::filesystem::path& bridge,
                                  const std::map<std::string, std::string>& environment);
// setupCommand() as the line a person pastes into a terminal (displayForm).
std::string setupLine(AgentClient client, const std::filesystem::path& bridge,
                      const std::map<std::string, std::string>& environment);

// The elements joined by blanks, as a shell reads them back: one that holds
// anything the shell would read otherwise (a blank, a quote, $, …) in double
// quotes with " $ ` \ escaped there, or, holding a "!", which an
// interactive shell expands even there, in single quotes.
std::string displayForm(const std::vector<std::string>& arguments);

}  // namespace AgentSetup

}  // namespace tolvane
