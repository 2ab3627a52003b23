/*
 * Checks how a simulator's platform is found, from its product family or from its runtime
 * identifier, and how SimulatorInfo combines the two. The two lookup functions are tested alone
 * first; then platform() is tested on records that hold both inputs, and isMirrorable() must agree
 * with it. Input that names no known platform gives nullopt throughout.
 */
#include <gtest/gtest.h>

#include "devices/SimulatorTypes.h"

using namespace tolvane;
using P = SimulatorPlatform;

TEST(SimulatorPlatform, FromProductFamilyAndRuntime) {
    EXPECT_EQ(simulatorPlatformFromProductFamily("iPhone"), P::iOS);
    EXPECT_EQ(simulatorPlatformFromProductFamily("iPad"), P::iOS);
    EXPECT_EQ(simulatorPlatformFromProductFamily("Apple Watch"), P::watchOS);
    EXPECT_EQ(simulatorPlatformFromProductFamily("Apple TV"), P::tvOS);
    EXPECT_EQ(simulatorPlatformFromProductFamily("Apple Vision"), P::visionOS);
    EXPECT_EQ(simulatorPlatformFromProductFamily("apple watch"), std::nullopt);

    struct Row {
        const char* identifier;
        std::optional<P> platform;
    };
    // The platform is read from the last non-empty piece between dots, up to its first "-":
    // "iOS-27-0" gives iOS. Letter case counts, and xrOS and visionOS name the same platform.
    const Row rows[] = {
        {"com.apple.CoreSimulator.SimRuntime.iOS-27-0", P::iOS},
        {"com.apple.CoreSimulator.SimRuntime.watchOS-11-2", P::watchOS},
        {"com.apple.CoreSimulator.SimRuntime.tvOS-27-0", P::tvOS},
        {"com.apple.CoreSimulator.SimRuntime.xrOS-2-0", P::visionOS},
        {"com.apple.CoreSimulator.SimRuntime.visionOS-27-0", P::visionOS},
        {"com.apple.CoreSimulator.SimRuntime.iOS-27-0..", P::iOS},  // empty pieces are skipped
        {"iOS-27", P::iOS},
        {"com.apple.CoreSimulator.SimRuntime.iOS", std::nullopt},  // no "-" in the last piece
        {"com.apple.CoreSimulator.SimRuntime.macOS-15-0", std::nullopt},
        {"com.apple.CoreSimulator.SimRuntime.ios-27-0", std::nullopt},
        {"", std::nullopt},
        {"...", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.identifier);
        EXPECT_EQ(simulatorPlatformFromRuntimeIdentifier(row.identifier), row.platform);
    }
    EXPECT_EQ(fromRawValue<SimulatorState>(3), SimulatorState::booted);
    // A raw number without a state gives no value rather than an enumerator outside the enum.
    EXPECT_FALSE(fromRawValue<SimulatorState>(5).has_value());
}

TEST(SimulatorInfo, MirrorableWhenItsPlatformIsKnown) {
    struct Row {
        std::optional<std::string> family;
        const char* runtime;
        std::optional<P> platform;
    };
    // The runtime is consulted when the family is missing, not when the family is merely unknown,
    // which is why "Mac" with an iOS runtime stays without a platform.
    const Row rows[] = {
        {"iPad", "com.apple.CoreSimulator.SimRuntime.watchOS-11-0", P::iOS},  // the family decides
        {std::nullopt, "com.apple.CoreSimulator.SimRuntime.xrOS-2-0", P::visionOS},
        {std::nullopt, "com.apple.CoreSimulator.SimRuntime.tvOS-27-0", P::tvOS},
        // A family that names no platform is not made up for by the runtime.
        {"Mac", "com.apple.CoreSimulator.SimRuntime.iOS-27-0", std::nullopt},
        {std::nullopt, "com.apple.CoreSimulator.SimRuntime.macOS-15-0", std::nullopt},
        {std::nullopt, "", std::nullopt},
    };
    for (const auto& row : rows) {
        // Several rows have no family, so the trace needs the runtime too; "-" marks the missing
        // family.
        SCOPED_TRACE(std::string(row.family.value_or("-")) + " " + row.runtime);
        SimulatorInfo info;
        info.productFamily = row.family;
        info.runtimeIdentifier = row.runtime;
        EXPECT_EQ(info.platform(), row.platform);
        // Taken from the expected platform instead of a column of its own, so a row cannot
        // contradict itself.
        EXPECT_EQ(info.isMirrorable(), row.platform.has_value());
    }
}
