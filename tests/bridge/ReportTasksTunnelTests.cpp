#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "DeviceTaskRun.h"
#include "MacStandIns.h"
#include "TestSupport.h"

namespace tolvane::bridge::files {
namespace {

using Json = nlohmann::json;
using ::tolvane::bridge::testing::DeviceTaskPhone;
using ::tolvane::bridge::testing::DeviceTaskRun;
using ::tolvane::testing::waitUntil;

// A virtual iPhone that also shows on the network, which CoreDevice's
// stand-in reaches through a tunnel (transport 2: no usbmuxd link).
struct TunnelPhone {
    static tolvane::testing::VirtualIPhone::Options onNetwork(const tolvane::testing::MacStandIns& mac) {
        tolvane::testing::VirtualIPhone::Options options;
        options.network = mac.mac();
        return options;
    }
    tolvane::testing::MacStandIns mac;
    DeviceTaskPhone phone{onNetwork(mac)};
};

// Without a usbmuxd link the report, log and vitals tasks go through
// CoreDevice's tunnel: lockdown through RSD and every other service as its
// ".shim.remote" with the RSD check-in.
TEST(ReportTasksBehindTheTunnel, ReachEveryServiceThroughItsShim) {
    TunnelPhone tunnelPhone;
    DeviceTaskPhone& phone = tunnelPhone.phone;
    ASSERT_EQ(phone.phone.control(R"(crash-waiting Late.ips {"bug_type":"109"})"), "ok");
    {
        DeviceTaskRun task(phone.udid(), Json{{"op", "crash_list"}, {"transport", 2}, {"headers", true}});
        const Json reply = task.reply();
        ASSERT_EQ(reply["reports"].size(), 1u) << reply;
        EXPECT_EQ(reply["reports"][0]["path"], "/Late.ips");
        EXPECT_EQ(reply["reports"][0]["header"], Json({{"bug_type", "109"}}));
        EXPECT_EQ(phone.phone.control("crash-flushes"), "ok 1");
    }
    {
        DeviceTaskRun task(phone.udid(), Json{{"op", "crash_pull"}, {"transport", 2}, {"path", "/Late.ips"}});
        EXPECT_EQ(task.reply()["path"], "/Late.ips");
    }
    {
        DeviceTaskRun task(phone.udid(), Json{{"op", "vitals"}, {"transport", 2}});
        const Json reply = task.reply();
        EXPECT_EQ(reply["battery"]["level"], 76) << reply;
        EXPECT_EQ(reply["battery"]["health"], 85) << reply;
        EXPECT_EQ(reply["storage"]["capacity"], 256000000000) << reply;
    }
    DeviceTaskRun task(phone.udid(), Json{{"op", "syslog"}, {"transport", 2}, {"seconds", 600}});
    ASSERT_TRUE(waitUntil([&] { return phone.phone.control("log-readers") == "ok 1"; }, std::chrono::seconds(30)));
    ASSERT_EQ(phone.phone.control("log through the tunnel"), "ok");
    ASSERT_TRUE(task.waitForProgress(1));
    EXPECT_EQ(task.progress().front(), Json({{"lines", {"through the tunnel"}}}));
    task.cancel();
    EXPECT_EQ(task.error(), "cancelled");
}

// A table without the mover's shim means no flush; one without the store's
// shim fails the listing.
TEST(ReportTasksBehindTheTunnel, DoWithoutTheMoverButNotTheStore) {
    TunnelPhone tunnelPhone;
    DeviceTaskPhone& phone = tunnelPhone.phone;
    ASSERT_EQ(phone.phone.control(R"(crash Here.ips {"bug_type":"109"})"), "ok");
    ASSERT_EQ(phone.phone.control("rsd-hide com.apple.crashreportmover.shim.remote"), "ok");
    {
        DeviceTaskRun task(phone.udid(), Json{{"op", "crash_list"}, {"transport", 2}});
        EXPECT_EQ(task.reply()["reports"].size(), 1u);
        EXPECT_EQ(phone.phone.control("crash-flushes"), "ok 0");
    }
    ASSERT_EQ(phone.phone.control("rsd-hide com.apple.crashreportcopymobile.shim.remote"), "ok");
    DeviceTaskRun task(phone.udid(), Json{{"op", "crash_list"}, {"transport", 2}});
    EXPECT_EQ(task.error(), "crash reports: ServiceNotFound");
}

}  // namespace
}  // namespace tolvane::bridge::files
