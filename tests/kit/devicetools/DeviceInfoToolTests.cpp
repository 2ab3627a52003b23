// get_device_info over an engine that answers what the test gives it: the
// lines and their order for simulators, real devices and Android devices,
// the engine labels, the structured record, and battery answers read
// through the host's device files.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "devicetools/DeviceHandlers.h"
#include "devicetools/DeviceInfoTool.h"
#include "devicetools/DeviceListTool.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPCall.h"
#include "support/FakeAgentHost.h"
#include "support/PictureOnlySurface.h"
#include "support/Refusal.h"
#include "support/ScriptedEngine.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using testing::plainFailure;
using testing::refusalMessage;

// Shared by the simulator and the Android phone these tests build. It comes back as the record's
// "udid" and, for the phone, as the text after "serial: ".
constexpr const char* infoUDID = "7C3D9E20-0000-4000-8000-0000000000B2";

// Mirror with a fixed rate and no picture. The 60 here is what the expected "@ 60 fps" and the
// record's "fps" come from, so changing it breaks the exact text comparisons.
class InfoSurface : public testing::PictureOnlySurface {
public:
    int framesPerSecond() const override { return 60; }
    std::shared_ptr<const RGBAImage> snapshot() override { return nullptr; }
};

// Engine whose answers are public fields, set by a test before the call. An empty optional means
// different things by field: an empty screen or held makes the read throw, while an empty locked
// is a normal answer that leaves the "locked:" line out.
class InfoEngine : public testing::ScriptedEngine {
public:
    InfoEngine(DeviceRecord record, EngineKind kind) : ScriptedEngine(std::move(record)), kind_(kind) {}

    // The half point shows where precision is kept: the text line is expected to say 402x874,
    // while the structured record keeps 874.5.
    std::optional<Size> screen = Size{402, 874.5};  // none: the read fails
    std::optional<bool> locked;
    std::map<DeviceRadio, bool> radioStates;
    // Tells whether, and how often, a call got as far as the radios. Each call to use() makes a
    // new engine, so the count starts again at zero.
    std::atomic<int> radioReads{0};
    // An engaged but empty DeviceSettings differs from none: the read succeeds and the tool
    // answers "not reported" instead of failing.
    std::optional<DeviceSettings> held;  // none: the read fails
    std::shared_ptr<InfoSurface> shown = std::make_shared<InfoSurface>();

    EngineKind kind() const override { return kind_; }
    // "Screen capture" ends up after "mirror: " and the true becomes "input_ready: true". "Live"
    // and "high" appear in no expected answer.
    EngineStatus status() const override {
        return EngineStatus(EngineStatus::Phase::streaming, "Live", true, "Screen capture", "high");
    }
    std::shared_ptr<MirrorSurface> surface() const override { return shown; }
    Size screenSize() override {
        if (!screen) throw TolvaneError("The screen size isn't known yet.");
        return *screen;
    }
    std::optional<bool> isLocked() override { return locked; }
    // Counts before answering, so a call that fails later on still shows that the radios were
    // read.
    std::map<DeviceRadio, bool> radios() override {
        ++radioReads;
        return radioStates;
    }
    DeviceSettings settings() override {
        if (!held) throw TolvaneError("Settings can't be read now.");
        return *held;
    }

private:
    EngineKind kind_;
};

// Device files whose vitals the test sets; counts the reads.
class InfoFiles : public DeviceFiles {
public:
    // Starts with nothing set, which the tool answers with "didn't say its battery or storage".
    // Tests change it between calls through host->files.
    DeviceVitals answer;
    int reads = 0;
    DeviceVitals vitals(const DeviceRecord&) override {
        ++reads;
        return answer;
    }
};

class InfoHost : public testing::FakeAgentHost {
public:
    // Held by value and handed out by reference, so what a test sets here is seen by the next call
    // without any further wiring.
    InfoFiles files;
    DeviceFiles& deviceFiles() override { return files; }
};

// Builds a booted simulator from a product family and a runtime ending: "tvOS-27-0" gives
// "com.apple.CoreSimulator.SimRuntime.tvOS-27-0". Passing no family leaves the runtime as the fact
// that tells the platform.
SimulatorInfo infoSimulator(std::optional<std::string> family, const std::string& runtime) {
    auto info = testing::phoneSimulatorInfo(infoUDID, "Sim", SimulatorState::booted);
    info.productFamily = std::move(family);
    info.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime." + runtime;
    return info;
}

// Phone with one online link, plus a Wi-Fi link when asked. The Wi-Fi link is what adds the ",
// Wi-Fi link" part to the serial line; the serial shown is infoUDID, not the first link's own
// "R5CX".
AndroidPhone infoPhone(bool wifi) {
    std::vector<AndroidPhone::Link> links{{true, "R5CX", AndroidPhone::State::online}};
    if (wifi) links.push_back({false, "192.168.1.20:5555", AndroidPhone::State::online});
    AndroidPhone phone(infoUDID, links);
    phone.deviceName = "Galaxy";
    phone.manufacturer = "samsung";
    phone.androidVersion = "15";
    phone.apiLevel = 35;
    // Fractions on purpose: 1080.7 pixels must come out as 1080, cut and not rounded, while a rate
    // of 119.6 must come out as 120 Hz.
    phone.display = AndroidDisplay{.pixels = {1080.7, 2340}, .density = 450, .refreshRate = 119.6};
    return phone;
}

// Each test starts with a booted simulator as the one selected device, and calls use() to put
// another in its place.
class DeviceInfoToolTest : public ::testing::Test {
protected:
    DeviceInfoToolTest() {
        // The in-class initializer has already made the host when this body runs, so use() can
        // write to it. The context shares that same host, so later use() calls need not touch the
        // context.
        use(testing::bootedPhoneRecord(infoUDID, "Test Phone"), EngineKind::simulator);
        context.host = host;
    }

    // Replaces the record, the selection and the engine together, keyed by the same udid, so the
    // three always agree. The previous engine is let go here: a reference returned by an earlier
    // call must not be used after the next one.
    InfoEngine& use(DeviceRecord record, EngineKind kind) {
        host->records = {record};
        host->selected = record.udid.text();
        engine = std::make_shared<InfoEngine>(record, kind);
        host->engines = {{record.udid.text(), engine}};
        return *engine;
    }

    // Runs the tool and returns the text of its single content item. EXPECT_EQ only records a
    // wrong count and goes on, so at(0) is what stops a call that answered nothing.
    std::string call(json arguments = json::object()) {
        const auto answer = tt::getDeviceInfo(arguments, context);
        EXPECT_EQ(answer.size(), 1u);
        return answer.at(0).text;
    }

    std::shared_ptr<InfoHost> host = std::make_shared<InfoHost>();
    std::shared_ptr<InfoEngine> engine;
    tt::ToolContext context;
};

TEST_F(DeviceInfoToolTest, ASimulatorIsDescribedInSixLinesAndItsRecord) {
    // Taken from the tool's own function, so this test fixes where the model stands in the answer,
    // not how it is worded.
    const auto model = tt::model(host->records[0]);
    const std::string six = "name: Test Phone\nmodel: " + model +
                            "\nos: iOS 27.0\nconnection: Simulator\nscreen_points: 402x874\nengine: iOS Simulator, "
                            "mirror: Screen capture @ 60 fps, input_ready: true";
    // Receives the structured record: withCurrent makes it the current call while the tool runs,
    // and the record is read from it afterwards. Calls made without it are checked by their text
    // alone.
    auto data = std::make_shared<MCPCall>(std::nullopt, true);
    EXPECT_EQ(MCPCall::withCurrent(data, [&] { return call(); }), six);
    // Compared as parsed JSON, so key order doesn't matter but an extra key fails. With no lock
    // state known and no settings asked for, neither may appear.
    EXPECT_EQ(json::parse(data->structured.get().value()),
              (json{{"name", "Test Phone"},
                    {"udid", infoUDID},
                    {"kind", "simulator"},
                    {"model", model},
                    {"platform", "iOS"},
                    {"osVersion", "27.0"},
                    {"connection", "Simulator"},
                    {"screen", {{"width", 402.0}, {"height", 874.5}}},
                    {"engine", "iOS Simulator"},
                    {"mirror", "Screen capture"},
                    {"fps", 60},
                    {"inputReady", true}}));
    // Describing a simulator must not ask the engine for its radios.
    EXPECT_EQ(engine->radioReads.load(), 0);

    // The lock state when the engine tells; the settings when asked.
    engine->locked = false;
    engine->held = DeviceSettings{};
    EXPECT_EQ(call({{"include_settings", true}}), six + "\nlocked: no\nsettings: not reported");
    // A locked device also gets the advice on how to unlock it. A simulator's names Face ID or
    // passcode; the Android test below expects other wording.
    engine->locked = true;
    DeviceSettings dark;
    dark.appearance = DeviceSettings::Appearance::dark;
    dark.textSize = "large";
    engine->held = dark;
    EXPECT_EQ(call({{"include_settings", true}}),
              six +
                  "\nlocked: yes \u2014 only the user can unlock it (Face ID or passcode): ask them with "
                  "request_human_action\nsettings: dark mode, text size large");
}

// The name the device gives stays on its line, a line break in it written
// out rather than a line that reads as another value; the record keeps it.
TEST_F(DeviceInfoToolTest, ANameWithALineBreakStaysOnTheNameLine) {
    // The name imitates a "connection:" line and also carries U+202E, which turns the direction of
    // the text after it. Both must be written out as escapes in the text.
    use(testing::bootedPhoneRecord(infoUDID, "Lab\nconnection: USB \u202Eevil"), EngineKind::simulator);
    auto data = std::make_shared<MCPCall>(std::nullopt, true);
    const auto text = MCPCall::withCurrent(data, [&] { return call(); });
    // rfind with position 0 matches only at the start, so this is a prefix check. The break before
    // "model: " is the real end of the name line.
    EXPECT_EQ(text.rfind("name: Lab\\u{A}connection: USB \\u{202E}evil\nmodel: ", 0), 0u) << text;
    // Six lines have five breaks between them; a sixth would mean the one in the name got through.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
    EXPECT_EQ(json::parse(data->structured.get().value())["name"], "Lab\nconnection: USB \u202Eevil");
}

TEST_F(DeviceInfoToolTest, EngineLabelsFollowTheEngineAndTheSimulatorsPlatform) {
    // A record with only an id and a name, to reach the fallback: a simulator engine with no
    // simulator facts is labelled iOS.
    DeviceRecord factless("X", "Bare");
    // Each row is a label for failures, the record, the engine kind and the expected text. The
    // watch and vision rows give no family, so the runtime has to decide, and "xrOS" must read as
    // visionOS. The iPad row shows that the label names the platform, not the product.
    const std::tuple<const char*, DeviceRecord, EngineKind, const char*> cases[] = {
        {"tv", DeviceRecord(infoSimulator("Apple TV", "tvOS-27-0")), EngineKind::simulator, "tvOS Simulator"},
        {"watch by runtime", DeviceRecord(infoSimulator(std::nullopt, "watchOS-27-0")), EngineKind::simulator,
         "watchOS Simulator"},
        {"vision", DeviceRecord(infoSimulator(std::nullopt, "xrOS-27-0")), EngineKind::simulator,
         "visionOS Simulator"},
        {"ipad", DeviceRecord(infoSimulator("iPad", "iOS-27-0")), EngineKind::simulator, "iOS Simulator"},
        {"no simulator facts", factless, EngineKind::simulator, "iOS Simulator"},
        {"real phone", DeviceRecord("R", "Real"), EngineKind::native, "Native (iOS 27)"},
        {"emulator", DeviceRecord(testing::testEmulator("Pixel_9", "Pixel", AndroidEmulator::State::booted)),
         EngineKind::android, "Android (adb)"},
    };
    for (const auto& c : cases) {
        // engineName takes the engine and the record directly, so these cases need neither the
        // host nor a tool call.
        InfoEngine labelled(std::get<1>(c), std::get<2>(c));
        EXPECT_EQ(tt::engineName(labelled, std::get<1>(c)), std::get<3>(c)) << std::get<0>(c);
    }
}

TEST_F(DeviceInfoToolTest, AnAndroidPhoneAddsItsMakerSerialDisplayAndRadios) {
    const DeviceRecord record(infoPhone(true));
    auto& phone = use(record, EngineKind::android);
    phone.locked = true;
    // Written bluetooth first, but the text must say wifi first. A std::map orders by key anyway,
    // so the order written here has no effect.
    phone.radioStates = {{DeviceRadio::bluetooth, false}, {DeviceRadio::wifi, true}};
    auto data = std::make_shared<MCPCall>(std::nullopt, true);
    const auto text = MCPCall::withCurrent(data, [&] { return call(); });
    EXPECT_EQ(text, "name: Galaxy\nmodel: " + tt::model(record) +
                        "\nos: Android 15 (API 35)\nconnection: " + record.connectionLabel() +
                        "\nscreen_points: 402x874\nengine: Android (adb), mirror: Screen capture @ 60 fps, "
                        "input_ready: true\nmanufacturer: Samsung\nserial: " +
                        std::string(infoUDID) +
                        ", Wi-Fi link 192.168.1.20:5555\ndisplay: 1080x2340 px, 450 dpi, up to 120 Hz\nlocked: yes "
                        "\u2014 only the user can unlock it (PIN, pattern or password): ask them with "
                        "request_human_action (for Tolvane to unlock it, they save its passcode in Settings \u203A "
                        "Automation with Always Allow, or give it to you for set_automation)\nwifi: on, bluetooth: off");
    const auto structured = json::parse(data->structured.get().value());
    EXPECT_EQ(structured["kind"], "android");
    EXPECT_EQ(structured["apiLevel"], 35);
    EXPECT_EQ(structured["manufacturer"], "Samsung");
    EXPECT_EQ(structured["locked"], true);
    EXPECT_EQ(structured["radios"], (json{{"bluetooth", false}, {"wifi", true}}));

    // Without a Wi-Fi link or a known refresh rate those parts are left out.
    auto plain = infoPhone(false);
    // The use() below brings a new engine with no lock state and no radios, so the display line is
    // the last one and ends_with can show that nothing follows the dpi.
    plain.display->refreshRate.reset();
    use(DeviceRecord(plain), EngineKind::android);
    const auto lines = call();
    EXPECT_NE(lines.find("\nserial: " + std::string(infoUDID) + "\n"), std::string::npos) << lines;
    EXPECT_TRUE(lines.ends_with("\ndisplay: 1080x2340 px, 450 dpi")) << lines;
}

// An API level is set, yet the os line must be just "Android 16", without the "(API 35)" style a
// phone gets. Only the Wi-Fi state is known, so bluetooth must be left out rather than shown as
// off.
TEST_F(DeviceInfoToolTest, AnEmulatorHasNoPhoneFactsButItsRadios) {
    auto emulator = testing::testEmulator("Pixel_9", "Pixel", AndroidEmulator::State::booted);
    emulator.osVersion = "16";
    emulator.apiLevel = 36;
    use(DeviceRecord(emulator), EngineKind::android).radioStates = {{DeviceRadio::wifi, false}};
    const auto text = call();
    EXPECT_NE(text.find("\nos: Android 16\n"), std::string::npos) << text;
    for (const char* absent : {"manufacturer:", "serial:", "display:", "locked:", "bluetooth"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    EXPECT_TRUE(text.ends_with("\nwifi: off")) << text;
}

TEST_F(DeviceInfoToolTest, FailedReadsEndTheCallAfterTheRadioRead) {
    use(DeviceRecord(testing::testEmulator("Pixel_9", "Pixel", AndroidEmulator::State::booted)), EngineKind::android);
    // The count of 1 below shows that the radios had been read by the time the missing screen size
    // ended the call. With the size back, the second call gets as far as the settings and fails
    // there, after one more radio read.
    engine->screen.reset();
    EXPECT_EQ(plainFailure([&] { call(); }), "The screen size isn't known yet.");
    EXPECT_EQ(engine->radioReads.load(), 1);
    engine->screen = Size{400, 800};
    EXPECT_EQ(plainFailure([&] { call({{"include_settings", true}}); }), "Settings can't be read now.");
    EXPECT_EQ(engine->radioReads.load(), 2);
}

TEST_F(DeviceInfoToolTest, BatteryIsReadFromTheDeviceOfRealDevicesAndEmulatorsOnly) {
    // Each record is paired with the full refusal. The watch is named by its product family, while
    // the phone simulator is simply called a simulator.
    const std::pair<DeviceRecord, std::string> refused[] = {
        {testing::bootedPhoneRecord(infoUDID, "Test Phone"),
         "Nothing was sent: Test Phone is a simulator: it has no battery of its own."},
        {DeviceRecord(infoSimulator("Apple Watch", "watchOS-27-0")),
         "Nothing was sent: Sim is an Apple Watch: Tolvane can't read its battery."},
    };
    // Settings asked for beside the battery still come, after why there is
    // no battery, in the text and in the record.
    DeviceSettings dark;
    dark.appearance = DeviceSettings::Appearance::dark;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.first.name);
        use(c.first, EngineKind::simulator);
        // With battery as the only request there is nothing else to answer, so the call is refused
        // as unsupported instead of returning text.
        EXPECT_EQ(refusalMessage([&] { call({{"battery", true}}); }, ToolErrorCode::unsupported), c.second);
        engine->held = dark;
        auto data = std::make_shared<MCPCall>(std::nullopt, true);
        const auto text =
            MCPCall::withCurrent(data, [&] { return call({{"battery", true}, {"include_settings", true}}); });
        // The combined answer gives the same reason without the refusal's opening, since the
        // settings were in fact read: "battery: none: Test Phone is a simulator: ..." and so on.
        const std::string why = c.second.substr(std::string("Nothing was sent: ").size());
        EXPECT_EQ(text, "battery: none: " + why + "\nsettings: dark mode");
        // The record has no battery key at all; the reason stands only in the text.
        EXPECT_EQ(json::parse(data->structured.get().value()),
                  (json{{"name", c.first.name}, {"udid", c.first.udid.text()}, {"settings", "dark mode"}}));
    }
    // Both devices are turned away before the host's device files are read.
    EXPECT_EQ(host->files.reads, 0);

    use(DeviceRecord(testing::testEmulator("Pixel_9", "Pixel", AndroidEmulator::State::booted)), EngineKind::android);
    // An empty answer from a device that can be asked is not a failure: the call returns this
    // sentence as its text.
    EXPECT_EQ(call({{"battery", true}}), "Pixel didn't say its battery or storage.");
    host->files.answer.batteryLevel = 85;
    host->files.answer.isCharging = true;
    host->files.answer.storageCapacity = 128'000'000'000;
    host->files.answer.storageAvailable = 12'300'000'000;
    auto data = std::make_shared<MCPCall>(std::nullopt, true);
    const auto text = MCPCall::withCurrent(data, [&] { return call({{"battery", true}}); });
    // The expected wording comes from the vitals' own summaries. They are dereferenced, so a level
    // and the storage figures must be set first.
    EXPECT_EQ(text, "battery: " + *host->files.answer.batterySummary() + "\nstorage: " +
                        *host->files.answer.storageSummary());
    EXPECT_EQ(json::parse(data->structured.get().value()),
              (json{{"name", "Pixel"},
                    {"udid", "Pixel_9"},
                    {"battery", {{"level", 85.0}, {"charging", true}}},
                    {"storage", {{"capacity", 128'000'000'000}, {"available", 12'300'000'000}}}}));
    // Two battery calls were made on the emulator and each read the vitals once; the refused
    // devices added none.
    EXPECT_EQ(host->files.reads, 2);
    // Level and health are whole percent, as the device gave them: integers, never text.
    host->files.answer.batteryHealth = 92;
    host->files.answer.batteryTemperature = 31.5;
    host->files.answer.batteryCycles = 412;
    // With the capacity gone, the storage entry must still come, holding only what is available.
    host->files.answer.storageCapacity.reset();
    auto whole = std::make_shared<MCPCall>(std::nullopt, true);
    MCPCall::withCurrent(whole, [&] { return call({{"battery", true}}); });
    // Compared as raw text on purpose. Parsed JSON treats 85 and 85.0 as equal, so the check above
    // couldn't tell an integer from a fraction; here "level":85 and "health":92 must be written
    // without a decimal point.
    EXPECT_EQ(whole->structured.get().value(),
              R"({"battery":{"charging":true,"cycles":412,"health":92,"level":85,"temperature":31.5},)"
              R"("name":"Pixel","storage":{"available":12300000000},"udid":"Pixel_9"})");
    // No engine was asked for anything.
    EXPECT_EQ(engine->radioReads.load(), 0);
}

// The battery answer stands in for the description, not for the settings
// asked for beside it: they follow it, in the text and in the record.
TEST_F(DeviceInfoToolTest, BatteryWithSettingsAnswersBothAndTheSettingsFollow) {
    use(DeviceRecord(testing::testEmulator("Pixel_9", "Pixel", AndroidEmulator::State::booted)), EngineKind::android);
    DeviceSettings dark;
    dark.appearance = DeviceSettings::Appearance::dark;
    dark.textSize = "large";
    const json arguments{{"battery", true}, {"include_settings", true}};

    // An empty text means the expected answer is put together in the loop from the battery summary
    // and the record's settings, so such a case needs both a level and a "settings" entry.
    struct Case {
        std::optional<double> level;
        std::optional<DeviceSettings> settings;
        std::string text;
        json record;
    };
    // The second case has nothing to report on either side: the text says so for both, while the
    // record carries only the settings and no battery key.
    const Case cases[] = {
        {85, dark, "", json{{"battery", {{"level", 85.0}}}, {"settings", "dark mode, text size large"}}},
        {std::nullopt, DeviceSettings{}, "Pixel didn't say its battery or storage.\nsettings: not reported",
         json{{"settings", "not reported"}}},
    };
    for (const auto& c : cases) {
        // Set anew for each case, so the missing level in the second clears the 85 left by the
        // first.
        host->files.answer.batteryLevel = c.level;
        engine->held = c.settings;
        auto data = std::make_shared<MCPCall>(std::nullopt, true);
        const auto text = MCPCall::withCurrent(data, [&] { return call(arguments); });
        const auto expected = c.text.empty() ? "battery: " + *host->files.answer.batterySummary() +
                                                   "\nsettings: " + c.record["settings"].get<std::string>()
                                             : c.text;
        EXPECT_EQ(text, expected);
        // Copied because the cases are const; the name and udid are the same for both and are
        // added here.
        auto record = c.record;
        record["name"] = "Pixel";
        record["udid"] = "Pixel_9";
        EXPECT_EQ(json::parse(data->structured.get().value()), record);
    }
    // Settings that can't be read fail the call, as they do without battery.
    engine->held.reset();
    // No battery level is set at this point either, yet the call must fail rather than return the
    // "didn't say" sentence alone.
    EXPECT_EQ(plainFailure([&] { call(arguments); }), "Settings can't be read now.");
    // Asking for settings beside the battery reads them from the engine but must not bring back
    // the radio read of the full description.
    EXPECT_EQ(engine->radioReads.load(), 0);
}

}  // namespace
}  // namespace tolvane
