// The state files of a diagnostics snapshot: how each kind of device reads,
// what the app's lines say of its settings and servers, how a session and
// the tool calls are written, and what a whole snapshot holds once redacted.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appmodel/AppModel.h"
#include "appmodel/ToolCallService.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"
#include "diagnostics/Diagnostics.h"
#include "foundation/KeychainStore.h"
#include "foundation/MainQueue.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "foundation/Uuid.h"
#include "kit/appmodel/DeviceSessionTestEngine.h"
#include "logging/Log.h"
#include "logging/Redactor.h"
#include "mcp/MCPActivity.h"
#include "registry/DeviceRegistry.h"
#include "HeldPort.h"
#include "TestSupport.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

// Splits at each newline and keeps empty pieces: "a\nb" gives two lines, "a\n" gives "a" and "",
// and an empty text gives one empty line. The exact line counts in the tests below therefore also
// fail on a stray newline at the end of a text.
std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// Holds a real AppModel built from in-memory defaults, a manual clock and a hand-off center that
// the test can reach. The members are initialised in the order they are declared, so dir has to
// stand before endpoint, whose path is made from it.
struct DiagnosticsModelFixture : ::testing::Test {
    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<HandoffCenter> handoff = std::make_shared<HandoffCenter>();
    std::unique_ptr<AppModel> model;

    void SetUp() override {
        // The test thread is the main thread: the model is read at once.
        MainQueue::resetForTesting();
        MainQueue::drain();
        makeModel();
    }
    // Builds the model from the fixture's shared defaults, clock and hand-off center. A test can
    // drop the model, change the defaults and call this again to get what a relaunch with those
    // settings would see. The Services value is moved into the model, so each call fills a new
    // one.
    void makeModel() {
        AppModel::Services services;
        services.defaults = defaults;
        services.clock = clock;
        services.handoff = handoff;
        services.actForUser =
            std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.diagnostics-test"});
        model = std::make_unique<AppModel>(false, std::move(services));
    }
    // The model is destroyed first, while the hand-off center and the main queue it was built with
    // are still in place. Both are process-wide, so they are cleared afterwards for the next test.
    void TearDown() override {
        model.reset();
        HandoffCenter::install(nullptr);
        MainQueue::resetForTesting();
    }
};

// A record with no link and no probe. Tests add just the fields they are about, so a field left
// alone stands for "not known" or "not there".
DeviceRecord diagnosticsRealDevice() {
    DeviceRecord record("00008110-0011223344556677", "Lab iPhone");
    record.osVersion = "27.0";
    return record;
}

// A phone whose only connections are the links passed in; an empty list makes it one that can't be
// reached.
DeviceRecord diagnosticsPhone(std::vector<AndroidPhone::Link> links) {
    return DeviceRecord(AndroidPhone("R5CT10ABCDE", std::move(links)));
}

}  // namespace

TEST(DiagnosticsLinks, EachKindOfDeviceSaysHowItIsReached) {
    struct Case {
        const char* what;
        DeviceRecord device;
        std::string link;
    };
    // The records are built up by copying: "both" is the USB device plus a network ID, and
    // coreDeviceAndUSB is the USB device plus the CoreDevice flag. Each is a copy, so a change to
    // one leaves the others as their cases expect.
    auto usb = diagnosticsRealDevice();
    usb.usbDeviceID = 3;
    auto both = usb;
    both.networkDeviceID = 9;
    auto coreDeviceOnly = diagnosticsRealDevice();
    coreDeviceOnly.coreDeviceWiFi = true;
    auto coreDeviceAndUSB = usb;
    coreDeviceAndUSB.coreDeviceWiFi = true;
    SimulatorInfo simulator;
    simulator.udid = DeviceIdentifier(Uuid::random().string());
    simulator.name = "iPhone 17";
    const DeviceRecord simulatorRecord(simulator);
    auto watch = diagnosticsRealDevice();
    // An empty status is enough to make the record a watch. No usbmuxd ID is set on it, yet the
    // expected text is a Wi-Fi link through CoreDevice and not "offline".
    watch.watch = WatchStatus{};
    auto tv = diagnosticsRealDevice();
    tv.tv = TVStatus{};  // listed by CoreDevice, not reachable
    // The identifier itself is an IP address, which is what turns a plain network link into the
    // "not paired" wording.
    DeviceRecord byAddress("192.168.1.30", "Den iPad");
    byAddress.networkDeviceID = 4;

    const std::vector<Case> cases{
        {"USB only", usb, "USB"},
        {"USB and the network", both, "USB + Wi-Fi"},
        {"no link at all", diagnosticsRealDevice(), "offline"},
        {"CoreDevice after usbmuxd lost it", coreDeviceOnly, "Wi-Fi (CoreDevice only: usbmuxd lost it)"},
        {"CoreDevice and USB", coreDeviceAndUSB, "USB + CoreDevice Wi-Fi"},
        {"a phone on two links",
         diagnosticsPhone({{true, "R5CT10ABCDE", AndroidPhone::State::online},
                           {false, "192.168.1.20:5555", AndroidPhone::State::unauthorized}}),
         "USB online + Wi-Fi unauthorized"},
        {"a phone with no link", diagnosticsPhone({}), "offline"},
        {"a simulator", simulatorRecord, simulatorRecord.connectionLabel()},
        {"a watch", watch, "Wi-Fi (CoreDevice)"},
        {"a TV out of reach", tv, "offline (CoreDevice lists it)"},
        {"a device known by its address only", byAddress, "Wi-Fi (usbmuxd names it by its address: not paired)"},
    };
    for (const auto& c : cases) EXPECT_EQ(Diagnostics::linkText(c.device), c.link) << c.what;
}

// Both kinds of virtual device write two lines: a headline with the log tag, the connection label
// and the state, and an indented line with details of their own. The readiness line belongs to
// real devices.
TEST_F(DiagnosticsModelFixture, AVirtualDeviceThatIsShutDownSaysSoWithItsOwnLine) {
    SimulatorInfo simulator;
    simulator.udid = DeviceIdentifier(Uuid::random().string());
    simulator.name = "iPhone 17";
    simulator.state = SimulatorState::shutdown;
    simulator.deviceTypeIdentifier = "com.apple.CoreSimulator.SimDeviceType.iPhone-17";
    simulator.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
    const DeviceRecord shutDown(simulator);
    auto lines = textLines(Diagnostics::deviceText(shutDown, *model));
    ASSERT_EQ(lines.size(), 2u) << "no probe, no readiness line";
    // rfind with position 0 can match only at the start of the line, so this is a prefix check.
    EXPECT_EQ(lines[0].rfind(shutDown.logTag() + ": ", 0), 0u) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(", " + shutDown.connectionLabel() + "; shut down")) << lines[0];
    EXPECT_EQ(lines[1], "  simulator shutdown, com.apple.CoreSimulator.SimDeviceType.iPhone-17, "
                        "com.apple.CoreSimulator.SimRuntime.iOS-27-0");

    // The values passed as nullopt include those for the screen and the graphics mode, which the
    // detail line must write as "?" instead of leaving them out.
    AndroidEmulator emulator("Pixel_9", std::nullopt, "pixel_9", 36, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, AndroidEmulator::State::shutdown, std::nullopt);
    lines = textLines(Diagnostics::deviceText(DeviceRecord(emulator), *model));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "  emulator Shut Down, API 36, screen ? @ ?, graphics ?");

    // With the missing values filled in, the same line changes from "screen ? @ ?" to "screen
    // 1080×2424 @ 420 dpi". The serial and the reason for not being in adb are added at the end,
    // and had no placeholder before.
    emulator.screenWidth = 1080;
    emulator.screenHeight = 2424;
    emulator.density = 420;
    emulator.gpuMode = "swiftshader_indirect";
    emulator.serial = "emulator-5554";
    emulator.notInADB = "adb restarted";
    // The record is made again because the earlier one was a temporary built before these fields
    // were set.
    lines = textLines(Diagnostics::deviceText(DeviceRecord(emulator), *model));
    EXPECT_EQ(lines[1], "  emulator Shut Down, API 36, screen 1080×2424 @ 420 dpi, graphics swiftshader_indirect, "
                        "emulator-5554; not in adb: adb restarted");
}

TEST_F(DiagnosticsModelFixture, ARealDevicesReadinessWritesEachAnswerThreeWays) {
    auto device = diagnosticsRealDevice();
    device.usbDeviceID = 3;
    // The probe leaves two answers unset. True reads "yes", false reads "no", and the unset trust
    // and Developer Mode answers read "?", so an answer that is not known can't be taken for a
    // refusal.
    DeviceProbe probe;
    probe.connected = true;
    probe.paired = true;
    probe.locked = false;
    probe.wifiConnections = false;
    probe.lockdownError = "InvalidHostID";
    device.probe = probe;
    // This error is kept on the record and not on the probe, but it is written into the same
    // readiness line, between the answers and the lockdown error.
    device.wifiConnectionsError = "refused";
    const auto lines = textLines(Diagnostics::deviceText(device, *model));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "  readiness: connected yes, paired yes, trusted ?, locked no, Developer Mode ?, "
                        "Wi-Fi connections off; Wi-Fi connections couldn't be turned on: refused; "
                        "lockdown: InvalidHostID");
    EXPECT_EQ(lines[0].find("Lab iPhone"), std::string::npos) << "devices are named by their log tag";
}

TEST_F(DiagnosticsModelFixture, TheAppsLinesSayWhereTheServerStandsAndWhatTheUserAllowed) {
    // Returns the first line that begins with the given label, from a text written anew on each
    // call, so it shows the model as it is at that moment. A label that isn't there gives
    // "(none)", which fails the comparison with a readable message.
    auto line = [&](std::string_view start) {
        for (const auto& l : textLines(Diagnostics::appText(*model, clock->now())))
            if (l.starts_with(start)) return l;
        return std::string("(none)");
    };
    EXPECT_EQ(line("MCP server: "), "MCP server: off");
    // Switched on but not started yet.
    model.reset();
    // The setting is written while no model exists; the new model is built on the same defaults
    // and finds it there.
    defaults->set("mcpEnabled", true);
    makeModel();
    EXPECT_EQ(line("MCP server: "), "MCP server: not running: starting");

    // A crash-report choice never made counts as yes; analytics never asked about, as no.
    EXPECT_EQ(line("Crash reports: "), "Crash reports: on, analytics: off");
    // Each answer is the opposite of its default, so both words on the line have to change: "on,
    // off" becomes "off, on".
    model->sharesCrashReports = [] { return false; };
    model->sharesAnalytics = [] { return true; };
    EXPECT_EQ(line("Crash reports: "), "Crash reports: off, analytics: on");

    EXPECT_EQ(line("Devices: "), "Devices: 0 listed, 0 mirrored, 0 stopped by the user, 0 removed from the list (0 here)");
    EXPECT_EQ(line("Alerts when"), "Alerts when a device needs the user (Face ID, passcode, agent requests): on");
    // The whole line is compared, so nothing may follow the label when there is no log file.
    EXPECT_EQ(line("Log files: "), "Log files: ") << "no log file was started";
    const auto lines = textLines(Diagnostics::appText(*model, clock->now()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("- Tolvane ", 0), 0u) << lines[0];
}

TEST_F(DiagnosticsModelFixture, ToolCallsAreListedNewestFirstWithoutTheirArguments) {
    std::deque<MCPActivity> rows;
    // Row i is i seconds old and took i milliseconds, so the front of the deque is the newest and
    // the number in brackets tells which row a line came from. Only row 0 has an empty anonymous
    // summary.
    for (int i = 0; i < 300; ++i) {
        MCPActivity row(Uuid::random(), clock->now() - std::chrono::seconds(i), "tap", "text=\"secret words\"", i,
                        false);
        row.anonymousSummary = i == 0 ? "" : "tap text";
        rows.push_back(std::move(row));
    }
    // Recorded from the oldest to the newest, as calls arrive in use. The text must turn that
    // round: row 0 is recorded last and is expected on the first line.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) model->toolCalls().record(*row);
    const auto lines = textLines(Diagnostics::texts(*model, clock->now())["mcp-activity.txt"]);
    // All 300 calls are expected, one line each, with no empty line after the last.
    ASSERT_EQ(lines.size(), 300u);
    EXPECT_EQ(lines[0], Log::timestamp(rows[0].date) + " tap [0ms]") << "no anonymous summary: the tool's name";
    EXPECT_EQ(lines[299], Log::timestamp(rows[299].date) + " tap text [299ms]");
    // Every row was given the argument text "secret words", so a single line that wrote arguments
    // would be caught here.
    for (const auto& line : lines) ASSERT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(DiagnosticsModelFixture, ASnapshotHoldsItsFilesRedactedAndNothingItWasNotAskedFor) {
    // Logged before the name was known as personal: only the snapshot's own
    // pass takes it out.
    Log::info("diagnostics test: saved by Marta Kowalska");
    Redactor::registerName("Marta Kowalska", "[user]");
    const auto snapshot = Diagnostics::snapshot(*model, false);
    std::vector<std::string> names;
    for (const auto& [name, text] : snapshot.files) names.push_back(name);
    // The whole list is compared, so a file added to a plain snapshot fails here until it is
    // named. Passing false above is what leaves out "system.txt".
    EXPECT_EQ(names, (std::vector<std::string>{"app.txt", "devices.txt", "log.txt", "mcp-activity.txt",
                                               "sessions.txt"}))
        << "no system report unless asked, no earlier log without a log file";
    // A text with nothing to say is still a file of the snapshot: at() would throw if the entry
    // were missing.
    EXPECT_EQ(snapshot.files.at("devices.txt"), "");
    EXPECT_EQ(snapshot.files.at("sessions.txt"), "");
    EXPECT_EQ(snapshot.files.at("mcp-activity.txt"), "");
    const auto& log = snapshot.files.at("log.txt");
    // Shows first that the line did reach the log; without this the check for the name below would
    // also pass on an empty log.
    EXPECT_NE(log.find("diagnostics test: saved by"), std::string::npos);
    EXPECT_EQ(log.find("Marta Kowalska"), std::string::npos) << log;
    // The list of names is shared by the whole process, so a name left in it would change what
    // later tests read.
    Redactor::resetListForTesting();
}

// Messages name devices as the agent or the app wrote them (a tool's error,
// a log line): no file of a snapshot names a device the app knows, of any
// kind, by its name or its UDID; each reads as its log tag. A simulator
// that bears its model's name keeps the model in the text.
TEST_F(DiagnosticsModelFixture, NoFileOfASnapshotNamesAKnownDevice) {
    // One device of each kind follows: a simulator, an emulator, an Android phone and an iPhone.
    // Each gets a name starting with "Census", which stands in none of the fixed texts, so finding
    // it in a file means that a device's name got through.
    SimulatorInfo simulator;
    simulator.udid = DeviceIdentifier(Uuid::random().string());
    simulator.name = "Census Phone";
    simulator.modelIdentifier = "iPhone18,3";
    simulator.state = SimulatorState::booted;
    AndroidEmulator emulator("Census_Tablet_API_36", std::nullopt, "pixel_tablet", 36, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt, AndroidEmulator::State::booted, std::nullopt);
    DeviceRecord emulatorRecord(emulator);
    // The record's name is set apart from the emulator's own "Census_Tablet_API_36"; the checks
    // below look for the record's name and UDID.
    emulatorRecord.name = "Census Tablet";
    auto phone = diagnosticsPhone({{true, "R5CT10CENSUS", AndroidPhone::State::online}});
    phone.name = "Census Pixel";
    DeviceRecord iPhone("00008110-001C3E5A7B9D0F12", "Census iPhone");
    iPhone.productType = "iPhone18,3";
    iPhone.usbDeviceID = 7;
    const std::vector<DeviceRecord> devices{DeviceRecord(simulator), emulatorRecord, phone, iPhone};

    // A second simulator with a UDID of its own, named exactly as its model. Its name is also an
    // ordinary product name, so it must stay in the text while its UDID must go. The dereference
    // relies on "iPhone18,3" having a marketing name.
    SimulatorInfo plain = simulator;
    plain.udid = DeviceIdentifier(Uuid::random().string());
    plain.name = *DeviceRecord(simulator).marketingName();
    const DeviceRecord plainRecord(plain);

    for (const auto& device : devices) {
        // Each device is stored in the registry, which is how the app knows it, and then named in
        // three places: beside its UDID in an error, in the middle of a log line, and in a tool
        // call's summary.
        model->registry()->store(device);
        Log::info("MCP fold (" + device.udid.text() + ") error: " + device.name + " doesn't fold");
        Log::info("View hierarchy: Tolvane Test on " + device.name + ", 9 nodes");
        MCPActivity row(Uuid::random(), clock->now(), "fold", "", 3, true);
        row.anonymousSummary = "fold: " + device.name + " doesn't fold";
        model->toolCalls().record(row);
    }
    model->registry()->store(plainRecord);
    Log::info("booted " + plainRecord.name + " (" + plainRecord.udid.text() + ")");

    const auto files = Diagnostics::snapshot(*model, false).files;
    for (const auto& [file, text] : files) {
        for (const auto& device : devices) {
            EXPECT_EQ(text.find(device.name), std::string::npos) << file << ":\n" << text;
            EXPECT_EQ(text.find(device.udid.text()), std::string::npos) << file << ":\n" << text;
        }
        // Only the UDID is looked for here, since this simulator's name is allowed to remain.
        EXPECT_EQ(text.find(plainRecord.udid.text()), std::string::npos) << file << ":\n" << text;
    }
    // That a name is gone is not enough, as dropping the whole message would do that too. The log
    // tag has to stand exactly where the name stood, in the log and in the tool calls.
    for (const auto& device : devices) {
        EXPECT_NE(files.at("log.txt").find("error: " + device.logTag() + " doesn't fold"), std::string::npos)
            << device.logTag() << " in:\n" << files.at("log.txt");
        EXPECT_NE(files.at("mcp-activity.txt").find("fold: " + device.logTag() + " doesn't fold"), std::string::npos)
            << files.at("mcp-activity.txt");
    }
    // Both rules in one line: the name that equals the model stays, and the UDID in the brackets
    // becomes the log tag.
    EXPECT_NE(files.at("log.txt").find("booted " + plainRecord.name + " (" + plainRecord.logTag() + ")"),
              std::string::npos)
        << files.at("log.txt");
    Redactor::resetListForTesting();
}

// The system report is redacted with the rest: what the developer tools
// print and where the Android SDK lives name the user, the home folder, an
// address and a device, and none of them reach "system.txt".
TEST_F(DiagnosticsModelFixture, TheSystemReportInASnapshotNamesNoOne) {
    // The SDK is placed inside this home folder so that its tools' paths begin with it and can be
    // expected as "~/Android/Sdk/...".
    const auto home = dir / "home";
    const auto sdk = home / "Android" / "Sdk";
    const auto script = [](const std::filesystem::path& path, const std::string& body) {
        writeFile(path, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    };
    const std::string udid = "00008110-001A2B3C4D5E6F70";
    // Stands in for xcrun and answers by its first argument. For any other argument the case
    // matches nothing, so the script prints nothing and exits with 0.
    script(dir / "xcrun",
           "case \"$1\" in\n"
           "  xcodebuild) printf 'Xcode 26.1\\nBuild version 17B55 for Marta Kowalska\\n' ;;\n"
           "  devicectl) echo 'devicectl 470.1 paired with " + udid + "' ;;\n"
           "esac");
    script(sdk / "emulator" / "emulator", "echo 'Android emulator version 35.1.2.0 (build_id 1), marta@example.com'");
    // The third line prints $0, the script's own full path with the home folder in it. The adb
    // line expected below ends after the second line of output, so that path must not turn up
    // there.
    script(sdk / "platform-tools" / "adb",
           "printf 'Android Debug Bridge version 1.0.41\\nVersion 35.0.2 for marta@example.com\\nInstalled as %s\\n' "
           "\"$0\"");
    // Declared outside the block so that the port is still held while the snapshot is taken; its
    // number is the one given as the adb server's port.
    HeldPort noServer;
    std::map<std::string, std::string> files;
    {
        // The overrides last only for this block, and "files" is declared before it so that the
        // result outlives them.
        ScopedEnv homeVariable{"HOME", home.string()};
        ScopedEnv xcrun{"TOLVANE_XCRUN", (dir / "xcrun").string()};
        ScopedEnv androidHome{"ANDROID_HOME", sdk.string()};
        ScopedEnv androidRoot{"ANDROID_SDK_ROOT", nullptr};
        ScopedEnv serverSocket{"ADB_SERVER_SOCKET", nullptr};
        ScopedEnv serverAddress{"ANDROID_ADB_SERVER_ADDRESS", nullptr};
        ScopedEnv serverPort{"ANDROID_ADB_SERVER_PORT", noServer.text()};
        ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir / "run").string()};
        // The shared list starts with this home folder, as a process started
        // in it does.
        Redactor::resetListForTesting();
        // Registered after the reset, which would otherwise drop the name again, and before the
        // snapshot that has to redact it.
        Redactor::registerName("Marta Kowalska", "[user]");
        files = Diagnostics::snapshot(*model, true).files;
    }
    // Done after the block has ended, so that the list starts over with the real home folder and
    // not with the test's.
    Redactor::resetListForTesting();

    ASSERT_EQ(files.count("system.txt"), 1u);
    const auto& system = files.at("system.txt");
    const auto lines = textLines(system);
    // The checks below read up to lines[6], so at least seven lines must be there.
    ASSERT_GE(lines.size(), 7u) << system;
    EXPECT_EQ(lines[0], "Xcode: Xcode 26.1, Build version 17B55 for [user]");
    // This identifier was not registered and belongs to no device in the registry, so it becomes
    // the general "[UDID]" and not a log tag.
    EXPECT_EQ(lines[2], "devicectl: devicectl 470.1 paired with [UDID]");
    EXPECT_EQ(lines[5], "adb: ~/Android/Sdk/platform-tools/adb, Android Debug Bridge version 1.0.41, Version 35.0.2 "
                        "for [email]");
    // Only the start is compared; the email address at the end of the emulator's output is covered
    // by the search below.
    EXPECT_EQ(lines[6].rfind("Android emulator: ~/Android/Sdk/emulator/emulator, Android emulator version 35.1.2.0", 0),
              0u)
        << lines[6];
    // First and last name are searched for separately, so half a name left behind is found too.
    // The temporary folder is in the list because the xcrun script lies in it but outside the home
    // folder.
    for (const std::string& secret : {std::string("Marta"), std::string("Kowalska"), std::string("marta@example.com"),
                                     udid, home.string(), dir.path().string()})
        EXPECT_EQ(system.find(secret), std::string::npos) << secret << " in:\n" << system;
}

namespace {

// Builds on the session test base with one named device. lines() writes the session's text anew on
// each call, at the manual clock's time.
struct DiagnosticsSessionFixture : DeviceSessionTestBase {
    DiagnosticsSessionFixture() : DeviceSessionTestBase(DeviceRecord{"00008110-DIAGSESSION", "Desk Phone"}) {}
    std::vector<std::string> lines() { return textLines(Diagnostics::sessionText(*session, clock->now())); }
};

}  // namespace

// The session is read before any status is reported to it. The lines for an issue and for the
// stream are left out altogether when there is nothing to say, while the other four are there from
// the start.
TEST_F(DiagnosticsSessionFixture, AQuietSessionHasOnlyItsStatePictureAndFrameLines) {
    const auto text = lines();
    ASSERT_EQ(text.size(), 4u) << "no issue or stream line";
    EXPECT_EQ(text[0], engine->device().logTag() + ": iOS Simulator, idle, input not ready");
    EXPECT_EQ(text[1], "  message: Idle");
    EXPECT_EQ(text[2], "  picture: no picture yet");
    EXPECT_EQ(text[3], "  frames: 0 fps now");
}

TEST_F(DiagnosticsSessionFixture, AStreamingSessionWritesItsStreamPictureAndFrames) {
    // The quality "high" and the slow Wi-Fi flag are set together, and the stream line must show
    // both: the quality as it was reported, then the note on standard quality.
    EngineStatus status(EngineStatus::Phase::streaming, "Live", true, "USB", "high", std::nullopt);
    status.codec = "h264";
    status.slowWiFi = true;
    report(status);
    {
        // The engine and its picture each have a mutex for the fields changed here. Each lock ends
        // with its own block, so neither is held when the session is called below.
        std::lock_guard lock(engine->mutex);
        engine->scale = 3.0;
    }
    {
        std::lock_guard lock(engine->picture->mutex);
        engine->picture->size = Size{1179, 2556};
        engine->picture->content = Rect{0, 0.05, 1, 0.9};
        engine->picture->fps = 60;
    }
    // The session is told by hand to take in the new geometry and frame numbers, before the text
    // is read.
    session->updateGeometry();
    session->sampleStats();
    const auto text = lines();
    ASSERT_EQ(text.size(), 5u);
    // Only the start is compared, because the time the stream has been live follows it.
    EXPECT_EQ(text[0].rfind(engine->device().logTag() + ": iOS Simulator, streaming, input ready, live for ", 0), 0u)
        << text[0];
    EXPECT_EQ(text[1], "  message: Live");
    EXPECT_EQ(text[2], "  stream: USB; codec h264; high; slow Wi-Fi: standard quality");
    // The content area is written as fractions of the picture with three decimals, origin first
    // and then size: Rect{0, 0.05, 1, 0.9} becomes "0.000,0.050 1.000×0.900". The scale 3.0 loses
    // its decimals and reads "@3x".
    EXPECT_EQ(text[3], "  picture: 1179×2556 px, content 0.000,0.050 1.000×0.900, @3x, interface 0°");
    EXPECT_EQ(text[4].rfind("  frames: 60 fps now", 0), 0u) << text[4];
}
