#include <gtest/gtest.h>

#include "android/UdevAndroidUSBSource.h"

using namespace tolvane;

// No phone is plugged into the machine the tests run on: what can be shown
// here is that the real udev enumeration runs and keeps out what isn't an
// Android phone, and that watching starts and stops cleanly.
TEST(UdevAndroidUSBSource, ReadsThisMachinesUSBDevices) {
    auto devices = UdevAndroidUSBSource::readDevices();
    for (const auto& device : devices) {
        EXPECT_NE(device.vendorID, 0x05AC);  // Apple's devices are never looked at
        if (device.vendorName) {
            EXPECT_FALSE(device.vendorName->empty());
        }
    }
    EXPECT_TRUE(std::is_sorted(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
        return a.locationID.value_or(0) < b.locationID.value_or(0);
    }));
    auto source = UdevAndroidUSBSource::create();
    source->watch([] {});
    source->refresh();
    source->stopWatching();
    source->stopWatching();
    source.reset();
}
