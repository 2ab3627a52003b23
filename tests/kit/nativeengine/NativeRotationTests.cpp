// Rotating a real device through "set_orientation" with answers the test
// gives as the bridge would: the refusals of watches and TVs, the device
// turns readers see during and after a turn, the wait for the picture, and
// the texts of failures.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "NativeRecords.h"
#include "ScriptedAnswers.h"
#include "GrayBuffers.h"
#include "foundation/Clock.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using tolvane::testing::ScriptedAnswer;
using tolvane::testing::ScriptedAnswers;
using tolvane::testing::failedAnswer;

std::string rotationFailure(NativeEngine& engine, DeviceOrientation orientation) {
    try {
        engine.rotate(orientation);
        return "no failure";
    } catch (const TolvaneError& error) {
        return error.message();
    }
}

// A phone's display report with the display at that rotation.
nlohmann::json phoneReport(const char* rotation) {
    return {{"displays",
             {{{"displayId", 1},
               {"type", "integrated"},
               {"nativeSize", {1179, 2556}},
               {"pointScale", 3},
               {"currentOrientation", rotation},
               {"primary", true},
               {"active", true}}}}};
}

TEST(NativeRotation, WatchesAndTVsAreRefusedBeforeAnythingChanges) {
    struct Case {
        DeviceRecord record;
        const char* refusal;
    };
    const Case cases[] = {
        {tolvane::testing::nativeWatch(), "Apple Watch doesn't rotate"},
        {tolvane::testing::nativeTV(), "Apple TV doesn't rotate: its picture is always landscape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        ScriptedAnswers on(c.record);
        const auto input = on.engine->lastInputTime();
        EXPECT_EQ(rotationFailure(*on.engine, DeviceOrientation::landscapeLeft), c.refusal);
        EXPECT_EQ(on.engine->deviceTurns(), std::nullopt);
        EXPECT_EQ(on.engine->lastInputTime(), input);
        EXPECT_TRUE(on.asked("set_orientation").empty());
        EXPECT_TRUE(on.asked("set_pose").empty());
    }
}

TEST(NativeRotation, ADeviceAlreadyInThatOrientationAnswersAtOnce) {
    ScriptedAnswers on;
    on.answer([](const nlohmann::json& request) -> ScriptedAnswer {
        if (request.value("op", "") == "set_orientation")
            return {true, {{"changed", false}, {"orientation", "landscapeRight"}}, {}};
        return {true, phoneReport("rot90"), {}};
    });
    const double began = hostMediaTime();
    EXPECT_EQ(on.engine->rotate(DeviceOrientation::landscapeRight), std::nullopt);
    // The picture wait would have taken 4 s.
    EXPECT_LT(hostMediaTime() - began, 2.0);
    const std::vector<nlohmann::json> sent{{{"op", "set_orientation"}, {"orientation", "landscapeRight"}}};
    EXPECT_EQ(on.asked("set_orientation"), sent);
    EXPECT_EQ(on.asked("display_info").size(), 1u);
    EXPECT_EQ(on.engine->deviceTurns(), 1);
    EXPECT_EQ(on.engine->orientationTurns(), 1);
    EXPECT_EQ(on.engine->video()->quarterTurns(), 1);
    ASSERT_TRUE(on.engine->lastInputTime());
    EXPECT_GE(*on.engine->lastInputTime(), began);
}

TEST(NativeRotation, APictureThatNeverComesIsWaitedForUntilTheLimit) {
    // Without frames the picture never counts as turned: 2.5 s while the
    // picture's turns stayed, 4 s once the report turned them.
    struct Case {
        const char* name;
        ScriptedAnswer report;
        double least;
    };
    const Case cases[] = {
        {"the report didn't come", failedAnswer("getdisplayinfo: gone"), 2.5},
        {"the report turned the picture", {true, phoneReport("rot270"), {}}, 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAnswers on;
        on.answer([&](const nlohmann::json& request) -> ScriptedAnswer {
            if (request.value("op", "") == "set_orientation") return {true, {{"orientation", "landscapeLeft"}}, {}};
            return c.report;
        });
        const double began = hostMediaTime();
        EXPECT_EQ(on.engine->rotate(DeviceOrientation::landscapeLeft), std::nullopt);
        EXPECT_GE(hostMediaTime() - began, c.least);
        EXPECT_EQ(on.engine->deviceTurns(), 3);
    }
}

// Shows a frame every `every` for `lasting` on the engine's surface, from
// the moment the rotation asked to turn; joined at the end.
class FrameFeed {
public:
    FrameFeed(NativeEngine& engine, const ScriptedAnswers& on, std::chrono::milliseconds every,
              std::chrono::milliseconds lasting, bool failsAfter = false)
        : thread_([&engine, &on, every, lasting, failsAfter] {
              if (!tolvane::testing::waitUntil([&] { return !on.asked("set_orientation").empty(); },
                                               std::chrono::seconds(20)))
                  return;
              const auto end = std::chrono::steady_clock::now() + lasting;
              while (std::chrono::steady_clock::now() < end) {
                  engine.video()->enqueue(tolvane::testing::grayBuffer(64, 128, 90), std::nullopt);
                  std::this_thread::sleep_for(every);
              }
              // A picture that fails to decode: an H.264 slice without its parameter sets.
              static const std::vector<std::uint8_t> broken{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
              if (failsAfter) engine.receiveVideo(broken, 0, 2);
          }) {}
    ~FrameFeed() { thread_.join(); }

private:
    tolvane::testing::EndingThread thread_;
};

TEST(NativeRotation, TheWaitEndsOnceTheTurnedPictureStoodStill) {
    // The report turns the picture, so the wait may last 4 s.
    struct Case {
        const char* name;
        std::chrono::milliseconds every;
        std::chrono::milliseconds lasting;
        bool failsAfter;
        double least;
        double most;
    };
    using std::chrono::milliseconds;
    const Case cases[] = {
        {"frames for a second, then still", milliseconds(100), milliseconds(1000), false, 1.4, 3.9},
        {"frames all along", milliseconds(200), milliseconds(5000), false, 4.0, 60},
        {"a failed decode after the last frame", milliseconds(100), milliseconds(500), true, 4.0, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAnswers on;
        on.answer([](const nlohmann::json& request) -> ScriptedAnswer {
            if (request.value("op", "") == "set_orientation") return {true, nlohmann::json::object(), {}};
            return {true, phoneReport("rot90"), {}};
        });
        const double began = hostMediaTime();
        {
            FrameFeed feed(*on.engine, on, c.every, c.lasting, c.failsAfter);
            EXPECT_EQ(on.engine->rotate(DeviceOrientation::landscapeRight), std::nullopt);
            const double took = hostMediaTime() - began;
            EXPECT_GE(took, c.least);
            EXPECT_LT(took, c.most);
        }
        EXPECT_EQ(on.engine->video()->frameTurns(), 1);
    }
}

// A display answer to an ask sent before a turn, come after the turn's own
// answer, tells of the display before it: it is left, and the picture
// stays turned.
TEST(NativeRotation, ALateAnswerOfTheDisplayBeforeTheTurnLeavesThePictureTurned) {
    ScriptedAnswers on;
    std::atomic<int> asks{0};
    on.answer([&](const nlohmann::json& request) -> ScriptedAnswer {
        if (request.value("op", "") == "set_orientation") return {true, nlohmann::json::object(), {}};
        if (request.value("op", "") != "display_info") return {true, nlohmann::json::object(), {}};
        // The first ask (the first picture's size) is answered last.
        if (asks.fetch_add(1) == 0) return {true, phoneReport("rot0"), {}, std::chrono::milliseconds(1500)};
        return {true, phoneReport("rot90"), {}};
    });
    on.engine->video()->enqueue(tolvane::testing::grayBuffer(64, 128, 90), std::nullopt);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return asks.load() >= 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(on.engine->rotate(DeviceOrientation::landscapeRight), std::nullopt);
    EXPECT_EQ(on.engine->video()->quarterTurns(), 1);
    // Past the late answer's coming, the picture is still turned.
    EXPECT_FALSE(tolvane::testing::waitUntil([&] { return on.engine->video()->quarterTurns() != 1; },
                                             std::chrono::seconds(3)));
    EXPECT_EQ(on.engine->orientationTurns(), std::optional<std::int64_t>(1));
}

// An answer to the newest display ask, come after the device's own report of
// a turn, tells of the display before it: the report stands, and the
// picture stays turned.
TEST(NativeRotation, AnAnswerToTheNewestAskComeAfterTheDevicesOwnReportLeavesThePictureTurned) {
    ScriptedAnswers on;
    on.answer([](const nlohmann::json& request) -> ScriptedAnswer {
        if (request.value("op", "") != "display_info") return {true, nlohmann::json::object(), {}};
        ScriptedAnswer held;
        held.held = true;
        return held;
    });
    // The first picture's size asks for the display; the ask waits.
    on.engine->video()->enqueue(tolvane::testing::grayBuffer(64, 128, 90), std::nullopt);
    std::uint64_t ask = 0;
    ASSERT_TRUE(tolvane::testing::waitUntil(
        [&] {
            for (const auto& call : on.bridge.calls("request "))
                if (call.find(R"("op":"display_info")") != std::string::npos)
                    ask = std::stoull(call.substr(std::string("request ").size()));
            return ask != 0;
        },
        std::chrono::seconds(20)));
    // The device turns and says so, then the ask's answer, sent before it, comes.
    on.engine->handleEvent(TB_EVENT_DISPLAYS, 0, phoneReport("rot90").dump());
    EXPECT_EQ(on.engine->video()->quarterTurns(), 1);
    on.engine->handleReply(ask, true, phoneReport("rot0").dump(), {});
    EXPECT_FALSE(tolvane::testing::waitUntil([&] { return on.engine->video()->quarterTurns() != 1; },
                                             std::chrono::seconds(3)));
    EXPECT_EQ(on.engine->orientationTurns(), std::optional<std::int64_t>(1));
}

TEST(NativeRotation, AFailureIsTextedAndPutsTheDeviceTurnsBack) {
    std::atomic<bool> fails{false};
    ScriptedAnswers on;
    on.answer([&](const nlohmann::json& request) -> ScriptedAnswer {
        if (request.value("op", "") == "set_orientation") {
            if (fails) return failedAnswer("rotate: the device's control service went away");
            return {true, {{"changed", false}}, {}};
        }
        return failedAnswer("no report");
    });
    EXPECT_EQ(on.engine->rotate(DeviceOrientation::portraitUpsideDown), std::nullopt);
    EXPECT_EQ(on.engine->deviceTurns(), 2);

    fails = true;
    EXPECT_EQ(rotationFailure(*on.engine, DeviceOrientation::landscapeLeft),
              "Kitchen iPhone did not rotate: rotate: the device's control service went away");
    EXPECT_EQ(on.engine->deviceTurns(), 2);
}

TEST(NativeRotation, TheFirstOfTwoOverlappingRotationsFailingLeavesTheSecondsTurns) {
    ScriptedAnswers on;
    on.answer([&](const nlohmann::json& request) -> ScriptedAnswer {
        if (request.value("op", "") != "set_orientation") return failedAnswer("no report");
        if (request.value("orientation", "") == "landscapeLeft") {
            // The first rotation fails well after the second one ended.
            auto late = failedAnswer("rotate: timed out");
            late.delay = std::chrono::seconds(3);
            return late;
        }
        return {true, {{"changed", false}}, {}};
    });
    std::string first;
    tolvane::testing::EndingThread firstRotation([&] { first = rotationFailure(*on.engine, DeviceOrientation::landscapeLeft); });
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return on.asked("set_orientation").size() == 1; },
                                            std::chrono::seconds(20)));
    EXPECT_EQ(on.engine->deviceTurns(), 3) << "readers see the target during the turn";
    EXPECT_EQ(on.engine->rotate(DeviceOrientation::landscapeRight), std::nullopt);
    EXPECT_EQ(on.engine->deviceTurns(), 1);
    firstRotation.join();
    EXPECT_EQ(first, "Kitchen iPhone did not rotate: rotate: timed out");
    EXPECT_EQ(on.engine->deviceTurns(), 1);
}

TEST(NativeRotation, AScreenThatStayedWithoutControlCenterAsksToCheckBoth) {
    // No picture and no tree: Control Center can't be looked into.
    ScriptedAnswers on;
    on.answer([](const nlohmann::json& request) -> ScriptedAnswer {
        if (request.value("op", "") == "set_orientation") return failedAnswer("device stayed in portrait");
        return failedAnswer("not now");
    });
    EXPECT_EQ(rotationFailure(*on.engine, DeviceOrientation::landscapeRight),
              "Kitchen iPhone did not rotate (device stayed in portrait). Turn off Lock Rotation in Control Center, "
              "or, if it's standing upright, lay it flat: iOS only applies a simulated rotation then.");
    EXPECT_EQ(on.engine->deviceTurns(), std::nullopt);
    EXPECT_EQ(on.asked("set_orientation").size(), 1u) << "no second attempt";
}

}  // namespace
}  // namespace tolvane
