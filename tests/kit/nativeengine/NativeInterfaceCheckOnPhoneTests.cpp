// The interface check on the virtual iPhone through the real bridge: on the
// foldable, an app turned while iOS's display report stays upright has the
// mirror follow the app, found by the engine's own check loop and by the
// trees an agent reads; on a phone that reports no pose the report's turns
// stay, while the app's turns are still told.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "EngineOnPhone.h"
#include "LoggedErrors.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "foundation/Clock.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane {
namespace {

using tolvane::testing::EngineOnPhone;

EngineOnPhone::Kind foldablePhone() {
    EngineOnPhone::Kind kind;
    kind.phone.model = "iPhone19,4";
    kind.name = "Bench Duo";
    kind.productType = "iPhone19,4";
    return kind;
}

bool loggedLine(const tolvane::testing::LoggedInfo& info, const std::string& text) {
    const auto lines = info.lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Reads trees as an agent would until the engine's turns are `turns`.
bool readTreesUntilTurns(NativeEngine& engine, std::int64_t turns) {
    return tolvane::testing::waitUntil(
        [&] {
            try {
                engine.accessibilityTree(false);
            } catch (const TolvaneError&) {
            }
            return engine.orientationTurns() == turns;
        },
        std::chrono::seconds(60));
}

TEST(NativeInterfaceCheckOnPhone, TheFoldablesMirrorFollowsTheAppWhileTheDisplayReportStaysUpright) {
    EngineOnPhone on(foldablePhone());
    tolvane::testing::LoggedInfo info;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << on.engine->status().message;
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return on.engine->pose().has_value(); }, std::chrono::seconds(60)))
        << "the foldable reports its pose";

    ASSERT_EQ(on.phone.control("interface landscapeRight"), "ok");
    ASSERT_TRUE(readTreesUntilTurns(*on.engine, 1)) << ::testing::PrintToString(info.lines());
    EXPECT_EQ(on.engine->displayInfo().rotation, "rot0");
    EXPECT_EQ(on.engine->video()->quarterTurns(), 1);
    EXPECT_TRUE(loggedLine(info, "[" + on.engine->device().logTag() +
                                     "] interface: the app in front is at 90° (was 0°) while iOS's display report "
                                     "stays at 0°: the mirror follows the app"))
        << ::testing::PrintToString(info.lines());

    // The app stands upright again: the report's own turns are taken again.
    ASSERT_EQ(on.phone.control("interface portrait"), "ok");
    ASSERT_TRUE(readTreesUntilTurns(*on.engine, 0)) << ::testing::PrintToString(info.lines());
    EXPECT_EQ(on.engine->video()->quarterTurns(), 0);
    EXPECT_TRUE(loggedLine(info, "interface: the app in front is at 0°, as iOS's display report says again"))
        << ::testing::PrintToString(info.lines());
}

TEST(NativeInterfaceCheckOnPhone, TheCheckLoopFindsAnAppTurnedBeforeTheMirrorStarted) {
    EngineOnPhone on(foldablePhone());
    ASSERT_EQ(on.phone.control("interface landscapeLeft"), "ok");
    tolvane::testing::LoggedInfo info;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << on.engine->status().message;
    // Nothing here asks for a tree: the checks the reports start find the app.
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return on.engine->orientationTurns() == 3; },
                                            std::chrono::seconds(60)))
        << ::testing::PrintToString(info.lines());
    // The mirror's picture took the turn before the engine told it.
    EXPECT_EQ(on.engine->video()->quarterTurns(), 3);
}

TEST(NativeInterfaceCheckOnPhone, APhoneWithoutAPoseKeepsTheReportsTurnsButTellsTheApps) {
    EngineOnPhone on;
    ASSERT_EQ(on.phone.control("interface landscapeRight"), "ok");
    tolvane::testing::LoggedInfo info;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << on.engine->status().message;
    // The app turned before anything here began: any tree tells it.
    EXPECT_EQ(on.engine->interfaceTurns(30, 0), 1);
    EXPECT_EQ(on.engine->orientationTurns(), 0);
    EXPECT_FALSE(loggedLine(info, "] interface: ")) << ::testing::PrintToString(info.lines());
}

}  // namespace
}  // namespace tolvane
