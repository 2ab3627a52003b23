#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "DeviceTaskRun.h"

namespace tolvane::bridge::files {
namespace {

using Json = nlohmann::json;
using ::tolvane::bridge::testing::DeviceTaskPhone;
using ::tolvane::bridge::testing::DeviceTaskRun;
using ::tolvane::testing::VirtualIPhone;

// Battery and storage from lockdown's domains, health, temperature and
// cycles from the diagnostics relay's power-source entry.
TEST(DeviceVitalsTask, ReadsLockdownAndThePowerSource) {
    DeviceTaskPhone phone;
    {
        DeviceTaskRun task(phone.udid(), Json{{"op", "vitals"}});
        EXPECT_EQ(task.reply(), Json::parse(R"({"battery":{"charging":true,"cycles":312,"external":true,"health":85,
            "level":76,"temperature":30.6},"storage":{"available":98500000000,"capacity":256000000000}})"));
    }
    ASSERT_EQ(phone.phone.control("lockdown-value com.apple.mobile.battery BatteryCurrentCapacity 120"), "ok");
    ASSERT_EQ(phone.phone.control("lockdown-value com.apple.mobile.battery BatteryIsCharging \"no\""), "ok");
    ASSERT_EQ(phone.phone.control("lockdown-value com.apple.disk_usage TotalDiskCapacity -1"), "ok");
    ASSERT_EQ(phone.phone.control(R"(power-source {"MaximumCapacityPercent":104,"Temperature":10000})"), "ok");
    DeviceTaskRun task(phone.udid(), Json{{"op", "vitals"}, {"transport", 1}});
    EXPECT_EQ(task.reply(), Json::parse(R"({"battery":{"external":true,"health":100,"level":100},
        "storage":{"available":98500000000,"capacity":0}})"));
}

// Without a power-source entry the battery keeps what lockdown said.
TEST(DeviceVitalsTask, AMissingPowerSourceLeavesItsMembersOut) {
    DeviceTaskPhone phone;
    ASSERT_EQ(phone.phone.control("power-source {}"), "ok");
    DeviceTaskRun task(phone.udid(), Json{{"op", "vitals"}});
    EXPECT_EQ(task.reply()["battery"], Json::parse(R"({"charging":true,"external":true,"level":76})"));
}

TEST(DeviceVitalsTask, FailsOnlyWhenLockdownCantBeReached) {
    {
        VirtualIPhone::Options untrusted;
        untrusted.trust = VirtualIPhone::Trust::leaveAlone;
        DeviceTaskPhone phone(untrusted);
        DeviceTaskRun task(phone.udid(), Json{{"op", "vitals"}});
        EXPECT_EQ(task.error(), "this computer isn't paired with the device");
    }
    DeviceTaskPhone phone;
    ASSERT_EQ(phone.phone.control("lock"), "ok");
    DeviceTaskRun task(phone.udid(), Json{{"op", "vitals"}});
    EXPECT_EQ(task.error(), "lockdown: the device is locked");
}

}  // namespace
}  // namespace tolvane::bridge::files
