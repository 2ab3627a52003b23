// The agent tools that reach a real device's state, on the virtual iPhone
// through a live engine: a lossless screenshot taken by the device itself,
// simulated locations and tracks, the volume pressed out, dark mode, the
// battery, the radios switched in Settings, the launch note on mirrored
// sensors and the shake through AssistiveTouch, each judged by the
// device's own state.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "apptools/AppHandlers.h"
#include "devicetools/DeviceHandlers.h"
#include "devicetools/Shake.h"
#include "EngineOnPhone.h"
#include "EngineTools.h"
#include "mcp/MCPCall.h"
#include "screentools/ScreenHandlers.h"
#include "support/FakeAgentHost.h"
#include "TestSupport.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using tolvane::testing::EngineOnPhone;

// The tools' context on a host whose one device is the engine's iPhone.
tt::ToolContext phoneContext(const EngineOnPhone& on, std::optional<std::int64_t> usbDeviceID = std::nullopt) {
    DeviceRecord record = on.engine->device();
    record.usbDeviceID = usbDeviceID;
    record.deviceClass = "iPhone";
    return tolvane::testing::engineToolContext(on.engine, nullptr, record);
}

std::string textsOf(const std::vector<MCPContent>& contents) {
    std::string joined;
    for (const auto& content : contents)
        if (content.kind == MCPContent::Kind::text) joined += (joined.empty() ? "" : "\n") + content.text;
    return joined;
}

TEST(NativeDeviceStateTools, ScreenshotLocationVolumeAndBatteryOnTheIPhone) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << "input never became ready";

    const auto context = phoneContext(on, 1);

    // A lossless shot is the device's own PNG.
    const auto shot = tt::takeScreenshot({{"lossless", true}}, context);
    ASSERT_FALSE(shot.empty());
    EXPECT_EQ(shot.front().kind, MCPContent::Kind::image);
    EXPECT_NE(textsOf(shot).find("Bench iPhone: "), std::string::npos) << textsOf(shot);

    const auto placed = textsOf(tt::setLocation({{"latitude", 59.3293}, {"longitude", 18.0686}}, context));
    EXPECT_NE(placed.find("Bench iPhone"), std::string::npos) << placed;
    EXPECT_EQ(on.controlJson("location")["location"], (json{{"latitude", 59.3293}, {"longitude", 18.0686}}));
    // A track plays from its first point on.
    tolvane::testing::TempDir folder;
    const auto track = folder / "walk.gpx";
    std::ofstream(track) << R"(<?xml version="1.0"?><gpx version="1.1"><trk><trkseg>)"
                         << R"(<trkpt lat="52.5163" lon="13.3777"/><trkpt lat="52.5200" lon="13.4050"/>)"
                         << "</trkseg></trk></gpx>";
    const auto walked = textsOf(tt::setLocation({{"gpx", track.string()}}, context));
    EXPECT_EQ(walked, "Bench iPhone follows the track in walk.gpx (simulated) until clear_location.");
    const auto first = on.controlJson("location")["location"];
    ASSERT_TRUE(first.is_object()) << first;
    EXPECT_NEAR(first["latitude"].get<double>(), 52.5163, 1e-3);
    EXPECT_NEAR(first["longitude"].get<double>(), 13.3777, 1e-3);
    ASSERT_TRUE(on.engine->simulatedLocation());
    EXPECT_TRUE(on.engine->simulatedLocation()->asRoute());

    tt::clearLocation(json::object(), context);
    EXPECT_TRUE(on.controlJson("location")["location"].is_null());

    const auto volume = textsOf(tt::setVolume({{"level", 25}}, context));
    EXPECT_EQ(volume,
              "Set Bench iPhone's volume to 25% (pressed Volume Down 16 times (silent), then Volume Up 4 times: 4 of "
              "iOS's 16 volume steps).");
    // The presses travel the live input stream, apart from the control channel.
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return on.controlJson("volume")["level"] == 4; },
                                            std::chrono::seconds(20)))
        << on.controlJson("volume");

    const auto dark = textsOf(tt::setAppearance({{"style", "dark"}}, context));
    EXPECT_NE(dark.find("dark"), std::string::npos) << dark;
    EXPECT_EQ(on.engine->settings().appearance, DeviceSettings::Appearance::dark);

    const auto battery = textsOf(tt::getDeviceInfo({{"battery", true}}, context));
    EXPECT_NE(battery.find("battery: "), std::string::npos) << battery;
}

// An app launched on a mirrored iPhone comes with the note that its
// microphone and camera are off; Apple's own apps outside the recorders
// get none.
TEST(NativeDeviceStateTools, LaunchingAnAppThatRecordsTellsWhatMirroringTurnsOff) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << "input never became ready";

    const auto context = phoneContext(on);

    const auto sample = tt::launchApp({{"bundle_id", "com.example.sample"}, {"name", "Sample"}}, context);
    ASSERT_FALSE(sample.empty());
    EXPECT_EQ(sample.front().text,
              "Launched com.example.sample. Note: iOS turns the microphone and camera off for apps while Bench "
              "iPhone is mirrored: Sample records silence and black video, and a recording started now stays silent "
              "until it's started again after mirroring stops. Don't report that as the app's bug; if the task needs "
              "the microphone and camera, tell the user.");
    const auto notes = tt::launchApp({{"bundle_id", "com.apple.mobilenotes"}}, context);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front().text, "Launched com.apple.mobilenotes.");
}

// Wi-Fi and Bluetooth are switched in the iPhone's Settings: the page its
// URL opens, the switch read off the tree, the tap, and the Turn Off the
// alert asks for.
TEST(NativeDeviceStateTools, ConnectivityIsSwitchedInTheIPhonesSettings) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << "input never became ready";
    ASSERT_TRUE(on.waitPicture()) << "no picture came";
    const auto context = phoneContext(on, 1);
    auto switchOnScreen = [&](const std::string& id) {
        for (const auto& element : on.controlJson("screen").value("elements", json::array()))
            if (element.value("id", "") == id) return element.value("value", "");
        return std::string("(not shown)");
    };

    EXPECT_EQ(textsOf(tt::setConnectivity({{"bluetooth", false}}, context)), "Bench iPhone: Turned Bluetooth off.");
    EXPECT_EQ(switchOnScreen("bluetoothSwitch"), "0");
    EXPECT_EQ(textsOf(tt::setConnectivity({{"bluetooth", false}, {"wifi", true}}, context)),
              "Bench iPhone: Wi-Fi was already on. Bluetooth was already off.");
}

// The iPhone is shaken the way a person without a hand on it would: the
// engine switches AssistiveTouch on, the shake finds its button in the
// picture, reads the menu off the screen, taps Device, then Shake, and
// switches AssistiveTouch off again.
TEST(NativeDeviceStateTools, AnIPhoneIsShakenThroughAssistiveTouch) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << "input never became ready";
    ASSERT_TRUE(on.waitPicture()) << "no picture came";

    DeviceRecord record = on.engine->device();
    record.deviceClass = "iPhone";
    EXPECT_FALSE(tt::shake(record, *on.engine));
    const auto shaken = on.controlJson("assistive-touch");
    EXPECT_EQ(shaken["shakes"], 1) << shaken;
    EXPECT_EQ(shaken["menu"], "closed") << shaken;
    EXPECT_EQ(shaken["on"], false) << shaken;
    EXPECT_EQ(on.controlJson("lockdown-get com.apple.Accessibility AssistiveTouchEnabledByiTunes"), json(0));
}

}  // namespace
}  // namespace tolvane
