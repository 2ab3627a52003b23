#include "headless/AgentSetup.h"

#include <unistd.h>

#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane::AgentSetup {

namespace {

namespace fs = std::filesystem;

std::string valueOf(const std::map<std::string, std::string>& environment, const char* key) {
    const auto found = environment.find(key);
    return found == environment.end() ? std::string() : found->second;
}

bool holdsEmulator(const fs::path& sdk) {
    return !sdk.empty() && ::access((sdk / "emulator" / "emulator").c_str(), X_OK) == 0;
}

// Two spellings of one folder ("/home/me/", "/home/me/.") count as one.
bool sameFolder(const fs::path& a, const fs::path& b) {
    auto plain = [](const fs::path& path) {
        auto text = path.lexically_normal().string();
        while (text.size() > 1 && text.ends_with('/')) text.pop_back();
        return text;
    };
    return plain(a) == plain(b);
}

}  // namespace

std::vector<std::string> bridgeArguments() { return {"--headless"}; }

Environment bridgeEnvironment(const std::map<std::string, std::string>& environment, const fs::path& programs) {
    Environment passed;
    const fs::path home = valueOf(environment, "HOME");
    const auto folder = [&](const char* key, const fs::path& fallback) {
        const auto value = valueOf(environment, key);
        if (value.empty()) return fallback;
        if (home.empty() || !sameFolder(value, fallback)) passed.emplace_back(key, value);
        return fs::path(value);
    };
    folder("XDG_CONFIG_HOME", home / ".config");
    const auto data = folder("XDG_DATA_HOME", home / ".local" / "share");
    folder("XDG_STATE_HOME", home / ".local" / "state");
    folder("XDG_CACHE_HOME", home / ".cache");
    // The session's runtime folder has no default to fall back on: an app
    // started without it looks for the CLI's and the emulators' files in the
    // temporary folder instead of where the user's own runs keep them.
    if (const auto runtime = valueOf(environment, "XDG_RUNTIME_DIR"); !runtime.empty())
        passed.emplace_back("XDG_RUNTIME_DIR", runtime);
    if (const auto sims = valueOf(environment, "TOLVANE_SIM_HOME");
        !sims.empty() && !sameFolder(sims, data / "tolvane-standins" / "Simulators"))
        passed.emplace_back("TOLVANE_SIM_HOME", sims);

    bool found = false;
    for (const char* key : {"ANDROID_HOME", "ANDROID_SDK_ROOT"}) {
        const auto sdk = valueOf(environment, key);
        if (holdsEmulator(sdk)) {
            passed.emplace_back(key, sdk);
            found = true;
            break;
        }
    }
    const auto avds = valueOf(environment, "ANDROID_AVD_HOME");
    if (!found && !holdsEmulator(home / "Android" / "Sdk") && holdsEmulator(programs / "android-sdk")) {
        passed.emplace_back("ANDROID_HOME", (programs / "android-sdk").string());
        passed.emplace_back("ANDROID_AVD_HOME",
                            avds.empty() ? (data / "tolvane-standins" / "Android" / "avd").string() : avds);
    } else if (!avds.empty()) {
        passed.emplace_back("ANDROID_AVD_HOME", avds);
    }
    // Where the AVDs are when ANDROID_AVD_HOME names none, and adb's keys.
    if (const auto user = valueOf(environment, "ANDROID_USER_HOME"); !user.empty())
        passed.emplace_back("ANDROID_USER_HOME", user);
    // The adb server the user's shell names: without them the bridge's app
    // asks the one on 5037, which lists other devices than the user's runs.
    for (const char* key : {"ADB_SERVER_SOCKET", "ANDROID_ADB_SERVER_ADDRESS", "ANDROID_ADB_SERVER_PORT"})
        if (const auto value = valueOf(environment, key); !value.empty()) passed.emplace_back(key, value);
    // The usbmuxd it asks for iPhones, the folders the command-line tool
    // leaves its requests in, of the remote pairings, the developer disk
    // images and the builds: an app started without them would list no
    // iPhone the user's usbmuxd relays, and the user's tolvane-cli would
    // wait for it in vain.
    for (const char* key : {"USBMUXD_SOCKET_ADDRESS", "TOLVANE_CLI_DIR", "TOLVANE_RP_DIR",
                            "TOLVANE_DEVELOPER_DISK_IMAGES", "TOLVANE_BUILDS_DIR"})
        if (const auto value = valueOf(environment, key); !value.empty()) passed.emplace_back(key, value);
    return passed;
}

const std::vector<std::string>& passedVariables() {
    static const std::vector<std::string> names{
        "XDG_CONFIG_HOME",        "XDG_DATA_HOME",     "XDG_STATE_HOME",   "XDG_CACHE_HOME",
        "XDG_RUNTIME_DIR",        "TOLVANE_SIM_HOME",  "ANDROID_HOME",     "ANDROID_SDK_ROOT",
        "ANDROID_AVD_HOME",       "ANDROID_USER_HOME", "ADB_SERVER_SOCKET", "ANDROID_ADB_SERVER_ADDRESS",
        "ANDROID_ADB_SERVER_PORT", "USBMUXD_SOCKET_ADDRESS", "TOLVANE_CLI_DIR", "TOLVANE_RP_DIR",
        "TOLVANE_DEVELOPER_DISK_IMAGES", "TOLVANE_BUILDS_DIR"};
    return names;
}

std::vector<std::string> command(AgentClient client, const fs::path& bridge, const Environment& environment) {
    std::vector<std::string> line = client == AgentClient::claude
                                        ? std::vector<std::string>{"claude", "mcp", "add", "--scope", "user", "tolvane"}
                                        : std::vector<std::string>{"codex", "mcp", "add", "tolvane"};
    for (const auto& [key, value] : environment) {
        line.emplace_back("--env");
        line.push_back(key + "=" + value);
    }
    line.emplace_back("--");
    line.push_back(bridge.string());
    for (auto& argument : bridgeArguments()) line.push_back(std::move(argument));
    return line;
}

std::vector<std::string> removeCommand(AgentClient client) {
    return client == AgentClient::claude ? std::vector<std::string>{"claude", "mcp", "remove", "--scope", "user", "tolvane"}
                                         : std::vector<std::string>{"codex", "mcp", "remove", "tolvane"};
}

nlohmann::json clientConfiguration(const fs::path& bridge, const Environment& environment) {
    nlohmann::json server = {{"command", bridge.string()}, {"args", bridgeArguments()}};
    if (!environment.empty()) {
        auto& passed = server["env"] = nlohmann::json::object();
        for (const auto& [key, value] : environment) passed[key] = value;
    }
    return {{"mcpServers", {{"tolvane", server}}}};
}

std::vector<std::string> setupCommand(AgentClient client, const fs::path& bridge,
                                      const std::map<std::string, std::string>& environment) {
    return command(client, bridge, bridgeEnvironment(environment, bridge.parent_path()));
}

nlohmann::json setupConfiguration(const fs::path& bridge, const std::map<std::string, std::string>& environment) {
    return clientConfiguration(bridge, bridgeEnvironment(environment, bridge.parent_path()));
}

std::string setupLine(AgentClient client, const fs::path& bridge, const std::map<std::string, std::string>& environment) {
    return displayForm(setupCommand(client, bridge, environment));
}

namespace {

// Read back by a shell as it stands: letters, digits, what paths and
// "--env K=V" hold, and any character beyond ASCII.
bool readsAsItStands(std::string_view argument) {
    if (argument.empty()) return false;
    constexpr std::string_view marks = "_@%+=:,./-";
    for (const char c : argument) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           static_cast<unsigned char>(c) >= 0x80 || marks.find(c) != std::string_view::npos;
        if (!plain) return false;
    }
    return true;
}

std::string quotedForShell(std::string_view argument) {
    if (argument.find('!') != std::string_view::npos) {
        std::string quoted = "'";
        for (const char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '$' || c == '`' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string displayForm(const std::vector<std::string>& arguments) {
    std::string text;
    for (const auto& argument : arguments) {
        if (!text.empty()) text += ' ';
        text += readsAsItStands(argument) ? argument : quotedForShell(argument);
    }
    return text;
}

}  // namespace tolvane::AgentSetup
