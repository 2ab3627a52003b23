// What a rotation does when iOS keeps the old orientation, with answers the
// test gives as the bridge would: the look into Control Center and what
// each of its results leads to, and when no look is taken.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "GrayBuffers.h"
#include "ScriptedAnswers.h"
#include "foundation/Clock.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane {
namespace {

using tolvane::testing::failedAnswer;
using tolvane::testing::ScriptedAnswer;
using tolvane::testing::ScriptedAnswers;

const std::string layItFlat =
    "Kitchen iPhone did not rotate (device stayed in portrait). iOS only applies a simulated rotation when the "
    "device isn't held upright \u2014 lay it flat and try again.";

// Control Center's tree, with its Lock Rotation switch at `value` ("1" on,
// "0" off; none: no switch, and so no Control Center either), the app in
// front under it standing portrait.
std::string controlCenterTree(const char* value) {
    nlohmann::json nodes = nlohmann::json::array();
    nodes.push_back({{"y", "Application"}, {"l", "SpringBoard"}, {"pid", 61}, {"o", "1"}, {"f", {0, 0, 390, 844}}});
    if (value)
        nodes.push_back({{"p", 0}, {"o", "2"}, {"y", "Switch"}, {"l", "Lock Rotation"}, {"id", "orientation-lock"},
                         {"v", value}, {"f", {40, 300, 70, 70}}});
    return nlohmann::json{{"nodes", nodes}, {"full", true}, {"orientation", 1}}.dump();
}

// A phone whose display report says it lies flat (or not), its display at
// that rotation.
nlohmann::json reportLying(bool flat, const char* rotation = "rot0") {
    return {{"displays",
             {{{"displayId", 1},
               {"type", "integrated"},
               {"nativeSize", {1179, 2556}},
               {"pointScale", 3},
               {"currentOrientation", rotation},
               {"primary", true},
               {"active", true}}}},
            {"orientation",
             {{"currentDeviceNonFlatOrientation", "portrait"},
              {"currentDeviceOrientation", flat ? "faceUp" : "portrait"}}}};
}

// A phone that keeps portrait and shows Control Center with the switch at
// `value` whenever its tree is asked for.
ScriptedAnswers::Script staysPortrait(std::shared_ptr<std::atomic<const char*>> value) {
    auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    return [value, generation](const nlohmann::json& request) -> ScriptedAnswer {
        const std::string op = request.value("op", "");
        if (op == "set_orientation") return failedAnswer("device stayed in portrait");
        if (op == "ax_tree") return tolvane::testing::treeAnswer(++*generation, controlCenterTree(value->load()));
        if (op == "set_pose") return {};
        return failedAnswer("not here");
    };
}

std::string rotationFailureOn(NativeEngine& engine, DeviceOrientation orientation) {
    try {
        engine.rotate(orientation);
        return "no failure";
    } catch (const TolvaneError& error) {
        return error.message();
    }
}

// A started engine with input ready, whose session never runs.
struct ReadyEngine {
    ReadyEngine() { on.engine->setStatus(EngineStatus::Phase::streaming, "Streaming", true); }
    // Control Center was opened (the swipe from the top edge's right end).
    std::size_t swipes() const { return on.bridge.calls("touch").size(); }
    ScriptedAnswers on{DeviceRecord("00008140-0009F8E7D6C5B4A3", "Kitchen iPhone"), true};
};

TEST(NativeLockRotation, EachResultOfALookEndsInItsOwnText) {
    struct Case {
        const char* name;
        const char* value;
        std::string failure;
    };
    const Case cases[] = {
        {"Lock Rotation off", "0", layItFlat},
        {"Lock Rotation on and the tap fails", "1",
         "Kitchen iPhone did not rotate: Lock Rotation is on. Turn it off in Control Center, then rotate again."},
        {"no Control Center", nullptr,
         "Kitchen iPhone did not rotate (device stayed in portrait). Turn off Lock Rotation in Control Center, or, if "
         "it's standing upright, lay it flat: iOS only applies a simulated rotation then."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadyEngine ready;
        ready.on.answer(staysPortrait(std::make_shared<std::atomic<const char*>>(c.value)));
        EXPECT_EQ(rotationFailureOn(*ready.on.engine, DeviceOrientation::landscapeRight), c.failure);
        EXPECT_GT(ready.swipes(), 0u);
        EXPECT_EQ(ready.on.bridge.calls("button").empty(), c.value == nullptr)
            << "Home closes Control Center once it showed";
        EXPECT_EQ(ready.on.asked("set_orientation").size(), 1u);
        EXPECT_EQ(ready.on.engine->deviceTurns(), std::nullopt);
    }
}

TEST(NativeLockRotation, LockRotationSeenOffLeadsStraightToLayingItFlat) {
    ReadyEngine ready;
    auto value = std::make_shared<std::atomic<const char*>>("0");
    ready.on.answer(staysPortrait(value));
    ready.on.engine->applyDisplayReport(reportLying(false));
    EXPECT_EQ(rotationFailureOn(*ready.on.engine, DeviceOrientation::landscapeRight), layItFlat);
    const auto looked = ready.swipes();
    ASSERT_GT(looked, 0u);

    // Seen off a moment ago, on a device not lying flat: no look.
    EXPECT_EQ(rotationFailureOn(*ready.on.engine, DeviceOrientation::landscapeLeft), layItFlat);
    EXPECT_EQ(ready.swipes(), looked);

    // Lying flat, Lock Rotation is the one cause left: it is looked at again,
    // and a look that finds it on forgets that it was seen off.
    ready.on.engine->applyDisplayReport(reportLying(true));
    value->store("1");
    EXPECT_EQ(rotationFailureOn(*ready.on.engine, DeviceOrientation::landscapeLeft),
              "Kitchen iPhone did not rotate: Lock Rotation is on. Turn it off in Control Center, then rotate again.");
    const auto lookedAgain = ready.swipes();
    EXPECT_GT(lookedAgain, looked);
    ready.on.engine->applyDisplayReport(reportLying(false));
    value->store("0");
    EXPECT_EQ(rotationFailureOn(*ready.on.engine, DeviceOrientation::landscapeLeft), layItFlat);
    EXPECT_GT(ready.swipes(), lookedAgain);
}

TEST(NativeLockRotation, OnAFoldableTheScreenThatStayedIsANote) {
    // The app in front stays portrait; Control Center shows Lock Rotation off.
    ReadyEngine ready;
    ready.on.answer(staysPortrait(std::make_shared<std::atomic<const char*>>("0")));
    auto engine = ready.on.engine;
    engine->applyDisplayReport(reportLying(false));
    engine->handleEvent(8, 0, R"({"hinge":180,"valid":true})");

    const auto first = engine->rotate(DeviceOrientation::landscapeRight);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, RotationNote::Kind::screenStayed);
    EXPECT_EQ(first->message.rfind("The screen stayed portrait: the app in front doesn't turn to landscape_right "
                                   "(Lock Rotation is off). Kitchen iPhone now holds its fold (180\u00b0)",
                                   0),
              0u)
        << first->message;
    EXPECT_EQ(engine->deviceTurns(), 1);
    const auto looked = ready.swipes();
    ASSERT_GT(looked, 0u);

    const auto second = engine->rotate(DeviceOrientation::landscapeLeft);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->message, "The screen stayed portrait: the app in front may not turn to landscape_left (Lock "
                               "Rotation was off a few minutes ago).");
    EXPECT_EQ(ready.swipes(), looked) << "no second look";
    EXPECT_EQ(engine->deviceTurns(), 3);
}

TEST(NativeLockRotation, OnAFoldableTheSecondTryAfterTheSwitchWasTappedOffTurns) {
    // Lock Rotation stays on until the switch is tapped (the second finger
    // lifted: the first lift ends the swipe that opened Control Center);
    // then the switch reads off and the display report turns.
    ReadyEngine ready;
    auto engine = ready.on.engine;
    const auto& bridge = ready.on.bridge;
    auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    ready.on.answer([&bridge, generation](const nlohmann::json& request) -> ScriptedAnswer {
        std::size_t lifts = 0;
        for (const auto& call : bridge.calls("touch")) lifts += call.find(" up ") != std::string::npos;
        const bool tapped = lifts >= 2;
        const std::string op = request.value("op", "");
        if (op == "set_pose") return {};
        if (op == "display_info") return {true, reportLying(false, tapped ? "rot90" : "rot0"), {}};
        if (op == "ax_tree")
            return tolvane::testing::treeAnswer(++*generation, controlCenterTree(tapped ? "0" : "1"));
        return failedAnswer("not here");
    });
    engine->applyDisplayReport(reportLying(false));
    engine->handleEvent(8, 0, R"({"hinge":180,"valid":true})");
    // A picture, so that the switch can be tapped.
    engine->video()->enqueue(tolvane::testing::grayBuffer(393, 852, 120), std::nullopt);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return engine->video()->frameSerial() > 0; }));

    const auto note = engine->rotate(DeviceOrientation::landscapeRight);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->kind, RotationNote::Kind::lockRotationTurnedOff);
    EXPECT_EQ(note->message.rfind("Lock Rotation was on: Tolvane turned it off in Control Center to rotate Kitchen "
                                  "iPhone. Kitchen iPhone now holds its fold (180\u00b0)",
                                  0),
              0u)
        << note->message;
    EXPECT_EQ(engine->deviceTurns(), 1);
    EXPECT_EQ(engine->orientationTurns(), 1);
    EXPECT_FALSE(bridge.calls("button").empty()) << "Home closed Control Center";
}

}  // namespace
}  // namespace tolvane
