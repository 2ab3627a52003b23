#pragma once
// One Android virtual device, with whether and how it runs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/Clock.h"
#include "foundation/EnumTable.h"
#include "foundation/Hashing.h"

namespace tolvane {

struct AndroidEmulator {
    // Running in any state but shutdown.
    enum class State { shutdown = 0, booting = 1, booted = 2 };

    std::string avdName;  // the identity, and the UDID of its device record
    std::string name;     // display name
    std::optional<std::string> deviceName;  // hardware profile ("pixel_9")
    std::optional<std::int64_t> apiLevel;
    std::int64_t apiMinorLevel = 0;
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
    std::optional<std::string> notInADB;  // why adb doesn't list the running emulator

    const std::string& id() const { return avdName; }
    // Never for a TV image; a profile named "…tablet…"; or a shorter side of
    // at least 600 density-independent pixels.
    bool isTablet() const;

    bool operator==(const AndroidEmulator&) const = default;
    std::size_t hashValue() const {
        return hashFields(avdName, name, deviceName, apiLevel, apiMinorLevel, osVersion, screenWidth, screenHeight,
                          density, isWearOS, hasRoundScreen, isAndroidTV, serial, state, lastUsedAt, notInADB);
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
