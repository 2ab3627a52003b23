// Typing, the pasteboard and the system gestures where the virtual iPhone
// can't show them: an Apple TV's and an Apple Watch's refusals and paths,
// an iPad's gestures, and pasteboard answers of every shape. The session
// never runs; the engine's calls to the bridge are recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "NativeRecords.h"
#include "QuietSession.h"
#include "Refusal.h"
#include "RecordingBridge.h"
#include "ScriptedAnswers.h"
#include "engine/SystemGesture.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane {
namespace {

using tolvane::testing::QuietSession;

// A quiet session whose input is ready (the test sets up NoDeviceAround
// before the first).
struct ReadyQuiet {
    QuietSession s;
    explicit ReadyQuiet(const DeviceRecord& record) : s(record) {
        s.engine->setStatus(EngineStatus::Phase::streaming, "Live", true);
    }
};

DeviceRecord typingIPad() {
    DeviceRecord record("00008103-000A1B2C3D4E5F60", "Studio iPad");
    record.productType = "iPad16,3";
    record.deviceClass = "iPad";
    return record;
}

TEST(NativeTyping, AnAppleTVRefusesWhatNoKeyTypesAndHasNoPasteboard) {
    tolvane::testing::NoDeviceAround around;
    ReadyQuiet on(tolvane::testing::nativeTV());
    auto& engine = *on.s.engine;
    EXPECT_EQ(tolvane::testing::plainFailure([&] { engine.type("a\U0001F600b\u65E5"); }),
              "Den TV can't type \"\U0001F600\u65E5\": an Apple TV takes what a keyboard types (letters, digits, "
              "punctuation), and tvOS has no clipboard here to paste the rest");
    const std::string noClipboard =
        "Den TV is an Apple TV: tvOS has no clipboard to read or set here. type_text types into the focused field.";
    EXPECT_EQ(tolvane::testing::refusalMessage([&] { engine.setPasteboard("x"); }, ToolErrorCode::unsupported), noClipboard);
    EXPECT_EQ(tolvane::testing::refusalMessage([&] { engine.pasteboard(); }, ToolErrorCode::unsupported), noClipboard);
    // The failed save of the pasteboard is passed over; the set is not.
    EXPECT_EQ(tolvane::testing::refusalMessage([&] { engine.typeWithoutKeyboard("word\n"); }, ToolErrorCode::unsupported), noClipboard);
    EXPECT_TRUE(on.s.bridge.calls("key").empty());
    for (const auto& call : on.s.bridge.calls("request")) EXPECT_EQ(call.find("pasteboard"), std::string::npos) << call;

    for (const auto& [gesture, name] : std::vector<std::pair<SystemGesture, std::string>>{
             {SystemGesture::notificationCenter, "Notification Center"},
             {SystemGesture::spotlight, "Spotlight Search"},
             {SystemGesture::dock, "Show Dock"}}) {
        EXPECT_EQ(tolvane::testing::refusalMessage([&] { engine.perform(gesture); }, ToolErrorCode::unsupported),
                  "Apple TV has no " + name +
                      ": go_home (the TV button), app_switcher (pressed twice) and control_center (held) work");
    }
    EXPECT_TRUE(on.s.bridge.calls("button").empty());

    // Control Center is the TV button held; the keyboard goes with Menu
    // (Escape, as keys are what the remote input takes by default).
    engine.perform(SystemGesture::controlCenter);
    EXPECT_EQ(on.s.bridge.calls("button"), (std::vector<std::string>{"button 12:64 down", "button 12:64 up"}));
    engine.toggleOnScreenKeyboard();
    EXPECT_EQ(on.s.bridge.calls("key"), (std::vector<std::string>{"key 41 down", "key 41 up"}));

    // The App Switcher is the TV button pressed twice, 0.15 s apart.
    const auto started = std::chrono::steady_clock::now();
    engine.perform(SystemGesture::appSwitcher);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150 + 2 * 80));
    EXPECT_EQ(on.s.bridge.calls("button"),
              (std::vector<std::string>{"button 12:64 down", "button 12:64 up", "button 12:64 down", "button 12:64 up",
                                        "button 12:64 down", "button 12:64 up"}));
}

TEST(NativeTyping, AnAppleWatchSwipesForNotificationsAndPressesForControlCenter) {
    tolvane::testing::NoDeviceAround around;
    ReadyQuiet on(tolvane::testing::nativeWatch());
    auto& engine = *on.s.engine;
    EXPECT_EQ(tolvane::testing::refusalMessage([&] { engine.perform(SystemGesture::spotlight); }, ToolErrorCode::unsupported),
              "Apple Watch has no Spotlight Search");
    EXPECT_EQ(tolvane::testing::refusalMessage([&] { engine.perform(SystemGesture::dock); }, ToolErrorCode::unsupported),
              "Apple Watch has no Show Dock");
    EXPECT_TRUE(on.s.bridge.calls("touch").empty());

    engine.perform(SystemGesture::controlCenter);
    EXPECT_EQ(on.s.bridge.calls("button"), (std::vector<std::string>{"button 12:149 down", "button 12:149 up"}));
}

// The first and last place of the recorded swipe, as fractions of the panel.
std::pair<NormalizedPoint, NormalizedPoint> swipeEnds(const tolvane::testing::RecordingBridge& bridge) {
    const auto touches = bridge.calls("touch 0 ");
    EXPECT_GE(touches.size(), 2u);
    auto place = [](const std::string& call) {
        const auto numbers = call.substr(call.rfind(' ') + 1);
        const auto comma = numbers.find(',');
        return NormalizedPoint{std::stod(numbers.substr(0, comma)) / 65535, std::stod(numbers.substr(comma + 1)) / 65535};
    };
    return {place(touches.front()), place(touches.back())};
}

TEST(NativeTyping, NotificationCenterIsASwipeDownFromTheTopEdgeWhereTheDeviceKeepsIt) {
    tolvane::testing::NoDeviceAround around;
    struct Case {
        DeviceRecord record;
        double x;
    };
    const Case cases[] = {{tolvane::testing::nativePhone(), 0.3},
                          {tolvane::testing::nativeWatch(), 0.3},
                          {typingIPad(), 0.25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.name);
        ReadyQuiet on(c.record);
        on.s.engine->perform(SystemGesture::notificationCenter);
        const auto [from, to] = swipeEnds(on.s.bridge);
        EXPECT_NEAR(from.x, c.x, 0.001);
        EXPECT_NEAR(from.y, 0.001, 0.001);
        EXPECT_NEAR(to.x, c.x, 0.001);
        EXPECT_NEAR(to.y, 0.6, 0.001);
        EXPECT_TRUE(on.s.bridge.calls("touch 0 up").size() == 1);
    }
}

TEST(NativeTyping, AnIPadRefusesTheDockItIgnoresWhenInjected) {
    tolvane::testing::NoDeviceAround around;
    ReadyQuiet on(typingIPad());
    EXPECT_EQ(tolvane::testing::plainFailure([&] { on.s.engine->perform(SystemGesture::dock); }),
              "Showing the Dock isn't possible remotely on iPadOS 27 (it ignores injected bottom-edge swipes). Use "
              "the Home Screen or the App Switcher instead.");
    EXPECT_TRUE(on.s.bridge.calls("touch").empty());
}

TEST(NativeTyping, PasteboardAnswersOfEveryShapeAreRead) {
    tolvane::testing::ScriptedAnswers s;
    struct Case {
        nlohmann::json answer;
        PasteboardContents contents;
    };
    const Case cases[] = {
        {{{"text", "plain"}}, {"plain", std::nullopt, std::nullopt}},
        {{{"image", "public.png"}, {"text", 12}}, {std::nullopt, "public.png", std::nullopt}},
        {{{"too_large", 20000000.0}}, {std::nullopt, std::nullopt, 20000000}},
        {{{"too_large", "many"}, {"image", false}}, {}},
        {nlohmann::json::array({"text"}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        s.answer([&](const nlohmann::json&) { return tolvane::testing::ScriptedAnswer{true, c.answer, {}}; });
        EXPECT_EQ(s.engine->pasteboard(), c.contents);
    }
    s.engine->setPasteboard("line one\nline \u00E9");
    const auto sets = s.asked("set_pasteboard");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0], (nlohmann::json{{"op", "set_pasteboard"}, {"text", "line one\nline \u00E9"}}));

    // A failing answer passes through as it is.
    s.answer([](const nlohmann::json&) {
        return tolvane::testing::ScriptedAnswer{false, {{"error", "pasteboard service is busy"}}, {}};
    });
    try {
        s.engine->pasteboard();
        ADD_FAILURE() << "read";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "pasteboard service is busy");
    }
}

}  // namespace
}  // namespace tolvane
