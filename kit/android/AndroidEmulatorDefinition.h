#pragma once
// Everything a new Android virtual device (AVD) is made of, and how its two
// files are written: "<id>.ini" in the AVD home, pointing at the AVD's
// folder, and "config.ini" in that folder.
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "android/AndroidDeviceProfile.h"
#include "android/AndroidHardware.h"
#include "android/AndroidSystemImage.h"
#include "foundation/Hashing.h"

namespace tolvane {

struct AndroidEmulator;

struct AndroidEmulatorDefinition {
    std::string name;     // display name
    std::string avdName;  // AVD id: the base name of the AVD's files
    AndroidDeviceProfile profile;
    AndroidSystemImage image;
    AndroidHardware hardware;

    // The text of "config.ini": thirty key=value lines, each ended by "\n".
    std::string configINI() const;
    // Writes "<avdName>.avd/config.ini" and "<avdName>.ini" into the AVD
    // home, each atomically. Throws the file system's error of the failed
    // step and leaves what it wrote before it.
    void write(const std::filesystem::path& avdHome) const;
    // The record the AVD will have once it exists.
    AndroidEmulator emulator() const;

    // A free AVD id for a display name (the field above is the chosen one): letters, digits, ".", "_" and "-"
    // only, never starting with "." or "-", "_2", "_3"… appended while the
    // id is taken (in any letter case). A long name keeps its first
    // characters and ends with a short hash of the whole, so that its
    // "<id>.avd" and "<id>.ini" stay well inside a file name's limit and two
    // long names that start alike still get ids apart.
    static std::string avdNameFor(std::string_view displayName, const std::set<std::string>& taken);
    // The AVD ids present in an AVD home ("X.ini" and "X.avd" both give X).
    static std::set<std::string> existingAVDNames(const std::filesystem::path& avdHome);
    // A display name tidied: control characters become blanks, runs of
    // blanks one blank, none at either end.
    static std::string cleanName(std::string_view name);

    bool operator==(const AndroidEmulatorDefinition&) const = default;
    std::size_t hashValue() const;
};

}  // namespace tolvane
