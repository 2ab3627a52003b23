#include "android/ADB.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "foundation/Localization.h"
#include "foundation/Paths.h"
#include "foundation/Shell.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

constexpr const char* emulatorOnlyMarker = ".tolvane-emulator-only";

std::string trimmedBlanks(std::string_view line) {
    auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(line.substr(first, line.find_last_not_of(" \t") - first + 1));
}

}  // namespace

AndroidSDK AndroidSDK::locate(const std::map<std::string, std::string>& environment, const std::filesystem::path& home,
                              const std::function<bool(const std::string&)>& isExecutable,
                              const std::function<bool(const std::string&)>& fileExists) {
    std::vector<std::string> roots;
    for (const char* name : {"ANDROID_HOME", "ANDROID_SDK_ROOT"})
        if (auto it = environment.find(name); it != environment.end() && !it->second.empty())
            roots.push_back(it->second);
    roots.push_back((home / "Android" / "Sdk").string());
    roots.push_back("/usr/lib/android-sdk");

    std::vector<std::string> candidates;
    for (const auto& root : roots) candidates.push_back(root + "/platform-tools/adb");
    candidates.push_back("/usr/bin/adb");
    std::erase_if(candidates, [&](const std::string& path) { return !isExecutable(path); });

    AndroidSDK sdk;
    for (const auto& candidate : candidates) {
        auto folder = std::filesystem::path(candidate).parent_path();
        if (!fileExists((folder / emulatorOnlyMarker).string())) {
            sdk.adb = candidate;
            return sdk;
        }
    }
    if (!candidates.empty()) sdk.adb = candidates.front();
    return sdk;
}

AndroidSDK AndroidSDK::locate() {
    return locate(
        Shell::processEnvironment(), paths::home(),
        [](const std::string& path) {
            std::error_code error;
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
    std::string all = output.stderrText() + "\n" + output.stdoutText();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= all.size()) {
        auto end = all.find_first_of("\r\n", start);
        if (end == std::string::npos) end = all.size();
        auto line = trimmedBlanks(std::string_view(all).substr(start, end - start));
        if (!line.empty() && !line.starts_with("* daemon") && !line.starts_with("Performing Streamed Install"))
            lines.push_back(std::move(line));
        start = end + 1;
    }
    if (lines.empty()) return "adb " + command + " failed (" + std::to_string(output.status) + ")";
    std::string chosen = lines.front();
    for (const auto& line : lines) {
        auto lowered = text::lowercased(line);
        if (lowered.find("error") != std::string::npos || lowered.find("failure") != std::string::npos) {
            chosen = line;
            break;
        }
    }
    if (chosen.starts_with("adb: ")) chosen.erase(0, 5);
    return chosen;
}

}  // namespace tolvane
