// set_appearance, set_accessibility, set_volume and set_status_bar over a
// settings engine that keeps what it was asked and answers what the test
// says the device reports; the status bar's commands go to a recording
// stand-in of Xcode's tools.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "StandardDefaults.h"
#include "devicetools/DeviceHandlers.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "kit/simulator/RecordingXcrun.h"
#include "mcp/MCPCall.h"
#include "support/FakeAgentHost.h"
#include "support/Refusal.h"
#include "support/ScriptedEngine.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using testing::errorMessage;
using testing::plainFailure;
using testing::refusalMessage;

constexpr const char* appearanceUDID = "5E2B6A10-0000-4000-8000-0000000000A1";

// Changes settings as a device would: the request merged over what it held,
// unless the test says what the device reports instead.
class SettingsEngine : public testing::ScriptedEngine {
public:
    SettingsEngine(DeviceRecord record, EngineKind kind) : ScriptedEngine(std::move(record)), kind_(kind) {}

    DeviceSettings held;
    std::set<DeviceSettings::Setting> supported = DeviceSettings::deviceSettings();
    std::function<DeviceSettings(const DeviceSettings&)> report;  // unset: what it holds
    std::vector<DeviceSettings> applied;
    std::vector<std::int64_t> volumes;

    EngineKind kind() const override { return kind_; }
    std::set<DeviceSettings::Setting> supportedSettings() const override { return supported; }
    DeviceSettings settings() override { return held; }
    DeviceSettings apply(const DeviceSettings& change) override {
        applied.push_back(change);
        held = change.merging(held);
        return report ? report(change) : held;
    }
    std::string setVolume(std::int64_t level) override {
        volumes.push_back(level);
        return "the test's volume";
    }

private:
    EngineKind kind_;
};

SimulatorInfo simulatorOf(const char* family, const char* runtime) {
    auto info = testing::phoneSimulatorInfo(appearanceUDID, "Sim", SimulatorState::booted);
    info.productFamily = family;
    info.runtimeIdentifier = std::string("com.apple.CoreSimulator.SimRuntime.") + runtime;
    return info;
}

DeviceRecord realPhone() {
    DeviceRecord record(appearanceUDID, "Real Phone");
    record.productType = "iPhone17,1";
    record.deviceClass = "iPhone";
    record.osVersion = "27.0";
    return record;
}

class AppearanceToolsTest : public ::testing::Test {
protected:
    const tolvane::testing::StandardDefaults standardDefaults;
    AppearanceToolsTest() {
        // The test's thread runs what the main queue is handed.
        MainQueue::drain();
        use(testing::bootedPhoneRecord(appearanceUDID, "Test Phone"), EngineKind::simulator);
        context.host = host;
    }
    ~AppearanceToolsTest() override {
        MainQueue::resetForTesting();
    }

    // The one device the host lists, selected, with a running engine.
    SettingsEngine& use(DeviceRecord record, EngineKind kind) {
        host->records = {record};
        host->selected = record.udid.text();
        engine = std::make_shared<SettingsEngine>(record, kind);
        host->engines = {{record.udid.text(), engine}};
        return *engine;
    }

    std::string call(tt::ContextHandler handler, json arguments = json::object()) {
        const auto answer = handler(arguments, context);
        EXPECT_EQ(answer.size(), 1u);
        return answer.at(0).text;
    }

    std::shared_ptr<testing::FakeAgentHost> host = std::make_shared<testing::FakeAgentHost>();
    std::shared_ptr<SettingsEngine> engine;
    tt::ToolContext context;
};

TEST_F(AppearanceToolsTest, AppearanceIsAskedForAndCheckedAgainstTheReport) {
    EXPECT_EQ(call(tt::setAppearance, {{"style", "dark"}}), "Test Phone is in dark mode.");
    ASSERT_EQ(engine->applied.size(), 1u);
    DeviceSettings onlyAppearance;
    onlyAppearance.appearance = DeviceSettings::Appearance::dark;
    EXPECT_EQ(engine->applied[0], onlyAppearance);
    EXPECT_EQ(host->acted, std::vector<std::string>{appearanceUDID});

    engine->report = [](const DeviceSettings&) {
        DeviceSettings light;
        light.appearance = DeviceSettings::Appearance::light;
        return light;
    };
    EXPECT_EQ(plainFailure([&] { call(tt::setAppearance, {{"style", "dark"}}); }),
              "Asked Test Phone for dark mode, but it reports light mode.");
    engine->report = [](const DeviceSettings&) { return DeviceSettings{}; };
    EXPECT_EQ(plainFailure([&] { call(tt::setAppearance, {{"style", "light"}}); }),
              "Asked Test Phone for light mode, but its appearance was not reported; the change couldn't be "
              "verified.");
    // The device keeps what it took, and was marked each time.
    EXPECT_EQ(host->acted.size(), 3u);
}

TEST_F(AppearanceToolsTest, AppearanceRefusals) {
    for (const json& style : {json("Dark"), json(nullptr), json(1), json("")}) {
        json arguments = {{"style", style}};
        EXPECT_EQ(plainFailure([&] { call(tt::setAppearance, arguments); }), "Unknown style") << style;
    }
    EXPECT_EQ(plainFailure([&] { call(tt::setAppearance); }), "Unknown style");
    // The device is resolved first: a device that isn't there says so.
    EXPECT_NE(errorMessage([&] { call(tt::setAppearance, {{"style", "Dark"}, {"device", "Nowhere"}}); }),
              "Unknown style");

    use(DeviceRecord(simulatorOf("Apple Watch", "watchOS-27-0")), EngineKind::simulator);
    EXPECT_EQ(testing::refusalMessage([&] { call(tt::setAppearance, {{"style", "dark"}}); }, ToolErrorCode::unsupported),
              "Sim is an Apple Watch: watchOS has no light or dark mode (it's always dark).");
    EXPECT_TRUE(engine->applied.empty());
    EXPECT_TRUE(host->acted.empty());
}

TEST_F(AppearanceToolsTest, AccessibilityRequestIsBuiltFromTheArgumentsAndAnsweredWithTheSummary) {
    const auto answer = call(tt::setAccessibility, {{"text_size", "accessibility_extra_large"},
                                                    {"button_shapes", true},
                                                    {"voice_over", false},
                                                    {"color_filter", "off"},
                                                    {"liquid_glass_opacity", 0.52},
                                                    {"reduce_motion", "yes"}});
    ASSERT_EQ(engine->applied.size(), 1u);
    DeviceSettings expected;
    expected.textSize = "accessibilityExtraLarge";
    expected.showBorders = true;
    expected.voiceOver = false;
    expected.colorFilter = DeviceSettings::ColorFilter::off;
    expected.liquidGlassOpacity = 0.52;
    EXPECT_EQ(engine->applied[0], expected);
    EXPECT_EQ(answer,
              "Updated Test Phone's settings. Now: text size accessibility_extra_large, button shapes on, color filter "
              "off, Liquid Glass opacity 0.52, VoiceOver off.");
    EXPECT_EQ(host->acted.size(), 1u);

    // Verified to one decimal; the summary shows the report.
    engine->report = [](const DeviceSettings&) {
        DeviceSettings glass;
        glass.liquidGlassOpacity = 0.5;
        return glass;
    };
    EXPECT_EQ(call(tt::setAccessibility, {{"liquid_glass_opacity", 0.52}}),
              "Updated Test Phone's settings. Now: Liquid Glass opacity 0.5.");
    engine->report = [](const DeviceSettings&) { return DeviceSettings{}; };
    EXPECT_EQ(plainFailure([&] { call(tt::setAccessibility, {{"reduce_motion", true}}); }),
              "Asked Test Phone for reduce motion on, but reduce motion was not reported; the change couldn't be "
              "verified.");
    // An unknown size goes on as it is, for the engine to take or refuse.
    engine->report = nullptr;
    call(tt::setAccessibility, {{"text_size", "gigantic"}});
    EXPECT_EQ(engine->applied.back().textSize, "gigantic");
}

TEST_F(AppearanceToolsTest, AccessibilityRefusals) {
    const std::string nothingGiven =
        "Give at least one setting: text_size, reduce_motion, increase_contrast, reduce_transparency, button_shapes, "
        "color_filter, liquid_glass_opacity or voice_over";
    // Refused before any device is looked up: the host lists none.
    host->records.clear();
    for (const json& arguments : {json::object(), json{{"color_filter", "sepia"}}, json{{"color_filter", "none"}},
                                  json{{"reduce_motion", "on"}}, json{{"text_size", 3}}})
        EXPECT_EQ(refusalMessage([&] { call(tt::setAccessibility, arguments); }, ToolErrorCode::invalidArguments),
                  nothingGiven)
            << arguments;

    struct Case {
        const char* what;
        DeviceRecord record;
        EngineKind kind;
        std::set<DeviceSettings::Setting> supported;
        json arguments;
        std::string refusal;
    };
    const Case cases[] = {
        {"Android lacks two of three", DeviceRecord(testing::testEmulator("Pixel_API_36", "Pixel", AndroidEmulator::State::booted)),
         EngineKind::android,
         {DeviceSettings::Setting::appearance, DeviceSettings::Setting::textSize, DeviceSettings::Setting::reduceMotion,
          DeviceSettings::Setting::increaseContrast},
         {{"text_size", "large"}, {"reduce_transparency", true}, {"button_shapes", false}},
         "Nothing was sent: Pixel has no Reduce Transparency or Show Borders setting."},
        {"TV supports none", DeviceRecord(simulatorOf("Apple TV", "tvOS-27-0")), EngineKind::simulator, {},
         {{"voice_over", true}, {"color_filter", "grayscale"}, {"liquid_glass_opacity", 1}},
         "Nothing was sent: Sim has no VoiceOver or Liquid Glass or Color Filter setting."},
        {"watch simulator", DeviceRecord(simulatorOf("Apple Watch", "watchOS-27-0")), EngineKind::simulator,
         DeviceSettings::deviceSettings(), {{"reduce_motion", true}},
         "Sim is a watch simulator: Tolvane can't change a watch simulator's accessibility settings. Change them in "
         "its Settings \u203A Accessibility (launch_app name=Settings)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        use(c.record, c.kind).supported = c.supported;
        EXPECT_EQ(refusalMessage([&] { call(tt::setAccessibility, c.arguments); }, ToolErrorCode::unsupported),
                  c.refusal);
        EXPECT_TRUE(engine->applied.empty());
        EXPECT_TRUE(host->acted.empty());
    }
}

TEST_F(AppearanceToolsTest, VolumeTakesWholeLevelsFromZeroToHundred) {
    host->records.clear();  // refused before any device is looked up
    for (const json& level : {json(101), json(-1), json(nullptr), json("50"), json(101.9)})
        EXPECT_EQ(refusalMessage([&] { call(tt::setVolume, {{"level", level}}); }, ToolErrorCode::invalidArguments),
                  "level is 0 to 100")
            << level;
    EXPECT_EQ(refusalMessage([&] { call(tt::setVolume); }, ToolErrorCode::invalidArguments), "level is 0 to 100");

    use(testing::bootedPhoneRecord(appearanceUDID, "Test Phone"), EngineKind::simulator);
    EXPECT_EQ(call(tt::setVolume, {{"level", 37.9}}), "Set Test Phone's volume to 37% (the test's volume).");
    auto data = std::make_shared<MCPCall>(std::nullopt, true);
    MCPCall::withCurrent(data, [&] { return call(tt::setVolume, {{"level", 0}}); });
    EXPECT_EQ(json::parse(data->structured.get().value()), (json{{"how", "the test's volume"}, {"level", 0}}));
    EXPECT_EQ(engine->volumes, (std::vector<std::int64_t>{37, 0}));
    EXPECT_EQ(host->acted.size(), 2u);

    use(DeviceRecord(simulatorOf("Apple Watch", "watchOS-27-0")), EngineKind::simulator);
    EXPECT_EQ(refusalMessage([&] { call(tt::setVolume, {{"level", 5}}); }, ToolErrorCode::unsupported),
              "Nothing was sent: Sim is an Apple Watch: Tolvane can't set its volume.");
    EXPECT_TRUE(engine->volumes.empty());
}

TEST_F(AppearanceToolsTest, StatusBarStagesTheGivenValuesOrTheCleanOnes) {
    testing::RecordingXcrun xcrun;
    EXPECT_EQ(call(tt::setStatusBar),
              "Test Phone's status bar shows 9:41, battery 100% draining, Wi-Fi 3 bars, cellular 4 bars (until "
              "clear=true).");
    EXPECT_EQ(call(tt::setStatusBar, {{"time", "12:05"},
                                      {"battery_level", 42.7},
                                      {"battery_state", "sideways"},
                                      {"wifi_bars", 0},
                                      {"cellular_bars", 9}}),
              "Test Phone's status bar shows 12:05, battery 42% draining, Wi-Fi 0 bars, cellular 9 bars (until "
              "clear=true).");
    EXPECT_EQ(call(tt::setStatusBar, {{"clear", true}, {"time", "1:00"}}), "Test Phone shows its real status bar again.");
    const auto calls = xcrun.argumentLists();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls[1].begin() + 1, calls[1].begin() + 9),
              (std::vector<std::string>{"device", "simulate", "statusBar", "override", "--device", appearanceUDID,
                                        "--time", "12:05"}));
    EXPECT_EQ(calls[2][4], "clear");
    EXPECT_EQ(host->acted.size(), 3u);

    // The switch's failure is the call's.
    xcrun.answer("devicectl device simulate statusBar override", "", 1, "ERROR: The device is busy.\n");
    EXPECT_THROW(call(tt::setStatusBar), std::exception);
    EXPECT_EQ(host->acted.size(), 3u);
}

TEST_F(AppearanceToolsTest, StatusBarRefusesDevicesWithoutAnOverride) {
    testing::RecordingXcrun xcrun;
    const std::pair<DeviceRecord, EngineKind> devices[] = {
        {realPhone(), EngineKind::native},
        {DeviceRecord(simulatorOf("Apple Watch", "watchOS-27-0")), EngineKind::simulator},
        {DeviceRecord(simulatorOf("Apple TV", "tvOS-27-0")), EngineKind::simulator},
    };
    for (const auto& device : devices) {
        use(device.first, device.second);
        EXPECT_EQ(refusalMessage([&] { call(tt::setStatusBar, {{"clear", true}}); }, ToolErrorCode::unsupported),
                  "Nothing was sent: " + device.first.name +
                      " has no status bar override: only simulators and Android devices do (CoreDevice refuses it on "
                      "a real iPhone or iPad; a watch, an Apple TV and a Vision Pro have none).");
    }
    EXPECT_TRUE(xcrun.argumentLists().empty());
    EXPECT_TRUE(host->acted.empty());
}

}  // namespace
}  // namespace tolvane
