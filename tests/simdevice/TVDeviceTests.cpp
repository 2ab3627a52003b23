// A virtual Apple TV: no touches, a focus that the remote's keys move and
// activate, and Control Center's Power Off that puts it to sleep until its
// home process starts again.
#include <gtest/gtest.h>

#include <algorithm>

#include "HostedDevice.h"
#include "TestSupport.h"
#include "screens/Screens.h"

namespace tolvane::simdevice {
namespace {

using namespace std::chrono_literals;
using tolvane::testing::waitUntil;

constexpr const char* tvProduct = "AppleTV14,1";
// Usages of the HID keyboard page. The Home button isn't among them: holdHome sends it as usage
// 0x40 on page 0x0C.
constexpr std::uint32_t arrowRight = 0x4F, arrowLeft = 0x50, arrowDown = 0x51, arrowUp = 0x52;
constexpr std::uint32_t keyReturn = 0x28, keyEscape = 0x29;
// The value itself doesn't matter, only that it stays the same until the power-off test adds one
// to it to play a restarted home process.
constexpr std::int32_t pineBoardPid = 700;

class VirtualTV : public ::testing::Test {
protected:
    HostedDevice tv{tvProduct};

    void SetUp() override { tv.device().setShellProcess(pineBoardPid); }

    // The label of the focused element, "" when none has the focus.
    std::string focused() const {
        // One snapshot serves the whole method, because the focused index is only good for the
        // element list it came with. The index and the element's own flag must agree.
        const auto s = tv.snapshot();
        if (!s.focused) return "";
        EXPECT_TRUE(s.elements[*s.focused].focused);
        return s.elements[*s.focused].label;
    }
    void press(std::uint32_t usage) { tv.key(usage); }
    // The time between down and up passes on the device's clock, which is what lets the cases
    // below tell 999ms from 1000ms.
    void holdHome(std::chrono::milliseconds held) {
        tv.device().button(0x0C, 0x40, true);
        tv.clock().advance(held);
        tv.device().button(0x0C, 0x40, false);
    }
    // Needs the home screen with the test app's tile focused, as a fresh device has it. Return
    // starts a launch that isn't finished when the key is let go, hence the wait.
    void openTestApp() {
        ASSERT_EQ(focused(), "Tolvane Test");
        press(keyReturn);
        ASSERT_TRUE(waitUntil([&] { return tv.device().frontApp() == std::optional<std::string>(testAppBundleID); }));
    }
    // Samples a grid instead of reading the whole picture: at 1920 by 1080 that is 30 rows of 47
    // pixels. The mask leaves out the top byte, so only the colour has to be zero.
    bool isBlack() const {
        const auto p = tv.picture();
        for (int y = 0; y < p.height; y += 37)
            for (int x = 0; x < p.width; x += 41)
                if (p.pixel(x, y) & 0xFFFFFF) return false;
        return true;
    }
};

TEST_F(VirtualTV, HasOneClassOneDisplayAndHomeTilesWithTheTestAppFocused) {
    const auto displays = tv.device().displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].width, 1920);
    EXPECT_EQ(displays[0].height, 1080);
    EXPECT_EQ(displays[0].scale, 1);
    EXPECT_EQ(displays[0].displayClass, 1);
    EXPECT_TRUE(tv.has("Tolvane Test"));
    EXPECT_TRUE(tv.has("Settings"));
    EXPECT_EQ(focused(), "Tolvane Test");
    // The application element names the focused one.
    const auto s = tv.snapshot();
    ASSERT_TRUE(s.focused);
    // Exactly one flag in the whole list, so moving the focus has to clear the old element's flag
    // as well as set the new one's.
    EXPECT_EQ(std::count_if(s.elements.begin(), s.elements.end(), [](const auto& e) { return e.focused; }), 1);
}

TEST_F(VirtualTV, ArrowsMoveTheFocusToTheNearestElementThatWayAndStopAtEdges) {
    struct Step {
        std::uint32_t arrow;
        const char* focused;
    };
    // The steps are one walk, each starting where the last one ended, so a step can't be moved or
    // dropped alone. The two tiles lie side by side: Up and Down find nothing, and a second Right
    // stays on Settings instead of wrapping round.
    const Step home[] = {{arrowLeft, "Tolvane Test"}, {arrowUp, "Tolvane Test"}, {arrowRight, "Settings"},
                         {arrowRight, "Settings"},    {arrowDown, "Settings"},   {arrowLeft, "Tolvane Test"}};
    for (const auto& step : home) {
        press(step.arrow);
        EXPECT_EQ(focused(), step.focused) << std::hex << step.arrow;
    }
    openTestApp();
    // Count and Wi-Fi side by side, Show Alert under Count.
    const Step app[] = {{arrowLeft, "Count"},      {arrowRight, "Wi-Fi"}, {arrowRight, "Wi-Fi"},
                        {arrowDown, "Show Alert"}, {arrowDown, "Show Alert"}, {arrowUp, "Count"},
                        {arrowDown, "Show Alert"}, {arrowRight, "Wi-Fi"},     {arrowLeft, "Count"}};
    // The end of the walk shows that a move needn't stay in a row: Right from Show Alert reaches
    // Wi-Fi, which is higher up, while Left from Wi-Fi goes to Count beside it and not back to
    // Show Alert.
    for (const auto& step : app) {
        press(step.arrow);
        EXPECT_EQ(focused(), step.focused) << std::hex << step.arrow;
    }
}

TEST_F(VirtualTV, KeysActWhenLetGo) {
    // Down and up are sent apart here, so that the focus can be read while the key is still held.
    tv.device().keyboardKey(arrowRight, true);
    EXPECT_EQ(focused(), "Tolvane Test");
    tv.device().keyboardKey(arrowRight, false);
    EXPECT_EQ(focused(), "Settings");
}

TEST_F(VirtualTV, TheFocusIsDrawnAndFollowsTheArrows) {
    openTestApp();
    // Takes in 8 points beyond each side of the element, so that a mark drawn around the frame is
    // compared along with what is inside it.
    auto ringed = [&](const char* name) {
        const Rect f = tv.element(name).frame;
        return tv.pixelsOf(Rect(f.minX() - 8, f.minY() - 8, f.width() + 16, f.height() + 16));
    };
    const auto countFocused = ringed("counter");
    const auto wifiUnfocused = ringed("wifi");
    press(arrowRight);
    // Both must change, since one loses the mark and the other gains it. Going back must then give
    // the very same pixels, which fails if any of a mark is left behind.
    EXPECT_NE(ringed("counter"), countFocused);
    EXPECT_NE(ringed("wifi"), wifiUnfocused);
    press(arrowLeft);
    EXPECT_EQ(ringed("counter"), countFocused);
    EXPECT_EQ(ringed("wifi"), wifiUnfocused);
}

TEST_F(VirtualTV, ReturnActivatesTheFocusedElementAndEscapeGoesBack) {
    openTestApp();
    press(keyReturn);
    EXPECT_EQ(tv.element("counter").value, "1");
    press(arrowRight);
    press(keyReturn);
    EXPECT_EQ(tv.element("wifi").value, "0");

    // An alert takes the focus to its buttons; Escape closes it.
    press(arrowLeft);
    // The left arrow has brought the focus from Wi-Fi back to Count, and Show Alert is under that.
    press(arrowDown);
    press(keyReturn);
    ASSERT_TRUE(tv.has("Hello"));
    EXPECT_EQ(focused(), "OK");
    // OK and Cancel are side by side, so Down has nowhere to go and must not reach the app beneath
    // the alert.
    press(arrowDown);
    EXPECT_EQ(focused(), "OK");
    press(arrowRight);
    EXPECT_EQ(focused(), "Cancel");
    press(keyEscape);
    EXPECT_FALSE(tv.has("Hello"));
    // The focus comes back on Count, not on the Show Alert button that opened the alert, which is
    // why the next part presses Down again first.
    EXPECT_EQ(focused(), "Count");
    // The alert's button closes it too.
    press(arrowDown);
    press(keyReturn);
    ASSERT_TRUE(tv.has("Hello"));
    press(keyReturn);
    EXPECT_FALSE(tv.has("Hello"));

    // From the app's first screen, Escape goes home; at home it does nothing.
    press(keyEscape);
    EXPECT_FALSE(tv.device().frontApp());
    EXPECT_EQ(focused(), "Tolvane Test");
    // An unchanged sequence shows that the key caused no new picture at all, not just one that
    // looks the same.
    const auto drawn = tv.picture().sequence;
    press(keyEscape);
    EXPECT_EQ(tv.picture().sequence, drawn);
}

TEST_F(VirtualTV, TakesNoTouches) {
    const auto drawn = tv.picture().sequence;
    tv.tap("Settings");
    tv.drag({100, 500}, {900, 500});
    tv.tap("Tolvane Test");
    EXPECT_EQ(focused(), "Tolvane Test");
    EXPECT_FALSE(tv.device().frontApp());
    EXPECT_EQ(tv.picture().sequence, drawn);
}

TEST_F(VirtualTV, TheHomeButtonHeldOpensControlCenterAndPressedGoesHome) {
    struct Case {
        bool appInFront;
        std::chrono::milliseconds held;
        bool controlCenter;
        bool home;
    };
    // The limit is 1000ms and belongs to the long press: 999ms still goes home. `home` means no
    // app in front, so it is false while Control Center covers the app.
    const Case cases[] = {
        {true, 1000ms, true, false},
        {true, 1200ms, true, false},
        {true, 999ms, false, true},
        {true, 60ms, false, true},
        {false, 60ms, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held.count());
        if (c.appInFront) {
            ASSERT_TRUE(tv.device().launchApp(testAppBundleID));
        }
        holdHome(c.held);
        EXPECT_EQ(tv.has("Power Off"), c.controlCenter);
        if (c.controlCenter) {
            EXPECT_EQ(focused(), "Power Off");
        }
        EXPECT_EQ(!tv.device().frontApp(), c.home);
        // A short press, or Escape, closes Control Center where it was.
        if (c.controlCenter) {
            press(keyEscape);
            EXPECT_FALSE(tv.has("Power Off"));
            // Opens Control Center again to close it the other way. The 100ms press would go home
            // if the panel weren't there, so the app still being in front shows that the panel
            // used it up.
            holdHome(1s);
            holdHome(100ms);
            EXPECT_FALSE(tv.has("Power Off"));
            EXPECT_TRUE(tv.device().frontApp());
        }
        // Puts the device back on its home screen, where the last case has to start.
        tv.device().terminateApp(testAppBundleID);
    }
}

TEST_F(VirtualTV, PowerOffSleepsUntilTheHomeProcessStartsAgain) {
    openTestApp();
    holdHome(1200ms);
    // The arrows stay inside Control Center.
    for (auto arrow : {arrowLeft, arrowUp, arrowDown}) {
        press(arrow);
        EXPECT_EQ(focused(), "Power Off");
    }
    press(keyReturn);

    EXPECT_TRUE(isBlack());
    EXPECT_TRUE(tv.device().isLocked());
    auto asleep = tv.snapshot();
    // Asleep, only the home process's own element is left, and it has a name; awake, the first
    // element's label is empty.
    ASSERT_EQ(asleep.elements.size(), 1u);
    EXPECT_EQ(asleep.elements[0].label, "PineBoard");
    EXPECT_EQ(asleep.elements[0].pid, pineBoardPid);

    // Asleep, it takes nothing.
    const auto drawn = tv.picture().sequence;
    for (auto usage : {arrowRight, keyReturn, keyEscape}) press(usage);
    holdHome(60ms);
    // Awake, a hold this long would open Control Center.
    holdHome(1500ms);
    tv.device().setShellProcess(pineBoardPid);  // the same process: nothing new
    EXPECT_EQ(tv.picture().sequence, drawn);
    EXPECT_EQ(tv.snapshot().elements.size(), 1u);

    // A new home process wakes it, on its home screen.
    tv.device().setShellProcess(pineBoardPid + 1);
    EXPECT_FALSE(tv.device().isLocked());
    EXPECT_FALSE(isBlack());
    // Waking doesn't bring back the app that was in front at Power Off.
    EXPECT_FALSE(tv.device().frontApp());
    EXPECT_EQ(focused(), "Tolvane Test");
    EXPECT_EQ(tv.snapshot().elements[0].label, "");
    EXPECT_FALSE(tv.has("Power Off"));
}

}  // namespace
}  // namespace tolvane::simdevice
