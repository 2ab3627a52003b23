#pragma once
// One Android virtual device (AVD), with whether and how it runs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Clock.h"
#include "foundation/EnumTable.h"
#include "foundation/Hashing.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

struct AndroidEmulator {
    // Running in any state but shutdown.
    enum class State { shutdown = 0, booting = 1, booted = 2 };

    std::string avdName;  // the identity, and the UDID of its device record
    std::string name;     // display name
    std::optional<std::string> deviceName;  // hardware profile ("pixel_9")
    std::optional<std::int64_t> apiLevel;
    std::int64_t apiMinorLevel = 0;  // the 1 of Android 36.1
    std::optional<std::string> osVersion;
    std::optional<std::int64_t> screenWidth;   // pixels
    std::optional<std::int64_t> screenHeight;  // pixels
    std::optional<std::int64_t> density;       // dots per inch
    bool isWearOS = false;
    bool hasRoundScreen = false;
    bool isAndroidTV = false;
    std::optional<std::string> serial;  // adb serial while adb lists it
    State state = State::shutdown;
    std::optional<Clock::WallTime> lastUsedAt;
    std::optional<std::string> gpuMode;     // configured, or what the running emulator chose
    std::optional<std::string> slowMirror;  // why its mirror will be slow
    std::optional<std::string> notInADB;    // why adb doesn't list the running emulator
    std::optional<std::string> restartADB;  // then: the terminal's command that restarts its server
    // Why an emulator adb lists can't be used here: nothing tells which AVD
    // it runs (its console doesn't say, and neither does its process), or it
    // runs for another user. It is listed by its serial, without one to
    // reach it by.
    std::optional<std::string> unidentified;
    std::optional<std::filesystem::path> folder;  // the folder holding config.ini

    using Values = std::map<std::string, std::string>;

    AndroidEmulator() = default;
    // From its parts: without a name, the AVD name with "_" read as blanks;
    // without an Android version, the one of the API level.
    AndroidEmulator(std::string avdName, std::optional<std::string> name, std::optional<std::string> deviceName,
                    std::optional<std::int64_t> apiLevel, std::optional<std::string> osVersion,
                    std::optional<std::int64_t> screenWidth, std::optional<std::int64_t> screenHeight,
                    std::optional<std::int64_t> density, std::optional<std::string> serial, State state,
                    std::optional<Clock::WallTime> lastUsedAt);
    // An installed AVD from the values of "<avdName>.ini" in the AVD home and
    // of its folder's config.ini: API levels, name, screen, GPU mode and
    // form factor. Shut down, with no serial, use time or folder.
    AndroidEmulator(std::string avdName, const Values& ini, const Values& config);

    const std::string& id() const { return avdName; }
    bool isRunning() const { return state != State::shutdown; }
    // Never for a TV image; a profile named "…tablet…"; or a shorter side of
    // at least 600 density-independent pixels.
    bool isTablet() const;

    // The status word of a state, for the app ("Shut Down", "Starting",
    // "Running"), and the same always in English.
    static std::string title(State state);
    static std::string englishTitle(State state);

    // The digits right after the first "-" ("android-34.1" gives 34).
    static std::optional<std::int64_t> apiLevelIn(std::string_view text);
    // The digits that begin the second "."-piece after the first "-"
    // ("android-36.1" gives 1, "android-34" none).
    static std::optional<std::int64_t> apiMinorLevelIn(std::string_view text);
    // The Android version of an API level: "5.0" to "17" for 21 to 37,
    // "API <level>" from 38 up, none below 21.
    static std::optional<std::string> androidVersion(std::int64_t apiLevel);
    // "<name> is running, but <reason>. …": what the user (localised) and
    // agents (English) read when adb doesn't list a running emulator.
    static AgentText notInADBMessage(const std::string& name, const std::string& reason);

    bool operator==(const AndroidEmulator&) const = default;
    std::size_t hashValue() const {
        return hashFields(avdName, name, deviceName, apiLevel, apiMinorLevel, osVersion, screenWidth, screenHeight,
                          density, isWearOS, hasRoundScreen, isAndroidTV, serial, state, lastUsedAt, gpuMode,
                          slowMirror, notInADB, restartADB, unidentified,
                          folder ? std::optional<std::string>(folder->string()) : std::nullopt);
    }
};

template <>
struct EnumTraits<AndroidEmulator::State> {
    using E = AndroidEmulator::State;
    static constexpr EnumTable<E, std::int64_t, 3> table{{{
        {E::shutdown, 0},
        {E::booting, 1},
        {E::booted, 2},
    }}};
};

}  // namespace tolvane
