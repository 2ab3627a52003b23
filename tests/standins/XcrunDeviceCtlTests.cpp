// devicectl on simulators: settings read and written, the status-bar
// override, location scenarios, the Mac's audio devices and opening a URL,
// in devicectl's JSON documents, and its JSON error form.
#include <fmt/format.h>

#include "StandinFixture.h"

namespace tolvane::testing {
namespace {

using nlohmann::json;

class XcrunDeviceCtl : public StandinTest {
protected:
    std::string udid = booted("Phone");

    XcrunRun devicectl(std::vector<std::string> words) {
        words.insert(words.begin(), "devicectl");
        words.insert(words.end(), {"--json-output", "-", "--quiet"});
        return xcrun(words);
    }
    // The "result" of a command that must succeed.
    json result(const std::vector<std::string>& words) {
        auto run = devicectl(words);
        EXPECT_EQ(run.status, 0) << run.err;
        auto answer = json::parse(run.out);
        EXPECT_EQ(answer["info"]["outcome"], "success");
        return answer["result"];
    }
    json settings() { return json::parse(readFile(home / "devices" / udid / "settings.json")); }
};

TEST_F(XcrunDeviceCtl, AppearanceAndAccessibilityAreWrittenAndReadBack) {
    auto fresh = result({"device", "info", "appearance", "--device", udid});
    EXPECT_EQ(fresh["userInterfaceStyle"], "light");
    EXPECT_EQ(fresh["textSize"], "Large");
    EXPECT_EQ(fresh["colorFilter"]["enabled"], false);

    result({"device", "settings", "appearance", "--device", udid, "--mode", "dark", "--larger-accessibility-sizes",
            "on", "--text-size", "accessibility-extra-extra-large", "--increase-contrast", "on", "--reduce-motion",
            "on", "--reduce-transparency", "off", "--show-borders", "on", "--liquid-glass-opacity", "0.50",
            "--color-filter", "on", "--color-filter-type", "tritanopia"});
    auto read = result({"device", "info", "appearance", "--device", udid});
    EXPECT_EQ(read["deviceIdentifier"], udid);
    EXPECT_EQ(read["userInterfaceStyle"], "dark");
    EXPECT_EQ(read["textSize"], "Accessibility Extra Extra Large");
    EXPECT_EQ(read["increaseContrast"], true);
    EXPECT_EQ(read["reduceMotion"], true);
    EXPECT_EQ(read["reduceTransparency"], false);
    EXPECT_EQ(read["showBorders"], true);
    EXPECT_EQ(read["liquidGlassOpacity"], 0.5);
    EXPECT_EQ(read["colorFilter"], (json{{"enabled", true}, {"filterType", {{"name", "Tritanopia"}}}}));

    result({"device", "settings", "appearance", "--device", udid, "--text-size", "extra-small", "--color-filter",
            "off"});
    read = result({"device", "info", "appearance", "--device", udid});
    EXPECT_EQ(read["textSize"], "Extra Small");
    EXPECT_EQ(read["colorFilter"]["enabled"], false);
    EXPECT_EQ(read["userInterfaceStyle"], "dark");  // untouched settings stay

    auto info = json::parse(devicectl({"device", "info", "appearance", "--device", udid}).out)["info"];
    EXPECT_EQ(info["commandType"], "devicectl.device.info.appearance");
    EXPECT_EQ(info["arguments"][0], "devicectl");
}

TEST_F(XcrunDeviceCtl, VoiceOverAndAudioRoutesAreWrittenAndReadBack) {
    EXPECT_EQ(result({"device", "info", "voiceover", "--device", udid})["enabled"], false);
    result({"device", "settings", "voiceover", "--device", udid, "--enable"});
    EXPECT_EQ(result({"device", "info", "voiceover", "--device", udid})["enabled"], true);
    result({"device", "settings", "voiceover", "--device", udid, "--disable"});
    EXPECT_EQ(result({"device", "info", "voiceover", "--device", udid})["enabled"], false);

    auto devices = result({"list", "audioDevices"});
    ASSERT_FALSE(devices["outputDevices"].empty());
    std::string speaker = devices["outputDevices"][0]["uid"];
    result({"device", "settings", "audio", "--device", udid, "--volume", "80", "--output-device", speaker,
            "--input-device", "systemDefault"});
    auto audio = result({"device", "info", "audio", "--device", udid});
    EXPECT_EQ(audio["volume"], 80);
    EXPECT_EQ(audio["audioOutputDevice"], (json{{"device", {{"_0", speaker}}}}));
    EXPECT_EQ(audio["audioInputDevice"], (json{{"systemDefault", json::object()}}));

    writeFile(home / "audio-devices.json",
              json{{"outputDevices", {{{"uid", "USB-1"}, {"name", "Desk Speakers"}}}}, {"inputDevices", json::array()}}
                  .dump());
    EXPECT_EQ(result({"list", "audioDevices"})["outputDevices"][0]["name"], "Desk Speakers");
    auto unknown = devicectl({"device", "settings", "audio", "--device", udid, "--output-device", speaker});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(json::parse(unknown.out)["info"]["outcome"], "failed");
    EXPECT_EQ(result({"device", "info", "audio", "--device", udid})["audioOutputDevice"]["device"]["_0"], speaker);
}

TEST_F(XcrunDeviceCtl, TheStatusBarOverrideIsKeptUntilCleared) {
    result({"device", "simulate", "statusBar", "override", "--device", udid, "--time", "9:41", "--battery-state",
            "draining", "--battery-level", "100", "--wifi-mode", "active", "--wifi-strength", "3", "--cellular-mode",
            "active", "--cellular-strength", "4", "--data-network", "wifi"});
    EXPECT_EQ(settings()["statusBar"],
              (json{{"time", "9:41"}, {"battery-state", "draining"}, {"battery-level", 100}, {"wifi-mode", "active"},
                    {"wifi-strength", 3}, {"cellular-mode", "active"}, {"cellular-strength", 4},
                    {"data-network", "wifi"}}));
    auto bad = devicectl({"device", "simulate", "statusBar", "override", "--device", udid, "--wifi-strength", "9"});
    EXPECT_EQ(bad.status, 64);
    result({"device", "simulate", "statusBar", "clear", "--device", udid});
    EXPECT_FALSE(settings().contains("statusBar"));
}

TEST_F(XcrunDeviceCtl, ScenariosAreListedForAnySimulatorAndDevicesForNone) {
    auto off = create("Off");
    auto scenarios = result({"device", "simulate", "location", "list", "--device", off})["availableScenarios"];
    ASSERT_EQ(scenarios.size(), 4u);
    EXPECT_EQ(scenarios[1], (json{{"name", "City Bicycle Ride"}}));
    EXPECT_EQ(result({"list", "devices"})["devices"], json::array());
}

// The command the framework sends: the app that claims the scheme opens
// the URL; a scheme nobody claims is refused in devicectl's form.
TEST_F(XcrunDeviceCtl, AUrlOpensInTheAppThatClaimsItsScheme) {
    result({"device", "process", "openURL", "--device", udid, "tolvanetest://hello"});
    EXPECT_EQ(readFile(home / "devices" / udid / "runtime/opened-urls"), "tolvanetest://hello\n");
    const auto records = json::parse(readFile(home / "devices" / udid / "runtime/processes.json"));
    EXPECT_EQ(records["com.vantorel.tolvane.testapp"]["url"], "tolvanetest://hello");

    auto refused = devicectl({"device", "process", "openURL", "--device", udid, "nothing://here"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(json::parse(refused.out)["error"]["userInfo"]["NSLocalizedDescription"]["string"],
              "No app on Phone opens the URL nothing://here.");
    EXPECT_EQ(readFile(home / "devices" / udid / "runtime/opened-urls"), "tolvanetest://hello\n");
}

TEST_F(XcrunDeviceCtl, FailuresComeInDevicectlsJsonErrorForm) {
    auto off = create("Off");
    struct Case {
        std::vector<std::string> words;
        int code;
        std::string message;
    } cases[] = {
        {{"device", "info", "appearance", "--device", "0A0B0C0D-0000-4000-8000-000000000000"}, 1000,
         "The specified device was not found."},
        {{"device", "info", "audio", "--device", off}, 1002, "The simulator Off isn't booted."},
        {{"device", "settings", "voiceover", "--device", off, "--enable"}, 1002, "The simulator Off isn't booted."},
    };
    for (const auto& c : cases) {
        auto run = devicectl(c.words);
        EXPECT_EQ(run.status, 1);
        auto answer = json::parse(run.out);
        EXPECT_EQ(answer["error"]["code"], c.code);
        EXPECT_EQ(answer["error"]["domain"], "com.apple.dt.CoreDeviceError");
        EXPECT_EQ(answer["error"]["userInfo"]["NSLocalizedDescription"]["string"], c.message);
        EXPECT_EQ(run.err, "ERROR: " + c.message + " (com.apple.dt.CoreDeviceError error " + std::to_string(c.code) +
                               " (0x" + fmt::format("{:X}", c.code) + "))\n");
    }
    EXPECT_EQ(devicectl({"device", "settings", "appearance", "--device", udid, "--mode", "purple"}).status, 64);
    EXPECT_EQ(devicectl({"device", "frobnicate"}).status, 64);

    // The document goes to a file when asked so.
    auto file = home / "answer.json";
    auto run = xcrun({"devicectl", "device", "info", "voiceover", "--device", udid, "--json-output", file.string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(json::parse(readFile(file))["result"]["enabled"], false);
}

}  // namespace
}  // namespace tolvane::testing
