#pragma once
// Where a running emulator adb lists comes from: the AVD folder it runs (as
// its discovery file, its console or its process's AVD home tell) and whose
// process it is. What tells the user's own AVD from another of the same name
// that runs from another AVD home or another user's folder: adb's server
// lists every local emulator, whoever started it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "android/EmulatorEndpoint.h"

namespace tolvane {

struct AndroidSDK;

struct EmulatorOrigin {
    std::optional<std::int32_t> pid;              // its process, when found
    std::optional<std::uint32_t> uid;             // the user that process (else its console's listener) runs as
    std::optional<std::string> processAVD;        // the AVD id its command line names
    std::optional<std::filesystem::path> processHome;  // the AVD home its environment gives
    std::optional<std::filesystem::path> folder;  // the AVD folder it runs

    bool operator==(const EmulatorOrigin&) const = default;

    // What the emulator's process tells, from /proc alone: the process that
    // holds the serial's console (by its discovery file, else its
    // listener), its user, the AVD its command line names and the AVD home
    // its environment gives (none without a HOME there). Without a process
    // of this user's, the user whose socket the console is.
    static EmulatorOrigin ofProcess(const std::string& serial, const EmulatorEndpoint::Folders& folders);
    // That, and the folder of the AVD `avd` it runs: the one its live
    // discovery file names, else the one its console's "avd path" answers
    // (a question through adb), else that AVD in its process's AVD home.
    static EmulatorOrigin read(const std::string& serial, const std::string& avd,
                               const EmulatorEndpoint::Folders& folders, const AndroidSDK& sdk);

    // It is known to run from the folder: the folder found is that one, or
    // the folder's lock names its process.
    bool runsFrom(const std::filesystem::path& avdFolder) const;
    // Its process runs as another user than this one.
    bool isAnotherUsers() const;
    // Who that user is: the account's name, else its number.
    std::string userName() const;
};

}  // namespace tolvane
