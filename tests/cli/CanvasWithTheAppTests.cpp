// The canvas tool against the real headless app on a virtual simulator:
// devices put on the canvas, listed and arranged, and the canvas there again
// after the app has quit and started anew.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "OnlineAndroidPhone.h"
#include "RunningHeadlessApp.h"
#include "TestSupport.h"

using namespace tolvane::testing;
using nlohmann::json;

namespace {

struct CanvasWithTheApp : ::testing::Test, HeadlessAppHome {
    void SetUp() override {
        // Skipping leaves SetUp before app is made, and the test body then doesn't run.
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
        app = std::make_unique<RunningHeadlessApp>(dir.path());
        app->start();
    }
    std::unique_ptr<RunningHeadlessApp> app;

    // The canvas tool's text answer.
    std::string canvas(const std::vector<std::string>& arguments) {
        // Puts call canvas in front of the given words. A status other than 0 is recorded as a
        // failure, but the text is still returned, so a call that is meant to be refused has to go
        // through app->cli instead.
        std::vector<std::string> words{"call", "canvas"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        const auto run = app->cli(words);
        EXPECT_EQ(run.status(), 0) << run;
        return run.out;
    }
};

TEST_F(CanvasWithTheApp, ACanvasOfASimulatorIsListedArrangedAndKeptAcrossARestart) {
    const auto started = app->cli({"call", "start_simulator", "model=iPhone 17", "name=Canvas Phone"});
    ASSERT_EQ(started.status(), 0) << started;
    const auto devices = app->cli({"devices", "--json"});
    ASSERT_EQ(devices.status(), 0) << devices;
    std::string udid;
    // The parsed listing gets a name so that it lives through the loop, which refers into it. If
    // no device has the name, udid stays empty and the next check ends the test.
    const auto listing = devices.json();
    for (const auto& device : listing["devices"])
        if (device.value("name", "") == "Canvas Phone") udid = device.value("udid", "");
    ASSERT_FALSE(udid.empty()) << devices;

    EXPECT_NE(canvas({"action=list"}).find("The canvas is empty."), std::string::npos);

    const auto added = canvas({"action=add", "devices=[\"Canvas Phone\"]"});
    // The expected text stops right after the colon, so what the canvas says about the device's
    // state is left open.
    EXPECT_NE(added.find("Added Canvas Phone to the canvas.\n"
                         "Canvas “Canvas” (headless: no window shows it), left to right, top to bottom:\n"
                         "1. Canvas Phone (simulator, udid " + udid + "): "),
              std::string::npos)
        << added;
    // The device was added by name and is now named by its udid. Both must lead to the same entry,
    // or the canvas would hold it twice.
    EXPECT_NE(canvas({"action=add", "devices=[\"" + udid + "\"]"}).find("Already on the canvas."), std::string::npos);
    EXPECT_NE(canvas({"action=arrange"}).find("Arranged.\nCanvas “Canvas”"), std::string::npos);

    // The screenshot pictures the devices the app mirrors; a tool that works
    // on the device makes sure it is.
    const auto mirrored = app->cli({"call", "take_screenshot", "device=Canvas Phone"});
    ASSERT_EQ(mirrored.status(), 0) << mirrored;
    const auto shot = canvas({"action=screenshot"});
    EXPECT_NE(shot.find(" image; each screen's rect in it (x, y, width, height in pixels)"), std::string::npos) << shot;
    // The first two numbers are the x and y of the screen's corner in the picture. The width and
    // height that follow aren't fixed here.
    EXPECT_NE(shot.find("\nCanvas Phone: 48, 48, "), std::string::npos) << shot;
    EXPECT_NE(shot.find("\nImage: "), std::string::npos) << shot;

    // Called directly with --json, because exit status 1 is expected and the message is read from
    // the error object.
    const auto refused = app->cli({"call", "canvas", "action=add", "devices=[\"Nobody\"]", "--json"});
    EXPECT_EQ(refused.status(), 1) << refused;
    EXPECT_EQ(refused.json()["error"]["message"], "No device matches \"Nobody\". Call list_devices.") << refused;

    // The canvas is stored where the app keeps its settings and read back
    // at the next start.
    const auto stopped = app->stop();
    // The app has to end by itself with code 0 before the restart. After a crash or a kill, a
    // missing canvas would say nothing about whether it is stored.
    ASSERT_TRUE(stopped && stopped->exited && stopped->code == 0) << app->output();
    // The same RunningHeadlessApp starts again in the same home directory, which is how the new
    // process can find what the old one stored.
    app->start();
    const auto listed = canvas({"action=list"});
    EXPECT_NE(listed.find("Canvas “Canvas” (headless: no window shows it)"), std::string::npos) << listed;
    // The udid taken before the restart must still match, so it is the same simulator that came
    // back and not just one with an equal name.
    EXPECT_NE(listed.find("udid " + udid), std::string::npos) << listed;

    // It was the only device on the canvas, so the answer must report both the removal and an
    // empty canvas.
    const auto removed = canvas({"action=remove", "devices=[\"" + udid + "\"]"});
    EXPECT_NE(removed.find("off the canvas.\nThe canvas is empty."), std::string::npos) << removed;
}

// A virtual Android phone reached through Debian's adb, beside the
// simulator: both on one canvas, in the order they were put on it.
struct CanvasWithAPhone : ::testing::Test, HeadlessAppHome {
    // Declared before app, so the phone is set up before SetUp starts the app and is taken down
    // only after the app is gone.
    OnlineAndroidPhone online;
    void SetUp() override {
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
        app = std::make_unique<RunningHeadlessApp>(dir.path());
        app->start();
    }
    std::unique_ptr<RunningHeadlessApp> app;
};

TEST_F(CanvasWithAPhone, ASimulatorAndAnAndroidPhoneShareTheCanvas) {
    const auto started = app->cli({"call", "start_simulator", "model=iPhone 17", "name=Canvas Phone"});
    ASSERT_EQ(started.status(), 0) << started;
    std::string phone;
    // The phone appears some time after the app starts, so the list is asked for again until an
    // Android device with a name is in it, for at most 60 seconds.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto devices = app->cli({"devices", "--json"});
            const auto listing = devices.json();
            // An answer without devices counts as not yet, so the wait goes on instead of looking
            // up a key that isn't there.
            if (!listing.contains("devices")) return false;
            for (const auto& device : listing["devices"])
                if (device.value("kind", "") == "android") phone = device.value("name", "");
            return !phone.empty();
        },
        std::chrono::seconds(60)))
        << "the app never listed the phone";

    // The devices value is a JSON array written as text, so the names carry their own quotes. Its
    // order decides the numbering checked below: the simulator is 1 and the phone 2.
    const auto added = app->cli({"call", "canvas", "action=add", "devices=[\"Canvas Phone\",\"" + phone + "\"]"});
    ASSERT_EQ(added.status(), 0) << added;
    EXPECT_NE(added.out.find("Added Canvas Phone, " + phone + " to the canvas."), std::string::npos) << added;
    EXPECT_NE(added.out.find("\n1. Canvas Phone (simulator, udid "), std::string::npos) << added;
    EXPECT_NE(added.out.find("\n2. " + phone + " (Android device, udid "), std::string::npos) << added;
}

}  // namespace
