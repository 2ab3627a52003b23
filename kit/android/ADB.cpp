/*
 * Locates the Android tools, decides which SDK folder emulators belong to, and reduces a failed
 * adb run to one readable line. The search lists possible SDK roots by preference and then picks
 * adb and the emulator separately, so the two may come from different SDKs. A marker file links
 * the search to markEmulatorOnlyPlatformTools: an adb in a marked folder is used only when no
 * other is found. Results are not cached, so each search sees the current environment and disk.
 */
#include "android/ADB.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "foundation/Localization.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "platform/Shell.h"

namespace tolvane {

namespace {

// Only the presence of this file in an adb's folder is tested; its contents are not read back
// here.
constexpr const char* emulatorOnlyMarker = ".tolvane-emulator-only";

}  // namespace

// The environment, home folder and file tests are passed in, so the search itself never touches
// the disk and can run against made-up layouts.
AndroidSDK AndroidSDK::locate(const std::map<std::string, std::string>& environment, const std::filesystem::path& home,
                              const std::function<bool(const std::string&)>& isExecutable,
                              const std::function<bool(const std::string&)>& fileExists) {
    // An empty variable counts as unset; otherwise it would become an empty root and lead to
    // "/platform-tools/adb".
    auto variable = [&](const char* name) -> std::optional<std::string> {
        if (auto it = environment.find(name); it != environment.end() && !it->second.empty()) return it->second;
        return std::nullopt;
    };
    // The order is the preference for both tools: the variables, then the default folder under
    // home, then the system-wide folder.
    std::vector<std::string> roots;
    for (const char* name : {"ANDROID_HOME", "ANDROID_SDK_ROOT"})
        if (auto value = variable(name)) roots.push_back(*value);
    roots.push_back((home / defaultFolder).string());
    roots.push_back("/usr/lib/android-sdk");

    std::vector<std::string> candidates;
    for (const auto& root : roots) candidates.push_back(root + "/platform-tools/adb");
    candidates.push_back("/usr/bin/adb");
    // Filtering before the choice means the fallback to the first candidate below is also
    // executable.
    std::erase_if(candidates, [&](const std::string& path) { return !isExecutable(path); });

    AndroidSDK sdk;
    for (const auto& candidate : candidates) {
        auto folder = std::filesystem::path(candidate).parent_path();
        if (!fileExists((folder / emulatorOnlyMarker).string())) {
            sdk.adb = candidate;
            break;
        }
    }
    // Reached with candidates only when every one sits in a marked folder; a marked adb is better
    // than none.
    if (!sdk.adb && !candidates.empty()) sdk.adb = candidates.front();

    std::optional<std::string> emulatorRoot;
    for (const auto& root : roots)
        if (isExecutable(root + "/emulator/emulator")) {
            sdk.emulator = root + "/emulator/emulator";
            emulatorRoot = root;
            break;
        }

    // ANDROID_AVD_HOME names the folder itself, while ANDROID_USER_HOME names its parent:
    // "/data/user" gives "/data/user/avd".
    if (auto avd = variable("ANDROID_AVD_HOME"))
        sdk.avdHome = *avd;
    else if (auto user = variable("ANDROID_USER_HOME"))
        sdk.avdHome = std::filesystem::path(*user) / "avd";
    else
        sdk.avdHome = home / ".android" / "avd";

    // The emulator's own SDK comes first so that additions land beside it, then the SDK that holds
    // adb. "/usr/bin/adb" belongs to no root, so with that adb and no emulator the variables
    // decide, and finally the default folder.
    if (emulatorRoot)
        sdk.installRoot = *emulatorRoot;
    else if (auto adbRoot = root(sdk.adb))
        sdk.installRoot = *adbRoot;
    else if (auto value = variable("ANDROID_HOME"))
        sdk.installRoot = *value;
    else if (auto value = variable("ANDROID_SDK_ROOT"))
        sdk.installRoot = *value;
    else
        sdk.installRoot = home / defaultFolder;
    return sdk;
}

// Works on the text alone: "/opt/sdk/platform-tools/adb" gives "/opt/sdk", and a path with any
// other ending gives none.
std::optional<std::filesystem::path> AndroidSDK::root(const std::optional<std::string>& adb) {
    constexpr std::string_view suffix = "/platform-tools/adb";
    if (!adb || !adb->ends_with(suffix)) return std::nullopt;
    return std::filesystem::path(adb->substr(0, adb->size() - suffix.size()));
}

namespace {
bool isFolder(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code form makes a missing or unreadable path answer false instead of throwing.
    return std::filesystem::is_directory(path, error);
}
}  // namespace

bool AndroidSDK::hasPlatformTools(const std::filesystem::path& root) { return isFolder(root / "platform-tools"); }
bool AndroidSDK::hasPlatforms(const std::filesystem::path& root) { return isFolder(root / "platforms"); }

bool AndroidSDK::platformToolsAreForEmulator(const std::filesystem::path& root) {
    std::error_code error;
    return std::filesystem::exists(root / "platform-tools" / emulatorOnlyMarker, error);
}

// After a search that found an emulator, installRoot is that emulator's SDK, so this asks about
// the folder it runs from.
bool AndroidSDK::emulatorLacksPlatformTools() const { return emulator && !hasPlatformTools(installRoot); }
bool AndroidSDK::emulatorSDKIsIncomplete() const {
    return emulator && (!hasPlatformTools(installRoot) || !hasPlatforms(installRoot));
}

void AndroidSDK::markEmulatorOnlyPlatformTools() const {
    const auto folder = installRoot / "platform-tools";
    // Nothing is marked when there is no adb to prefer or when the chosen one is in this very
    // folder. The added slash keeps a sibling such as "platform-tools-old" from passing as the
    // folder.
    if (!adb || adb->starts_with(folder.string() + "/")) return;
    // The stream doesn't create folders: if platform-tools is missing, opening fails and the write
    // below does nothing.
    std::ofstream marker(folder / emulatorOnlyMarker, std::ios::binary | std::ios::trunc);
    marker << "adb: " << *adb << "\n";
}

AndroidSDK AndroidSDK::locate() {
    return locate(
        Shell::processEnvironment(), paths::home(),
        [](const std::string& path) {
            std::error_code error;
            // Folders can have execute permission too, so the path must also be a regular file.
            return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
        },
        [](const std::string& path) {
            std::error_code error;
            return std::filesystem::exists(path, error);
        });
}

std::string AndroidSDK::missingMessage() {
    return Localization::lookup(
        "Android emulators need the Android SDK. Create one with the + button › New Emulator…: Tolvane downloads "
        "what it needs.");
}

std::string ADB::failureText(const Shell::Output& output, const std::string& command) {
    // Error output goes first, so its first line is preferred when no line mentions an error. The
    // newline keeps the two streams' lines apart.
    std::string all = output.stderrText() + "\n" + output.stdoutText();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= all.size()) {
        // Either character ends a line; the empty piece inside a "\r\n" pair is dropped below.
        auto end = all.find_first_of("\r\n", start);
        if (end == std::string::npos) end = all.size();
        auto line = std::string(text::trimmedSpacesAndTabs(std::string_view(all).substr(start, end - start)));
        // Daemon notices and the install progress line also appear in runs that fail for another
        // reason, so they must not be taken for the cause.
        if (!line.empty() && !line.starts_with("* daemon") && !line.starts_with("Performing Streamed Install"))
            lines.push_back(std::move(line));
        start = end + 1;
    }
    if (lines.empty()) return "adb " + command + " failed (" + std::to_string(output.status) + ")";
    std::string chosen = lines.front();
    for (const auto& line : lines) {
        auto lowered = text::lowercased(line);
        // The first line that mentions an error or failure in any case wins over earlier ones:
        // "Serving files" followed by "adb: error: no space" gives "error: no space" once the
        // prefix is removed.
        if (lowered.find("error") != std::string::npos || lowered.find("failure") != std::string::npos) {
            chosen = line;
            break;
        }
    }
    if (chosen.starts_with("adb: ")) chosen.erase(0, 5);
    return chosen;
}

}  // namespace tolvane
