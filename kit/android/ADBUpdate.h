#pragma once
// Whether the adb in use is older than the system wants (37.0.1), and the
// one command line that updates it where it is installed and restarts its
// server. The answer is kept per adb file for the life of the process.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "android/ADB.h"

namespace tolvane {

struct ADBUpdate {
    std::string version;  // the version found, "29.0.6"
    std::string command;  // updates adb and restarts its server

    static const std::vector<std::int64_t>& minimum();

    // The numbers of the "Version" line of `adb version`.
    static std::optional<std::vector<std::int64_t>> versionNumbers(std::string_view versionOutput);
    static bool isBelowMinimum(const std::vector<std::int64_t>& version);
    static std::optional<ADBUpdate> needed(const std::string& adb, const std::string& resolved,
                                           const std::vector<std::int64_t>& version, const std::string& home);
    // Runs `adb version` once per adb file (path, size and modification
    // time); never fails: an adb that can't tell gives none, asked again.
    static std::optional<ADBUpdate> check(const AndroidSDK& sdk, const std::string& home);
    // Google's platform tools for Linux unzipped into the adb's SDK folder
    // (else ~/Android/Sdk), the emulator-only marker removed, the server
    // restarted.
    static std::string commandLine(const std::string& adb, const std::string& resolved, const std::string& home);
    // A path for the command line: "~/" for the home folder, single quotes
    // around anything but letters, digits and /._-+@%:,.
    static std::string shellPath(const std::string& path, const std::string& home);

    bool operator==(const ADBUpdate&) const = default;
};

}  // namespace tolvane
