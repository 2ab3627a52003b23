// The virtual iPhone's per-service state: one object per type for the
// device's life, made with the device when the type wants it.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "appledevice/DeviceState.h"

namespace {

using tolvane::appledevice::DeviceHome;
using tolvane::appledevice::DeviceIdentity;
using tolvane::appledevice::DeviceState;

struct Counter {
    int count = 0;
};

struct KnowsItsDevice {
    explicit KnowsItsDevice(DeviceState& device) : name(device.identity().name), counter(device.part<Counter>()) {}
    std::string name;
    Counter& counter;
};

TEST(DeviceStateParts, EachTypeIsMadeOnceAndMayAskForAnotherWhileBeingMade) {
    tolvane::testing::TempDir home;
    DeviceIdentity identity;
    identity.name = "Parts Phone";
    DeviceState device(DeviceHome(home.path() / "iphone"), identity);
    device.part<Counter>().count = 3;
    EXPECT_EQ(device.part<Counter>().count, 3);

    auto& knows = device.part<KnowsItsDevice>();
    EXPECT_EQ(knows.name, "Parts Phone");
    EXPECT_EQ(&knows.counter, &device.part<Counter>());
    EXPECT_EQ(&knows, &device.part<KnowsItsDevice>());
}

}  // namespace
