// Two fingers on the virtual phone: they zoom and turn the zoom app's
// picture, and neither tap nor drag anything else.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "HostedDevice.h"
#include "screens/InterfaceTurns.h"
#include "screens/Screens.h"

namespace tolvane::simdevice {
namespace {

// Both fingers at once, at points of the interface.
void fingers(HostedDevice& phone, int eventType, Point first, Point second) {
    const Size size = phone.interfacePoints();
    const Point a = panelFraction({first.x / size.width, first.y / size.height}, phone.turns());
    const Point b = panelFraction({second.x / size.width, second.y / size.height}, phone.turns());
    DigitizerInput input;
    input.x = a.x;
    input.y = a.y;
    input.second = std::pair(b.x, b.y);
    input.eventType = eventType;
    phone.device().digitizer(input);
}

// Fingers on either side of `centre`, `apart` points from it at `degrees`
// (clockwise from the right), moved in steps to `toApart` and `toDegrees`.
void twoFingerMove(HostedDevice& phone, Point centre, double apart, double degrees, double toApart, double toDegrees,
                   int steps = 24) {
    auto place = [&](int type, double r, double angle) {
        const double a = angle * std::numbers::pi / 180;
        fingers(phone, type, {centre.x - r * std::cos(a), centre.y - r * std::sin(a)},
                {centre.x + r * std::cos(a), centre.y + r * std::sin(a)});
    };
    place(0, apart, degrees);
    for (int i = 1; i <= steps; ++i)
        place(i == steps ? 2 : 1, apart + (toApart - apart) * i / steps, degrees + (toDegrees - degrees) * i / steps);
}

TEST(TwoFingerTouch, TheZoomAppsPictureScalesAndTurns) {
    HostedDevice phone;
    ASSERT_TRUE(phone.device().launchApp(zoomAppBundleID, 4343));
    const auto picture = phone.element("picture");
    EXPECT_EQ(picture.label, "Picture");
    EXPECT_EQ(picture.value, "scale 1, rotation 0");
    const Point centre = picture.frame.center();

    twoFingerMove(phone, centre, 40, 0, 80, 0);
    EXPECT_EQ(phone.element("picture").value, "scale 2, rotation 0");
    twoFingerMove(phone, centre, 60, 0, 60, 90);
    EXPECT_EQ(phone.element("picture").value, "scale 2, rotation 90");
    // A whole turn back and a quarter more: the steps add up past half a turn.
    twoFingerMove(phone, centre, 60, 30, 60, 30 - 450, 90);
    EXPECT_EQ(phone.element("picture").value, "scale 2, rotation -360");
    twoFingerMove(phone, centre, 80, 0, 20, 0);
    EXPECT_EQ(phone.element("picture").value, "scale 0.5, rotation -360");
}

TEST(TwoFingerTouch, TwoFingersElsewhereNeitherTapNorDrag) {
    HostedDevice phone;
    ASSERT_TRUE(phone.device().launchApp(testAppBundleID, 4242));
    const auto counter = phone.element("counter").frame.center();
    fingers(phone, 0, {counter.x - 20, counter.y}, {counter.x + 20, counter.y});
    fingers(phone, 2, {counter.x - 20, counter.y}, {counter.x + 20, counter.y});
    EXPECT_EQ(phone.element("counter").value, "0");

    phone.tap("list");
    const auto list = phone.element("rows").frame;
    const auto row = phone.element("Row 2").frame;
    fingers(phone, 0, {list.midX() - 20, list.midY()}, {list.midX() + 20, list.midY()});
    fingers(phone, 1, {list.midX() - 20, list.midY() - 100}, {list.midX() + 20, list.midY() - 100});
    fingers(phone, 2, {list.midX() - 20, list.midY() - 100}, {list.midX() + 20, list.midY() - 100});
    EXPECT_EQ(phone.element("Row 2").frame, row);
}

}  // namespace
}  // namespace tolvane::simdevice
