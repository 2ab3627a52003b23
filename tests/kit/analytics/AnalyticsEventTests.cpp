/*
 * Checks the names and properties of analytics events, built by static functions of AnalyticsEvent
 * from a device, an issue, a client name or a setting. Small builders make one device of each
 * kind, and whole events are compared where possible, so an extra property fails a test as surely
 * as a wrong one. Free text such as versions, client names and issue messages must come out
 * reduced to short fixed forms.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "analytics/AnalyticsEvent.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"

using namespace tolvane;

namespace {

using Properties = std::map<std::string, std::string>;

// With no simulator, emulator or Android phone set, the record counts as a physical Apple device.
// It also has no USB id, so its connection is reported as wifi until a test sets one.
DeviceRecord realDevice(std::optional<std::string> productType, std::optional<std::string> osVersion) {
    DeviceRecord device("00008110-001A2B3C4D5E6F70", "Jo's iPhone");
    device.productType = std::move(productType);
    device.osVersion = std::move(osVersion);
    return device;
}

DeviceRecord simulatorDevice() {
    DeviceRecord device("5D4C3B2A-1F0E-4D9C-8B7A-6F5E4D3C2B1A", "iPhone 17");
    // An empty SimulatorInfo is enough: its presence marks the device, not its content.
    device.simulator = SimulatorInfo{};
    return device;
}

DeviceRecord emulatorDevice(bool tv) {
    DeviceRecord device("Pixel_9", "Pixel 9");
    AndroidEmulator emulator;
    emulator.isAndroidTV = tv;
    device.emulator = emulator;
    device.osVersion = "15";
    return device;
}

DeviceRecord phoneDevice(bool usb) {
    DeviceRecord device("phone-1", "Pixel");
    // The first member of the single connection says whether it runs over USB, and that alone
    // separates the two phone rows. No version is set, so os_version must be absent.
    device.androidPhone = AndroidPhone("phone-1", {{usb, std::string("serial"), AndroidPhone::State::online}});
    return device;
}

TEST(AnalyticsEvents, DevicesAreClassifiedByKindConnectionAndVersion) {
    auto onUSB = realDevice("iPhone17,1", "17.4.1");
    onUSB.usbDeviceID = 4;
    auto vision = simulatorDevice();
    vision.productType = "RealityDevice14,1";
    auto iPad = simulatorDevice();
    iPad.deviceClass = "iPad";
    iPad.osVersion = "26.0";

    struct Case {
        const char* what;
        DeviceRecord device;
        Properties expected;
    };
    // Versions are cut to major and minor: "17.4.1" gives 17.4 and "18" gains a zero. Both parts
    // must be plain numbers, so "15.0 beta" is dropped, while in "17.4.beta" the word comes after
    // the minor and does no harm. A version that cannot be read leaves its key out instead of
    // sending an empty text. The kind is taken from the product type in some rows and from the
    // device class in the iPad one.
    const Case cases[] = {
        {"iPhone on USB", onUSB, {{"device_type", "iphone"}, {"connection", "usb"}, {"os_version", "17.4"}}},
        {"iPhone on the network", realDevice("iPhone17,1", "18"),
         {{"device_type", "iphone"}, {"connection", "wifi"}, {"os_version", "18.0"}}},
        {"no version", realDevice("iPhone17,1", std::nullopt), {{"device_type", "iphone"}, {"connection", "wifi"}}},
        {"letters", realDevice("iPhone17,1", "beta"), {{"device_type", "iphone"}, {"connection", "wifi"}}},
        {"beta word", realDevice("iPhone17,1", "15.0 beta"), {{"device_type", "iphone"}, {"connection", "wifi"}}},
        {"words past the minor", realDevice("iPhone17,1", "17.4.beta"),
         {{"device_type", "iphone"}, {"connection", "wifi"}, {"os_version", "17.4"}}},
        {"watch", realDevice("Watch7,1", "11.2"),
         {{"device_type", "apple_watch"}, {"connection", "wifi"}, {"os_version", "11.2"}}},
        {"vision simulator", vision, {{"device_type", "apple_vision_pro"}, {"connection", "simulator"}}},
        {"iPad simulator", iPad, {{"device_type", "ipad"}, {"connection", "simulator"}, {"os_version", "26.0"}}},
        {"TV emulator", emulatorDevice(true),
         {{"device_type", "android_tv"}, {"connection", "emulator"}, {"os_version", "15.0"}}},
        {"phone on Wi-Fi", phoneDevice(false), {{"device_type", "android_phone"}, {"connection", "wifi"}}},
        {"phone on USB", phoneDevice(true), {{"device_type", "android_phone"}, {"connection", "usb"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both events must describe a device identically, so one expected map serves for the two.
        EXPECT_EQ(AnalyticsEvent::deviceConnected(c.device), (AnalyticsEvent{"device_connected", c.expected}));
        EXPECT_EQ(AnalyticsEvent::mirrorStarted(c.device), (AnalyticsEvent{"mirror_started", c.expected}));
    }
}

TEST(AnalyticsEvents, AnIssueReportsItsWordAndNeverItsPayload) {
    const auto device = realDevice("iPhone17,1", "17.4");
    // The activity and the message are the payload. Comparing the whole property map below proves
    // that neither is sent along.
    const auto busy = AnalyticsEvent::deviceIssue(DeviceIssue::busy(DeviceIssue::Activity::call, "On a call with Jo"),
                                                  device);
    EXPECT_EQ(busy.name, "device_issue");
    EXPECT_EQ(busy.properties,
              (Properties{{"device_type", "iphone"}, {"connection", "wifi"}, {"os_version", "17.4"}, {"issue", "busy"}}));
    // An unknown issue carries arbitrary text, so it is reported under one fixed word.
    EXPECT_EQ(AnalyticsEvent::deviceIssue(DeviceIssue::unknown("secret text"), device).properties.at("issue"), "other");
    EXPECT_EQ(AnalyticsEvent::deviceIssue(DeviceIssue::osTooOld("16.0"), device).properties.at("issue"), "os_too_old");
    EXPECT_EQ(AnalyticsEvent::deviceIssue(DeviceIssue::Case::androidUSBDataOff, device).properties.at("issue"),
              "android_usb_data_off");
    EXPECT_EQ(AnalyticsEvent::deviceIssue(DeviceIssue::Case::networkDeviceNotPaired, device).properties.at("issue"),
              "network_device_not_paired");
}

TEST(AnalyticsEvents, AgentsAreNamedByTheirKind) {
    // Case, surrounding spaces and the choice of space, hyphen or underscore do not matter, but a
    // separator does: the name written as one word falls to "other". A name holding two known
    // words must still give a single one, here the first. Names not recognised, the empty one
    // included, become "other", so a client's own text never reaches the event.
    const std::pair<const char*, const char*> cases[] = {
        {"Claude Code", "claude_code"}, {"claude-code", "claude_code"}, {"CLAUDE_CODE", "claude_code"},
        {"claude-ai", "claude_desktop"}, {"Claude", "claude_desktop"}, {"Visual Studio Code", "vscode"},
        {"cursor-vscode", "cursor"},    {"ClaudeCode", "other"},       {"", "other"},
        {"My Agent", "other"},          {"zed", "zed"},                {"  Gemini CLI", "gemini"},
    };
    for (const auto& [client, word] : cases) {
        SCOPED_TRACE(client);
        EXPECT_EQ(AnalyticsEvent::agentConnected(client), (AnalyticsEvent{"agent_connected", {{"agent", word}}}));
    }
}

TEST(AnalyticsEvents, ToolCallsSettingsAndFeatures) {
    // Longer than the limit of 64 characters, to show that the name is cut and not refused. The
    // second argument tells whether the call failed, so true gives "error".
    const std::string longName(80, 'x');
    EXPECT_EQ(AnalyticsEvent::toolCalled(longName, true),
              (AnalyticsEvent{"tool_called", {{"tool", std::string(64, 'x')}, {"result", "error"}}}));
    EXPECT_EQ(AnalyticsEvent::toolCalled("tap", false).properties.at("result"), "ok");
    EXPECT_EQ(AnalyticsEvent::settingChanged("auto_mirror", false),
              (AnalyticsEvent{"setting_changed", {{"setting", "auto_mirror"}, {"value", "off"}}}));
    // A string literal converts to bool by a built-in conversion, which C++ prefers to
    // constructing a std::string. With overloads for just those two types this call would pick the
    // bool one, so the expected "usb" guards the text form.
    EXPECT_EQ(AnalyticsEvent::settingChanged("connection", "usb"),
              (AnalyticsEvent{"setting_changed", {{"setting", "connection"}, {"value", "usb"}}}));
    EXPECT_EQ(AnalyticsEvent::appLaunched(), (AnalyticsEvent{"app_launched", {}}));

    // The raw value keeps "github" as one word, so it cannot be derived by splitting the
    // enumerator at each capital.
    EXPECT_EQ(AnalyticsEvent::featureUsed(AnalyticsFeature::openGitHubIssue).properties.at("feature"),
              "open_github_issue");
    // Raw values are matched exactly: another letter case or a trailing space gives no feature.
    EXPECT_EQ(fromRawValue<AnalyticsFeature>(std::string_view("home")), AnalyticsFeature::home);
    EXPECT_FALSE(fromRawValue<AnalyticsFeature>(std::string_view("Home")));
    EXPECT_FALSE(fromRawValue<AnalyticsFeature>(std::string_view("home ")));
    const auto all = allCases<AnalyticsFeature>();
    // Adding or removing a feature means changing this number. It is asserted first because front
    // and back need a list that is not empty.
    ASSERT_EQ(all.size(), 83u);
    EXPECT_EQ(all.front(), AnalyticsFeature::home);
    EXPECT_EQ(all.back(), AnalyticsFeature::installUpdateAutomatically);
    for (const char* raw : {"try_newer_os", "pair_apple_tv", "connect_wifi", "web_views", "shut_down_emulator"})
        EXPECT_TRUE(fromRawValue<AnalyticsFeature>(std::string_view(raw))) << raw;
}

}  // namespace
