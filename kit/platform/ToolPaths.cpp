/*
 * Works out the tool paths afresh at each call: a non-empty environment variable comes first,
 * then, for all but ps, an installed program, then a fixed path. Nothing is cached, so a changed
 * variable counts from the next call.
 */
#include "platform/ToolPaths.h"

#include <cstdlib>
#include <optional>

#include "platform/InstallLayout.h"

namespace tolvane::ToolPaths {

namespace {

// <prefix>/libexec/tolvane/<name> when it is there, the prefix being the
// parent of the folder our program runs from.
std::optional<std::string> installedBesideUs(const std::string& name) {
    const auto installed =
        InstallLayout::findProgram(name, {{InstallLayout::Binary::program, InstallLayout::Folder::libexec}});
    if (!installed) return std::nullopt;
    return installed->string();
}

std::optional<std::string> setting(const char* variable) {
    // A variable set to an empty string counts as unset, so it can't blank out a path.
    if (const char* chosen = std::getenv(variable); chosen && *chosen) return std::string(chosen);
    return std::nullopt;
}

std::string tool(const char* variable, const std::string& name, const char* macPath) {
    // The setting is returned as it stands; whether a program is there isn't checked.
    if (auto chosen = setting(variable)) return *chosen;
    return installedBesideUs(name).value_or(macPath);
}

}  // namespace

std::string xcrun() { return tool("TOLVANE_XCRUN", "xcrun", "/usr/bin/xcrun"); }
std::string launchctl() { return tool("TOLVANE_LAUNCHCTL", "launchctl", "/bin/launchctl"); }
std::string netstat() { return tool("TOLVANE_NETSTAT", "netstat", "/usr/sbin/netstat"); }
std::string log() { return tool("TOLVANE_LOG", "log", "/usr/bin/log"); }
std::string ps() { return setting("TOLVANE_PS").value_or("/bin/ps"); }

}  // namespace tolvane::ToolPaths
