// A simulator removed from the running app's list comes back through
// tolvane-cli devices add-back, which without a name lists what is off the
// list, as the README says.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "RunningHeadlessApp.h"
#include "StandInSimulators.h"
#include "TestSupport.h"

using namespace tolvane::testing;
using nlohmann::json;

namespace {

struct AddBackWithTheApp : ::testing::Test, HeadlessAppHome {
    void SetUp() override {
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
        app = std::make_unique<RunningHeadlessApp>(dir.path());
        app->start();
    }

    // A simulator made with the stand-in xcrun; booted when asked.
    std::string simulator(const std::string& name, bool boot) {
        const auto made = app->inside(binPath("xcrun"), {"simctl", "create", name, StandInSimulators::iPhone,
                                                         StandInSimulators::iOSRuntime});
        EXPECT_EQ(made.status(), 0) << made;
        const auto udid = made.out.substr(0, made.out.find_last_not_of("\r\n") + 1);
        if (boot) {
            EXPECT_EQ(app->inside(binPath("xcrun"), {"simctl", "boot", udid}).status(), 0);
        }
        return udid;
    }

    bool listed(const std::string& udid) {
        for (const auto& device : app->cli({"devices", "--json"}).json().value("devices", json::array()))
            if (device.value("udid", "") == udid) return true;
        return false;
    }

    std::unique_ptr<RunningHeadlessApp> app;
};

TEST_F(AddBackWithTheApp, ARemovedSimulatorIsListedAndAddedBack) {
    const auto lab = simulator("Lab Phone", true);
    simulator("Spare Phone", false);
    ASSERT_TRUE(waitUntil([&] { return listed(lab); }, std::chrono::seconds(60)));

    const auto none = app->cli({"devices", "add-back"});
    EXPECT_EQ(none.status(), 0) << none;
    EXPECT_EQ(none.out, "No device is off Tolvane's list.\n");

    const auto removed = app->cli({"devices", "remove", "Lab Phone"});
    ASSERT_EQ(removed.status(), 0) << removed;
    EXPECT_FALSE(listed(lab));
    const auto others = app->cli({"simulators", "list"});
    EXPECT_NE(others.out.find("Not in the list"), std::string::npos) << others;

    const auto listing = app->cli({"devices", "add-back"});
    EXPECT_EQ(listing.status(), 0) << listing;
    EXPECT_EQ(listing.out, "Off the list: Lab Phone (" + lab +
                               "). tolvane-cli devices add-back <name or UDID> puts one back.\n");
    const auto asJSON = app->cli({"devices", "add-back", "--json"});
    EXPECT_EQ(asJSON.json()["devices"], (json::array({{{"name", "Lab Phone"}, {"udid", lab}}}))) << asJSON;

    // Never on the list is not removed: it's told how it joins.
    const auto never = app->cli({"devices", "add-back", "Spare Phone"});
    EXPECT_EQ(never.status(), 1) << never;
    EXPECT_NE(never.err.find("Spare Phone isn't off Tolvane's list: it was never on it"), std::string::npos) << never;

    const auto added = app->cli({"devices", "add-back", "lab phone"});
    ASSERT_EQ(added.status(), 0) << added;
    EXPECT_EQ(added.out, "Added Lab Phone back to Tolvane's list.\n");
    EXPECT_TRUE(waitUntil([&] { return listed(lab); }, std::chrono::seconds(30)));
    EXPECT_EQ(app->cli({"devices", "add-back"}).out, "No device is off Tolvane's list.\n");
}

}  // namespace
