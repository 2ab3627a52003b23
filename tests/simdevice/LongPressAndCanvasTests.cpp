// What a held touch does, and the drawing app's canvas, which keeps the
// strokes fingers make on it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "HostedDevice.h"
#include "screens/Screens.h"
#include "simdevice/VirtualDevice.h"

namespace tolvane::simdevice {
namespace {

using namespace std::chrono_literals;

TEST(VirtualDeviceHold, AHeldTouchDoesTheLongPressActionWhereThereIsOne) {
    struct Case {
        const char* element;
        std::chrono::milliseconds held;
        std::string before, after;
    };
    const std::vector<Case> cases = {
        {"counter", 400ms, "2", "3"},  // not held long enough: a tap
        {"counter", 500ms, "2", "0"},
        {"counter", 3000ms, "2", "0"},
        {"wifi", 1000ms, "1", "0"},  // no long-press action: it toggles as a tap does
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " " + std::to_string(c.held.count()) + " ms");
        HostedDevice phone;
        ASSERT_TRUE(phone.device().launchApp(testAppBundleID, 4242));
        phone.tap("counter");
        phone.tap("counter");
        const auto at = phone.element(c.element).frame.center();
        EXPECT_EQ(phone.element(c.element).value, c.before);
        phone.touch(0, at);
        phone.clock().advance(c.held);
        phone.touch(2, at);
        EXPECT_EQ(phone.element(c.element).value, c.after);
    }
}

TEST(VirtualDeviceCanvas, EachTouchIsAStrokeThatIsCountedAndDrawn) {
    HostedDevice phone;
    ASSERT_TRUE(phone.device().launchApp(sketchAppBundleID, 4343));
    const auto canvas = phone.element("canvas");
    EXPECT_EQ(canvas.role, "AXImage");
    EXPECT_EQ(canvas.automationType, 43);
    EXPECT_EQ(canvas.label, "Canvas");
    EXPECT_EQ(canvas.value, "0 strokes");
    const Rect f = canvas.frame;
    const Rect onTheLine(f.minX() + 95, f.minY() + 98, 10, 4);
    const Rect awayFromIt(f.minX() + 95, f.minY() + 300, 10, 4);
    const auto lineBefore = phone.pixelsOf(onTheLine);
    const auto awayBefore = phone.pixelsOf(awayFromIt);

    phone.drag({f.minX() + 50, f.minY() + 100}, {f.minX() + 150, f.minY() + 100});
    EXPECT_EQ(phone.element("canvas").value, "1 stroke");
    EXPECT_NE(phone.pixelsOf(onTheLine), lineBefore);
    EXPECT_EQ(phone.pixelsOf(awayFromIt), awayBefore);

    // A short one, and a touch in place: a dot.
    phone.drag({f.minX() + 20, f.minY() + 200}, {f.minX() + 24, f.minY() + 200});
    phone.tap(Point{f.minX() + 100, f.minY() + 302});
    EXPECT_EQ(phone.element("canvas").value, "3 strokes");
    EXPECT_NE(phone.pixelsOf(awayFromIt), awayBefore);

    // The strokes belong to the running app.
    phone.device().terminateApp(sketchAppBundleID);
    ASSERT_TRUE(phone.device().launchApp(sketchAppBundleID, 4344));
    EXPECT_EQ(phone.element("canvas").value, "0 strokes");
    EXPECT_EQ(phone.pixelsOf(onTheLine), lineBefore);
}

}  // namespace
}  // namespace tolvane::simdevice
