/*
 * Runs a simulated foldable in the test process and drives it through its pose controls and
 * touches, checking which display is lit, where touches land and how the interface turns. The
 * hinge angle decides between cover and inner display, and that choice in turn affects both touch
 * routing and the meaning of the orientation picker. State carries over from step to step within a
 * test, so the order of the steps matters. A last test sends the same controls to a phone, which
 * must not react.
 */
#include <gtest/gtest.h>

#include "HostedDevice.h"
#include "TestSupport.h"
#include "screens/Screens.h"

namespace tolvane::simdevice {
namespace {

using tolvane::testing::waitUntil;

// Looks at a grid of pixels instead of all of them: on the 1398 by 2034 cover that is 30 columns
// by 39 rows, or 1170 samples. The mask drops the top byte, so only the three colour bytes count.
bool allBlack(const HostedDevice::Picture& p) {
    for (int y = 0; y < p.height; y += 53)
        for (int x = 0; x < p.width; x += 47)
            if (p.pixel(x, y) & 0xFFFFFF) return false;
    return true;
}

// The front picture of one of the device's displays.
HostedDevice::Picture pictureOf(HostedDevice& d, std::uint32_t id) { return d.picture(id); }

// Reads the display information that clients receive, not displays(), so tests can check that the
// two agree. Gives the first active display, or nothing when none is.
std::optional<std::uint64_t> activeDisplay(VirtualDevice& device) {
    const auto info = device.displayInfo();
    for (const auto& d : *info["displays"].asArray())
        if (d["active"].asBool() == true) return d["displayId"].asUint64();
    return std::nullopt;
}

TEST(FoldableDevice, HasACoverAndAnInnerDisplayAndStartsOpen) {
    HostedDevice fold{std::string(foldableProductType)};
    const auto displays = fold.device().displays();
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].role, "cover");
    EXPECT_EQ(displays[0].width, 1398);
    EXPECT_EQ(displays[0].height, 2034);
    EXPECT_FALSE(displays[0].active);
    EXPECT_EQ(displays[1].role, "inner");
    EXPECT_EQ(displays[1].width, 2007);
    EXPECT_EQ(displays[1].height, 2853);
    EXPECT_TRUE(displays[1].active);
    EXPECT_EQ(activeDisplay(fold.device()), 2u);
    EXPECT_TRUE(allBlack(pictureOf(fold, 1)));
    EXPECT_FALSE(allBlack(pictureOf(fold, 2)));
}

// One device goes through all the steps, because the result depends on where the hinge came from.
// At 60 degrees the cover is in use on the way up from 4, but the inner display on the way down
// from 96. The limits are exact: 95 does not switch yet, and 5 still keeps the inner display on
// while 4.9 does not.
TEST(FoldableDevice, TheInnerDisplayComesOnPast95DegreesAndStaysOnUntilClosed) {
    HostedDevice fold{std::string(foldableProductType)};
    struct Step {
        double angle;
        std::uint64_t active;
    };
    const Step steps[] = {{120, 2}, {4, 1}, {60, 1}, {95, 1}, {96, 2}, {60, 2}, {5, 2}, {4.9, 1}, {180, 2}, {0, 1}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.angle);
        fold.device().poseControl("hinge-slider-control", step.angle);
        EXPECT_EQ(activeDisplay(fold.device()), step.active);
        // Display numbers start at 1 and list positions at 0.
        EXPECT_EQ(fold.device().displays()[step.active - 1].active, true);
        EXPECT_TRUE(allBlack(pictureOf(fold, step.active == 1 ? 2 : 1)));
        EXPECT_FALSE(allBlack(pictureOf(fold, step.active)));
    }
}

TEST(FoldableDevice, TouchesReachTheDisplayInUseOnly) {
    HostedDevice fold{std::string(foldableProductType)};
    fold.device().launchApp(testAppBundleID);
    fold.device().poseControl("hinge-slider-control", 0);
    // Baselines are taken after the launch and the folding, since both may draw.
    const auto frames = fold.eventCount(DeviceEvent::Kind::frame);
    const auto innerSequence = pictureOf(fold, 2).sequence;
    const auto coverSequence = pictureOf(fold, 1).sequence;
    fold.tap("counter");  // target 0: the display in use, the cover
    EXPECT_EQ(fold.element("counter").value, "1");
    EXPECT_TRUE(waitUntil([&] { return fold.eventCount(DeviceEvent::Kind::frame) >= frames + 1; }));
    // Only the cover is drawn again: the inner panel that is off stays black.
    EXPECT_EQ(pictureOf(fold, 1).sequence, coverSequence + 2);
    EXPECT_EQ(pictureOf(fold, 2).sequence, innerSequence);
    // The inner display is off: a touch aimed at it does nothing.
    const auto counter = fold.element("counter").frame;
    // Touch positions are fractions of the panel, so the counter's centre in points is divided by
    // the panel's size: a centre halfway across gives x 0.5.
    const Size cover = fold.panelPoints();
    for (int type : {0, 2}) {
        DigitizerInput input;
        input.x = counter.midX() / cover.width;
        input.y = counter.midY() / cover.height;
        input.eventType = type;
        input.target = 2;
        fold.device().digitizer(input);
    }
    EXPECT_EQ(fold.element("counter").value, "1");
}

TEST(FoldableDevice, TheOrientationPickerTurnsTheInterfaceCountingFromTheOpenPanel) {
    // The picker's numbers: 0 portrait, 1 landscape right, 2 upside down, 3 landscape left.
    struct Case {
        double hinge;
        double picker;
        std::uint32_t uiOrientation;
    };
    // Opening shifts the picker by one step: an open device at picker p gives what a closed one
    // gives at p + 1, wrapping after 3. So open at 0 equals closed at 1 (3), and open at 3 equals
    // closed at 0 (1).
    const Case cases[] = {
        {0, 0, 1}, {0, 1, 3}, {0, 2, 2}, {0, 3, 4}, {180, 3, 1}, {180, 0, 3}, {180, 1, 2}, {180, 2, 4},
    };
    HostedDevice fold{std::string(foldableProductType)};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.picker) + (c.hinge > 0 ? " open" : " closed"));
        fold.device().poseControl("hinge-slider-control", c.hinge);
        fold.device().poseControl("orientation-picker-control", c.picker);
        EXPECT_EQ(fold.device().uiOrientation(1), c.uiOrientation);
    }
    // The hinge is still at 180 from the last case, so picker 0 must give 3.
    fold.device().poseControl("orientation-picker-control", 0.0);
    EXPECT_EQ(fold.device().uiOrientation(1), 3u);
    // Numbers and controls it doesn't know change nothing.
    fold.device().poseControl("elbow-control", 2.0);
    // Neither 7 nor 1.5 is a picker position. Rounding 1.5 would show up here, as 1 gives
    // orientation 2 and 2 gives 4.
    fold.device().poseControl("orientation-picker-control", 7.0);
    fold.device().poseControl("orientation-picker-control", 1.5);
    EXPECT_EQ(fold.device().uiOrientation(1), 3u);
}

// An unchanged sequence shows that the controls did not even cause a redraw.
TEST(FoldableDevice, APhoneIgnoresPoseControls) {
    HostedDevice phone;
    const auto sequence = phone.picture().sequence;
    phone.device().poseControl("hinge-slider-control", 0);
    phone.device().poseControl("orientation-picker-control", 2.0);
    EXPECT_EQ(phone.picture().sequence, sequence);
    EXPECT_EQ(phone.device().uiOrientation(1), 1u);
}

}  // namespace
}  // namespace tolvane::simdevice
