// A phone paired by Debian's idevicepair, as a user pairs one whose usbmuxd
// doesn't pair it by itself: the bridge opens its lockdown session with the
// record idevicepair saved with usbmuxd, as with one usbmuxd made.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "DeviceTaskRun.h"
#include "OutsideClients.h"

namespace tolvane::bridge::files {
namespace {

using Json = nlohmann::json;
using ::tolvane::bridge::testing::DeviceTaskPhone;
using ::tolvane::bridge::testing::DeviceTaskRun;
using ::tolvane::testing::ChildProcess;
using ::tolvane::testing::VirtualIPhone;

TEST(HostMadePairing, APhonePairedByIdevicepairServesTheBridge) {
    DeviceTaskPhone phone(tolvane::testing::withTrust(VirtualIPhone::Trust::leaveAlone));
    ASSERT_TRUE(phone.phone.waitForTrust("pending"));
    {
        DeviceTaskRun task(phone.udid(), Json{{"op", "vitals"}});
        EXPECT_EQ(task.error(), "this computer isn't paired with the device");
    }
    EXPECT_EQ(tolvane::testing::runLibimobiledevice(phone.phone, "idevicepair", {"pair"}).end,
              ChildProcess::exitedWith(1));
    phone.phone.tapTrust();
    ASSERT_TRUE(phone.phone.waitForTrust("trusted"));
    const auto paired = tolvane::testing::runLibimobiledevice(phone.phone, "idevicepair", {"pair"});
    ASSERT_EQ(paired.end, ChildProcess::exitedWith(0)) << paired.output;

    DeviceTaskRun task(phone.udid(), Json{{"op", "vitals"}});
    EXPECT_EQ(task.reply()["battery"]["level"], 76) << task.reply().dump();
}

}  // namespace
}  // namespace tolvane::bridge::files
