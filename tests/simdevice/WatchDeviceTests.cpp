// A virtual Apple Watch: a small screen driven by touches as an iPhone's,
// a Digital Crown that scrolls the list in front, and its side button.
#include <gtest/gtest.h>

#include "HostedDevice.h"
#include "TestSupport.h"
#include "screens/Screens.h"

namespace tolvane::simdevice {
namespace {

constexpr const char* watchProduct = "Watch7,18";

// The label of the first list row that can be seen.
std::string firstRow(const HostedDevice& device) {
    for (const auto& e : device.snapshot().elements)
        if (e.role == "AXCell") return e.label;
    return "";
}

struct WatchWithTestApp : HostedDevice {
    WatchWithTestApp() : HostedDevice(watchProduct) { EXPECT_TRUE(device().launchApp(testAppBundleID, 4343)); }
};

TEST(VirtualWatch, HasA416By496DisplayAndTheTestAppsList) {
    WatchWithTestApp watch;
    const auto displays = watch.device().displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].width, 416);
    EXPECT_EQ(displays[0].height, 496);
    EXPECT_EQ(displays[0].scale, 2);
    EXPECT_EQ(displays[0].displayClass, 0);
    EXPECT_EQ(firstRow(watch), "Row 1");
    // Touches work as on an iPhone.
    watch.tap("counter");
    EXPECT_EQ(watch.element("counter").value, "1");
}

TEST(VirtualWatch, TheCrownScrollsTheListAndStopsAtItsEnds) {
    WatchWithTestApp watch;
    // Thirty rows of 40 points in a list 148 points high: at most 1052
    // points down, where row 27 is the first that can be seen.
    struct Turn {
        int phase;
        double y;
        const char* firstRow;
        bool redrawn;
    };
    const Turn turns[] = {
        {1, 0, "Row 1", false},        {2, 180, "Row 2", true},  {4, 0, "Row 2", false},
        {2, -90, "Row 1", true},       {2, -600, "Row 1", true}, {2, -3, "Row 1", false},
        {2, 3 * 1052, "Row 27", true}, {2, 300, "Row 27", false}, {2, -120, "Row 26", true},
    };
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.y);
        const auto drawn = watch.picture().sequence;
        watch.device().scroll(0, turn.y, 0, turn.phase);
        EXPECT_EQ(firstRow(watch), turn.firstRow);
        EXPECT_EQ(watch.picture().sequence != drawn, turn.redrawn);
    }
}

TEST(VirtualWatch, OnlyAWatchsCrownScrolls) {
    struct Case {
        const char* product;
    };
    for (const auto& c : {Case{"iPhone18,1"}, Case{"AppleTV14,1"}}) {
        SCOPED_TRACE(c.product);
        HostedDevice other{c.product};
        ASSERT_TRUE(other.device().launchApp(testAppBundleID));
        if (!other.has("List")) continue;  // a TV's test app has no list
        other.tap("List");
        const auto before = firstRow(other);
        other.device().scroll(0, 600, 0, 2);
        EXPECT_EQ(firstRow(other), before);
    }
    // Nor does a locked watch, or one showing its home screen.
    HostedDevice watch{watchProduct};
    watch.device().scroll(0, 600, 0, 2);
    ASSERT_TRUE(watch.device().launchApp(testAppBundleID));
    EXPECT_EQ(firstRow(watch), "Row 1");
    watch.device().button(0x0C, 0x95, true);
    watch.device().button(0x0C, 0x95, false);
    watch.device().scroll(0, 600, 0, 2);
    watch.device().button(0x0C, 0x95, true);
    watch.device().button(0x0C, 0x95, false);
    EXPECT_EQ(firstRow(watch), "Row 1");
}

TEST(VirtualWatch, TheSideButtonLocksAndWakesAndMuteChangesNothing) {
    WatchWithTestApp watch;
    struct Press {
        std::uint32_t page, usage;
        bool locked;
    };
    const Press presses[] = {{0x0C, 0x95, true}, {0xFF01, 0x20, true}, {0x0C, 0x95, false}, {0xFF01, 0x20, false}};
    for (const auto& press : presses) {
        SCOPED_TRACE(press.page);
        const auto sequence = watch.picture().sequence;
        watch.device().button(press.page, press.usage, true);
        watch.device().button(press.page, press.usage, false);
        EXPECT_EQ(watch.device().isLocked(), press.locked);
        EXPECT_EQ(watch.picture().sequence != sequence, press.page == 0x0C);
    }
    EXPECT_EQ(watch.element("counter").value, "0");
}

}  // namespace
}  // namespace tolvane::simdevice
