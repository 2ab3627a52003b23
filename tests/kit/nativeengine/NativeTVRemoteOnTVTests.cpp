// The real-device engine on the virtual Apple TV through the real bridge:
// the mirror's clicks, swipes and scrolls and the tools' gestures become
// the remote's presses, in order, and the TV's focus shows what they did.
// Each press is judged twice: by the keys and buttons the bridge was
// handed, and by the focus and screen the device itself reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "EngineOnPhone.h"
#include "LoggedErrors.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "foundation/UserDefaults.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane {
namespace {

using nlohmann::json;
using tolvane::testing::EngineOnPhone;

const std::string tvTestApp = "com.vantorel.tolvane.testapp";

json tvScreen(const tolvane::testing::VirtualIPhone& tv) {
    const auto answer = tv.control("screen");
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    return answer.size() > 3 ? json::parse(answer.substr(3), nullptr, false) : json();
}

// Whether the TV's focus comes to the item with that label.
bool focusReaches(const tolvane::testing::VirtualIPhone& tv, const std::string& label) {
    return tolvane::testing::waitUntil([&] { return tvScreen(tv).value("tvFocus", json()) == label; },
                                       std::chrono::seconds(30));
}

// Whether the element with that label comes to show that value.
bool valueReaches(const tolvane::testing::VirtualIPhone& tv, const std::string& label, const std::string& value) {
    return tolvane::testing::waitUntil(
        [&] {
            const auto screen = tvScreen(tv);
            for (const auto& element : screen.value("elements", json::array()))
                if (element.value("label", "") == label) return element.value("value", "") == value;
            return false;
        },
        std::chrono::seconds(30));
}

bool appInFront(const tolvane::testing::VirtualIPhone& tv, const std::optional<std::string>& bundle) {
    return tolvane::testing::waitUntil(
        [&] {
            const auto screen = tvScreen(tv);
            return bundle ? screen.value("app", "") == *bundle : screen.value("screen", "") == "home";
        },
        std::chrono::seconds(30));
}

// The middle of the icon or element with that label, as a point of the picture.
NormalizedPoint centreOf(const json& screen, const std::string& label) {
    const auto& items = screen.contains("iconFrames") ? screen["iconFrames"] : screen["elements"];
    for (const auto& item : items) {
        if (item.value("label", "") != label) continue;
        const auto& frame = item["frame"];
        return {(frame[0][0].get<double>() + frame[1][0].get<double>() / 2) / screen["size"][0].get<double>(),
                (frame[0][1].get<double>() + frame[1][1].get<double>() / 2) / screen["size"][1].get<double>()};
    }
    ADD_FAILURE() << "no " << label << " in " << screen.dump();
    return {0.5, 0.5};
}

// The presses the bridge was handed, downs only: "key 79", "button 1:138".
std::vector<std::string> pressesDown(const tolvane::testing::RecordingBridge& bridge) {
    std::vector<std::string> downs;
    for (const auto& call : bridge.calls()) {
        if (!(call.starts_with("key ") || call.starts_with("button ")) || !call.ends_with(" down")) continue;
        downs.push_back(call.substr(0, call.size() - 5));
    }
    return downs;
}

// Waits until every remote action queued so far has run.
void drainRemote(NativeEngine& engine) {
    Waiter<bool> done;
    engine.enqueueRemoteAction([done](NativeEngine&) { done.resolve(true); });
    ASSERT_TRUE(done.waitFor(std::chrono::seconds(60)));
}

void clickAt(NativeEngine& engine, NormalizedPoint at) {
    engine.touch(TouchPhase::began, at, 0);
    engine.touch(TouchPhase::ended, {at.x + 0.01, at.y}, 0);
}

struct LiveVirtualTV {
    EngineOnPhone on{EngineOnPhone::appleTV()};
    LiveVirtualTV() {
        on.engine->start();
        EXPECT_TRUE(on.waitLive()) << "the TV's session never went live";
        EXPECT_TRUE(on.waitPairedForWiFi());
        EXPECT_TRUE(focusReaches(on.phone, "Tolvane Test"));
        // A click or a gesture is aimed in the picture's points: live input
        // may come before the first picture is decoded.
        EXPECT_TRUE(on.waitPicture()) << "no picture from the TV";
        // Clicks are aimed through the tree once the engine has one.
        on.engine->accessibilityTree(false);
    }
};

TEST(NativeTVRemoteOnTV, TheMirrorsInputBecomesFocusMovesAndSelectsInTheOrderGiven) {
    LiveVirtualTV tv;
    auto& on = tv.on;
    ASSERT_EQ(on.engine->transport(), NativeTransport::wifi);
    const auto home = tvScreen(on.phone);

    // A drag of a fifth of the picture to the left is one press of the
    // right arrow; a scroll step of a tenth to the right one of the left.
    on.engine->touch(TouchPhase::began, {0.6, 0.5}, 0);
    on.engine->touch(TouchPhase::moved, {0.5, 0.5}, 0);
    on.engine->touch(TouchPhase::ended, {0.4, 0.5}, 0);
    EXPECT_TRUE(focusReaches(on.phone, "Settings"));
    on.engine->scroll({0.5, 0.5}, {0, 0}, ScrollPhase::began);
    on.engine->scroll({0.5, 0.5}, {0.06, 0}, ScrollPhase::changed);
    on.engine->scroll({0.5, 0.5}, {0.05, 0}, ScrollPhase::changed);
    on.engine->scroll({0.5, 0.5}, {0, 0}, ScrollPhase::ended);
    EXPECT_TRUE(focusReaches(on.phone, "Tolvane Test"));
    drainRemote(*on.engine);
    EXPECT_EQ(pressesDown(on.bridge), (std::vector<std::string>{"key 79", "key 80"}));

    // Half the picture to the left is three presses of the right arrow (the
    // focus stops at the last icon); a click queued at once on the first
    // icon waits for them, then walks the focus back and selects.
    on.engine->touch(TouchPhase::began, {0.75, 0.5}, 0);
    on.engine->touch(TouchPhase::ended, {0.25, 0.5}, 0);
    clickAt(*on.engine, centreOf(home, "Tolvane Test"));
    EXPECT_TRUE(appInFront(on.phone, tvTestApp));
    drainRemote(*on.engine);
    EXPECT_EQ(pressesDown(on.bridge), (std::vector<std::string>{"key 79", "key 80", "key 79", "key 79", "key 79",
                                                                "key 80", "key 40"}));
    EXPECT_TRUE(focusReaches(on.phone, "Count"));

    // A click on the app's Wi-Fi switch moves the focus there and flips it.
    const auto app = tvScreen(on.phone);
    clickAt(*on.engine, centreOf(app, "Wi-Fi"));
    EXPECT_TRUE(valueReaches(on.phone, "Wi-Fi", "0")) << tvScreen(on.phone).dump();
    EXPECT_TRUE(focusReaches(on.phone, "Wi-Fi"));
    // A click where nothing can take the focus is logged and selects
    // nothing; the presses queued behind it still go out.
    tolvane::testing::LoggedInfo info;
    const auto beforeMiss = pressesDown(on.bridge).size();
    clickAt(*on.engine, {0.9, 0.9});
    on.engine->touch(TouchPhase::began, {0.6, 0.3}, 0);
    on.engine->touch(TouchPhase::ended, {0.8, 0.3}, 0);
    EXPECT_TRUE(focusReaches(on.phone, "Count"));
    drainRemote(*on.engine);
    auto pressed = pressesDown(on.bridge);
    pressed.erase(pressed.begin(), pressed.begin() + static_cast<std::ptrdiff_t>(beforeMiss));
    EXPECT_EQ(pressed, (std::vector<std::string>{"key 80"}));
    const auto lines = info.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("] click: Nothing the focus can go to at (1747, 972) on Bench TV") != std::string::npos;
    })) << ::testing::PrintToString(lines);
    // Pinching and two fingers have no remote presses; nothing is sent.
    const auto before = pressesDown(on.bridge).size();
    EXPECT_THROW(on.engine->pinch({0.5, 0.5}, 2, 0.1), TolvaneError);
    on.engine->magnify({0.5, 0.5}, 1.2, ScrollPhase::began);
    drainRemote(*on.engine);
    EXPECT_EQ(pressesDown(on.bridge).size(), before);
}

TEST(NativeTVRemoteOnTV, GesturesWalkTheFocusAndTheRemotesButtonsGoBackAndHome) {
    LiveVirtualTV tv;
    auto& on = tv.on;
    const auto home = tvScreen(on.phone);

    // A swipe to the left presses the right arrow; a tap walks the focus
    // back to the app's icon and selects it.
    on.engine->swipe({{0.7, 0.5}, {0.5, 0.5}}, 0.2, 0);
    EXPECT_TRUE(focusReaches(on.phone, "Settings"));
    on.engine->tap(centreOf(home, "Tolvane Test"));
    EXPECT_TRUE(appInFront(on.phone, tvTestApp));

    // A double tap on Count walks there and selects it twice.
    const auto app = tvScreen(on.phone);
    on.engine->doubleTap(centreOf(app, "Count"));
    EXPECT_TRUE(valueReaches(on.phone, "Count", "2")) << tvScreen(on.phone).dump();

    // A long press holds select on what has the focus: one more count.
    on.engine->longPress(centreOf(app, "Count"), 0.3);
    EXPECT_TRUE(valueReaches(on.phone, "Count", "3")) << tvScreen(on.phone).dump();

    // Menu goes back to the home screen; Lock is no button of the remote.
    on.engine->press(HardwareButton::menu);
    EXPECT_TRUE(appInFront(on.phone, std::nullopt));
    try {
        on.engine->press(HardwareButton::lock);
        ADD_FAILURE() << "lock was pressed";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(),
                  "Apple TV's remote has no Lock button: home is the TV button, select and menu click and go back");
    }
    // Select opens the icon with the focus; the TV button goes home.
    on.engine->press(HardwareButton::select);
    EXPECT_TRUE(appInFront(on.phone, tvTestApp));
    on.engine->press(HardwareButton::home);
    EXPECT_TRUE(appInFront(on.phone, std::nullopt));

    EXPECT_EQ(pressesDown(on.bridge),
              (std::vector<std::string>{"key 79", "key 80", "key 40",    // swipe, tap
                                        "key 40", "key 40",              // double tap on what has the focus
                                        "key 40",                        // long press
                                        "key 41", "key 40", "button 12:64"}));
}

TEST(NativeTVRemoteOnTV, WithTheButtonsChosenTheRemotesOwnButtonsMoveTheFocus) {
    auto defaults = UserDefaults::inMemory();
    defaults->set(std::string(TVRemote::inputDefault), "buttons");
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    LiveVirtualTV tv;
    auto& on = tv.on;
    const auto home = tvScreen(on.phone);

    // The Mac's right arrow key, live, is the remote's right button.
    KeyInput right;
    right.keyCode = 124;  // the Mac's right arrow
    right.isDown = true;
    on.engine->key(right);
    right.isDown = false;
    on.engine->key(right);
    EXPECT_TRUE(focusReaches(on.phone, "Settings"));
    // A scroll to the right is the left button; the click selects with the
    // remote's select.
    on.engine->scroll({0.5, 0.5}, {0, 0}, ScrollPhase::began);
    on.engine->scroll({0.5, 0.5}, {0.1, 0}, ScrollPhase::changed);
    EXPECT_TRUE(focusReaches(on.phone, "Tolvane Test"));
    clickAt(*on.engine, centreOf(home, "Tolvane Test"));
    EXPECT_TRUE(appInFront(on.phone, tvTestApp));
    on.engine->press(HardwareButton::menu);
    EXPECT_TRUE(appInFront(on.phone, std::nullopt));
    drainRemote(*on.engine);
    EXPECT_EQ(pressesDown(on.bridge),
              (std::vector<std::string>{"button 1:138", "button 1:139", "button 1:137", "button 1:134"}));
}

}  // namespace
}  // namespace tolvane
