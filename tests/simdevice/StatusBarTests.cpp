/*
 * Compares the pixels of the strip across the top of the phone before and after a change. One test
 * moves the device's clock past a minute; the other sets and clears one overridden field at a
 * time. Each starts its own device.
 */
#include <gtest/gtest.h>

#include "HostedDevice.h"
#include "TestSupport.h"
#include "simdevice/Scene.h"

namespace tolvane::simdevice {
namespace {

using tolvane::testing::waitUntil;

Rect statusBarOf(const HostedDevice& d) { return Rect(0, 0, d.interfacePoints().width, statusBarHeight); }

TEST(StatusBar, TheClockIsRedrawnWhenItsMinuteChanges) {
    HostedDevice phone;
    const Rect bar = statusBarOf(phone);
    const auto before = phone.pixelsOf(bar);
    const auto sequence = phone.picture().sequence;
    phone.clock().advance(std::chrono::seconds(1));
    // Within the minute nothing is drawn; the next minute is.
    phone.clock().advance(std::chrono::seconds(60));
    ASSERT_TRUE(waitUntil([&] { return phone.picture().sequence > sequence; }));
    EXPECT_EQ(phone.picture().sequence, sequence + 2);
    EXPECT_NE(phone.pixelsOf(bar), before);
}

TEST(StatusBar, AnOverrideReplacesWhatItNamesUntilItIsCleared) {
    HostedDevice phone;
    const Rect bar = statusBarOf(phone);
    const auto own = phone.pixelsOf(bar);
    struct Case {
        const char* name;
        StatusBarOverride shown;
    };
    // These start as empty overrides and are filled by position below, so their order must match
    // the indices 0, 1 and 2.
    Case cases[] = {{"time", {}}, {"carrier", {}}, {"battery", {}}};
    cases[0].shown.time = "9:41";
    cases[1].shown.carrier = "Other";
    cases[2].shown.batteryLevel = 12;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        phone.device().setStatusBarOverride(c.shown);
        EXPECT_NE(phone.pixelsOf(bar), own);
        // Clearing inside the loop keeps one case's field from making the next one differ.
        phone.device().setStatusBarOverride(std::nullopt);
        EXPECT_EQ(phone.pixelsOf(bar), own);
    }
}

}  // namespace
}  // namespace tolvane::simdevice
