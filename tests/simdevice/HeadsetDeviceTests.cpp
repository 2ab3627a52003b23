// A virtual headset: the test app floats in a window, and the gaze messages
// the system's client builds, byte for byte, reach it through the legacy
// input service as looks (a dot where the user looks), pinches (taps) and
// pinches that move (drags).
#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HostedDevice.h"
#include "screens/InterfaceTurns.h"
#include "private/VirtualDeviceProtocol.h"
#include "simdevice/DeviceServices.h"
#include "simdevice/GazePinch.h"
#include "screens/Screens.h"
#include "simulator/SimulatorGazeClient.h"

namespace tolvane::simdevice {
namespace {

using priv::XpcValue;
namespace protocol = priv::virtualdevice;

constexpr const char* headsetType = "RealityDevice14,1";

// The direction from the eye to a point of the display (points), as the
// system's engine aims a look: (2x - 1, (1 - 2y) / aspect, -1), made unit.
std::array<float, 4> lookAt(Size display, Point p) {
    const double x = p.x / display.width, y = p.y / display.height, aspect = display.width / display.height;
    const double v[3] = {2 * x - 1, (1 - 2 * y) / aspect, -1};
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {float(v[0] / length), float(v[1] / length), float(v[2] / length), 0};
}

struct Headset : HostedDevice {
    DeviceServices services{device()};
    std::unique_ptr<ServiceSession> legacy = services.open(protocol::legacyHIDService, [](XpcValue) {}, nullptr);

    Headset() : HostedDevice(headsetType) { EXPECT_TRUE(device().launchApp(testAppBundleID, 4242)); }

    // One message of the system's client: a look at a point, the hand moved
    // by `hand`, pinching or not.
    void send(Point at, bool pinched, std::array<float, 4> hand = {}) {
        sendLook(lookAt(interfacePoints(), at), pinched, hand);
    }
    void sendLook(std::array<float, 4> look, bool pinched, std::array<float, 4> hand = {}) {
        const auto bytes = SimulatorGazeClient::message(pinched, 42, {look, hand});
        EXPECT_EQ(legacy->handle(XpcValue::dictionary({{protocol::bytesKey, XpcValue::data(bytes)}}), true),
                  XpcValue::dictionary());
    }
};

TEST(HeadsetDevice, ShowsTheTestAppInAWindowOverTheRoom) {
    Headset headset;
    EXPECT_EQ(headset.display().width, 2560);
    EXPECT_EQ(headset.display().height, 1440);
    EXPECT_EQ(headset.display().scale, 2);
    const auto snapshot = headset.snapshot();
    const Rect window(440, 40, 400, 640);
    EXPECT_EQ(snapshot.elements[0].frame, window);  // the application is its window
    EXPECT_EQ(snapshot.size, (Size{1280, 720}));
    const auto counter = headset.element("counter").frame;
    EXPECT_EQ(counter, Rect(460, 160, 360, 50));
    // The room shows around the window, the app's own background inside it.
    const auto picture = headset.picture();
    EXPECT_NE(picture.pixel(20, 20), picture.pixel(int(window.minX() * 2) + 60, int(window.minY() * 2) + 60));
    EXPECT_EQ(picture.pixel(20, 20), picture.pixel(2540, 1420));
    // Nothing outside the window reacts to a touch.
    headset.tap(Point{100, 360});
    headset.tap(counter.center());
    EXPECT_EQ(headset.element("counter").value, "1");
}

struct GazeMessage {
    const char* at;  // "counter", "wifi", "room" (outside the window), "behind" (a look backwards)
    bool pinched;
    std::array<float, 4> hand;
};
struct GazeCase {
    const char* name;
    std::vector<GazeMessage> messages;
    const char* count;
    const char* wifi;
    const char* dotOver;  // where the dot shows at the end; "" for nowhere
};
const std::array<float, 4> handStill{};
const std::array<float, 4> handDownABit{0, -0.02f, 0, 0};  // 0.9% of the display's height: under 10 points
const std::array<float, 4> handDownFar{0, -0.2f, 0, 0};    // 64 points down

// Each case on a headset of its own: what the counter and the switch show
// afterwards, and where the dot is drawn. The cases are split over two
// tests because every headset draws 2560 x 1440 pictures, which a loaded
// machine makes slow.
void runGazeCases(const std::vector<GazeCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Headset headset;
        const std::map<std::string, Point> places{{"counter", headset.element("counter").frame.center()},
                                                  {"wifi", headset.element("wifi").frame.center()},
                                                  {"room", Point{100, 360}}};
        const auto before = headset.picture().samples();
        for (const auto& m : c.messages) {
            if (std::string(m.at) == "behind") {
                headset.sendLook({0, 0, 1, 0}, m.pinched, m.hand);
            } else {
                headset.send(places.at(m.at), m.pinched, m.hand);
            }
        }
        EXPECT_EQ(headset.element("counter").value, c.count);
        EXPECT_EQ(headset.element("wifi").value, c.wifi);
        // The dot is drawn where the user looks, and only there: elsewhere the
        // picture is that of a headset brought to the same state by touches.
        Headset plain;
        for (int i = std::stoi(c.count); i > 0; --i) plain.tap("counter");
        if (std::string(c.wifi) == "0") plain.tap("wifi");
        for (const auto& [name, point] : places) {
            const Rect around(point.x - 4, point.y - 4, 8, 8);
            EXPECT_EQ(headset.pixelsOf(around) != plain.pixelsOf(around), name == c.dotOver) << name;
        }
        if (!*c.dotOver && std::string(c.count) == "0" && std::string(c.wifi) == "1") {
            EXPECT_EQ(headset.picture().samples(), before);
        }
    }
}

TEST(HeadsetDevice, GazeMessagesLookTapAndDrag) {
    runGazeCases({
        {"a look alone", {{"counter", false, handStill}}, "0", "1", "counter"},
        {"a look then a pinch and a release",
         {{"counter", false, handStill}, {"counter", true, handStill}, {"counter", false, handStill}}, "1", "1",
         "counter"},
        {"a pinch and a release with no look before", {{"wifi", true, handStill}, {"wifi", false, handStill}}, "0",
         "0", "wifi"},
        {"a pinch whose hand moves a little still taps",
         {{"counter", true, handStill}, {"counter", true, handDownABit}, {"counter", false, handDownABit}}, "1", "1",
         "counter"},
        {"a pinch whose hand moves far drags instead",
         {{"counter", true, handStill}, {"counter", true, handDownFar}, {"counter", false, handDownFar}}, "0", "1",
         "wifi"},
    });
}

TEST(HeadsetDevice, GazeMessagesRepeatMissAndLookAway) {
    runGazeCases({
        {"two taps",
         {{"counter", true, handStill}, {"counter", false, handStill}, {"counter", true, handStill},
          {"counter", false, handStill}},
         "2", "1", "counter"},
        {"a release alone", {{"counter", false, handStill}, {"counter", false, handStill}}, "0", "1", "counter"},
        {"a pinch outside the window", {{"room", true, handStill}, {"room", false, handStill}}, "0", "1", "room"},
        {"a look backwards hides the dot", {{"counter", false, handStill}, {"behind", false, handStill}}, "0", "1", ""},
        {"a pinch looking backwards touches nothing", {{"behind", true, handStill}, {"behind", false, handStill}}, "0",
         "1", ""},
    });
}

TEST(HeadsetDevice, APinchThatMovesUpScrollsTheList) {
    Headset headset;
    headset.tap("list");
    const auto list = headset.element("rows").frame;
    auto firstRow = [&] {
        for (const auto& e : headset.snapshot().elements)
            if (e.role == "AXCell") return e.label;
        return std::string();
    };
    EXPECT_EQ(firstRow(), "Row 1");
    // The hand lifts 0.308 units: 2.24 units sweep the display's 720 points,
    // so the rows follow it 99 points up.
    const Point at{list.midX(), list.midY()};
    headset.send(at, false);
    headset.send(at, true);
    for (float up : {0.05f, 0.15f, 0.308f}) headset.send(at, true, {0, up, 0, 0});
    headset.send(at, false, {0, 0.308f, 0, 0});
    EXPECT_EQ(firstRow(), "Row 3");
    EXPECT_NEAR(headset.element("Row 3").frame.minY(), list.minY() + 2 * 44 - 99, 0.5);
}

TEST(HeadsetDevice, OnATurnedScreenTheDotAndThePinchFollowTheInterface) {
    // Looks are aimed at the upright panel; what they land on is turned with the interface.
    HostedDevice phone;
    ASSERT_TRUE(phone.device().launchApp(testAppBundleID, 4242));
    phone.device().setInterfaceOrientation(3);
    ASSERT_EQ(phone.turns(), 3);
    HostedDevice plain;
    ASSERT_TRUE(plain.device().launchApp(testAppBundleID, 4242));
    plain.device().setInterfaceOrientation(3);
    plain.tap("counter");

    const auto counter = phone.element("counter").frame;
    const Size interface = phone.interfacePoints();
    const Point onPanel = panelFraction({counter.midX() / interface.width, counter.midY() / interface.height}, 3);
    const Size panel = phone.panelPoints();
    DeviceServices services(phone.device());
    auto legacy = services.open(protocol::legacyHIDService, [](XpcValue) {}, nullptr);
    for (bool pinched : {false, true, false}) {
        const auto look = lookAt(panel, {onPanel.x * panel.width, onPanel.y * panel.height});
        legacy->handle(XpcValue::dictionary({{protocol::bytesKey,
                                              XpcValue::data(SimulatorGazeClient::message(pinched, 1, {look, {}}))}}),
                       true);
    }
    EXPECT_EQ(phone.element("counter").value, "1");
    const Rect around(counter.midX() - 4, counter.midY() - 4, 8, 8);
    EXPECT_NE(phone.pixelsOf(around), plain.pixelsOf(around));
    const Rect beside(counter.minX() + 4, counter.midY() - 4, 8, 8);
    EXPECT_EQ(phone.pixelsOf(beside), plain.pixelsOf(beside));
}

TEST(HeadsetDevice, WhereALookMeetsTheDisplay) {
    struct Case {
        std::array<float, 3> look;
        std::optional<Point> fraction;
    };
    const double aspect = 16.0 / 9;
    const Case cases[] = {
        {{0, 0, -1}, Point{0.5, 0.5}},
        {{1, 0, -1}, Point{1, 0.5}},          // the right edge
        {{-1, 1 / float(aspect), -1}, Point{0, 0}},  // the top left corner
        {{0, -0.5f / float(aspect), -1}, Point{0.5, 0.75}},
        {{0, 0, -2}, Point{0.5, 0.5}},        // not a unit vector: its direction counts
        {{1.5f, 0, -1}, std::nullopt},        // beside the display
        {{0, 0, 1}, std::nullopt},            // behind the eye
        {{0, 0, 0}, std::nullopt},            // along the display
        {{NAN, 0, -1}, std::nullopt},
    };
    for (const auto& c : cases) {
        GazeInput gaze;
        std::copy(c.look.begin(), c.look.end(), gaze.look);
        const auto fraction = lookedAt(gaze, aspect);
        ASSERT_EQ(fraction.has_value(), c.fraction.has_value()) << c.look[0] << " " << c.look[1] << " " << c.look[2];
        if (!fraction) continue;
        EXPECT_NEAR(fraction->x, c.fraction->x, 1e-6);
        EXPECT_NEAR(fraction->y, c.fraction->y, 1e-6);
    }
}

}  // namespace
}  // namespace tolvane::simdevice
