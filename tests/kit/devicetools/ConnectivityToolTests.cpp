// set_connectivity: which radios a call asks for and in what order, the
// devices it refuses, Android's switching through the engine, and a real
// iPhone's Settings pages driven like a person would: the switch found,
// tapped and watched, iOS's turn-off alert confirmed (or handed back), the
// app in front brought back, and Wi-Fi never turned off under a wireless
// link.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apptools/AppHandlers.h"
#include "devices/AndroidPhone.h"
#include "devicetools/ConnectivityTool.h"
#include "devicetools/DeviceHandlers.h"
#include "engine/LinkReporting.h"
#include "FakeAgentHost.h"
#include "foundation/UserDefaults.h"
#include "handoffs/AlertDetection.h"
#include "handoffs/LockedDeviceGuard.h"
#include "ManualClockRunner.h"
#include "mcp/MCPCall.h"
#include "Refusal.h"
#include "ScopedManualClock.h"
#include "screentools/ScreenHandlers.h"
#include "ScriptedEngine.h"
#include "StandardDefaults.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

using nlohmann::json;
namespace tt = TolvaneTools;

// The tree gives the front app as a process number, processPath() turns it into a path, and
// listApps() ties that path to a bundle ID. 100 leads to RadioTest.app and so to
// com.example.radiotest; 50 leads to SpringBoard, which isn't in the app list. Keep the numbers
// distinct and the paths in step with the list.
constexpr std::int64_t connectivityTestAppPid = 100;
constexpr std::int64_t connectivitySettingsPid = 200;
constexpr std::int64_t connectivityHomePid = 50;
constexpr const char* connectivityTestApp = "com.example.radiotest";
constexpr const char* connectivitySettings = "com.apple.Preferences";

// A real iPhone on the cable, as the registry lists it.
DeviceRecord connectivityPhoneRecord() {
    DeviceRecord record("00008140-0012345678901234", "Lab iPhone");
    record.productType = "iPhone17,1";
    record.deviceClass = "iPhone";
    record.osVersion = "27.0";
    // Marks the phone as being on the cable. The Wi-Fi tests clear it to get a phone reached over
    // the network.
    record.usbDeviceID = 7;
    return record;
}

// What a tap on an alert button does.
struct ConnectivityAlert {
    std::string title;
    // Shown side by side in this order; a button's position here decides its frame and is the
    // number that confirm refers to.
    std::vector<std::string> buttons;
    // None means that no button changes the radio. Confirming can only turn a radio off, so an
    // alert shown while turning on never completes the switch.
    std::optional<std::size_t> confirm;  // the button that turns the radio off
};

// A phone whose Settings pages are a small model: the radios' states, the
// page shown, an alert, and the app in front. Taps land on what the tree
// shows at that point, so a tap at the wrong place does nothing.
class ConnectivityPhone : public testing::ScriptedEngine, public LinkReporting {
public:
    explicit ConnectivityPhone(DeviceRecord record, EngineKind kind = EngineKind::native)
        : ScriptedEngine(std::move(record)), kind_(kind) {}

    // Both radios start on, so a request to turn one off is a real change unless the test says
    // otherwise.
    std::map<DeviceRadio, bool> radioStates{{DeviceRadio::wifi, true}, {DeviceRadio::bluetooth, true}};
    // A switch appears only when this is set and Settings is in front. Putting Settings in front
    // by hand leaves it unset, so the tool still has to open the page.
    std::optional<DeviceRadio> page;           // the Settings page shown, when Settings is in front
    std::optional<std::string> front = connectivityTestApp;  // none: the Home Screen
    std::optional<ConnectivityAlert> alert;
    // None stands for a lock state that couldn't be read, which is different from false.
    std::optional<bool> locked = false;
    std::string linkName = "USB";
    // What the page shows in place of its one labelled switch.
    std::optional<std::vector<AccessibilityTree::Node>> switchesOverride;
    // Taps are still recorded while this is set; only their effect is lost.
    bool switchIgnoresTaps = false;
    // Shown by a tap on Bluetooth's switch that would turn it off, or on.
    std::optional<ConnectivityAlert> alertTurningOff;
    std::optional<ConnectivityAlert> alertTurningOn;
    bool launchFails = false;
    std::optional<std::string> setRadioRefusal;

    // Kept apart so that a test can tell the two ways of switching from each other: opened and
    // launched fill when Settings is driven, calls fills when the engine is asked to set the radio
    // itself.
    std::vector<std::string> opened, launched, calls;
    std::vector<Point> taps;

    EngineKind kind() const override { return kind_; }
    std::string link() const override { return linkName; }
    std::optional<bool> isLocked() override { return locked; }

    bool openURL(const std::string& url) override {
        opened.push_back(url);
        // Settings comes to the front for any address, but only these two choose a page; with
        // another one the page stays as it was.
        front = connectivitySettings;
        if (url == "prefs:root=WIFI") page = DeviceRadio::wifi;
        if (url == "prefs:root=Bluetooth") page = DeviceRadio::bluetooth;
        return true;
    }
    void launchApp(const std::string& bundleID, const std::vector<std::string>&,
                   const std::map<std::string, std::string>&, bool relaunch) override {
        // Recorded before the failure below, so a failed attempt still shows. The suffix exposes a
        // relaunch: a test that expects the bare bundle ID also checks that the app was brought
        // forward and not restarted.
        launched.push_back(bundleID + (relaunch ? " relaunched" : ""));
        if (launchFails) throw TolvaneError("couldn't launch");
        front = bundleID;
        // The Settings page is forgotten once another app is launched, so the next radio has to
        // open its page again.
        page.reset();
    }
    using ScriptedEngine::launchApp;

    bool setRadio(DeviceRadio radio, bool on) override {
        // Recorded before a refusal is thrown, so a refused attempt can be seen and counted.
        calls.push_back(std::string(rawValue(radio)) + (on ? " on" : " off"));
        if (setRadioRefusal) throw TolvaneError::refusal(ToolErrorCode::unsupported, *setRadioRefusal);
        // Read before the state is overwritten. The result says whether the radio was already as
        // asked, not whether the call worked: Bluetooth off asked to go off returns true.
        const bool already = radioStates[radio] == on;
        radioStates[radio] = on;
        return already;
    }

    std::vector<DeviceCtl::AppInfo> listApps() override {
        return {{connectivityTestApp, "Radio Test", "1.0", "/private/var/containers/Bundle/Application/A/RadioTest.app"},
                {connectivitySettings, "Settings", "27.0", "/Applications/Preferences.app"}};
    }
    std::optional<std::string> processPath(std::int64_t pid) override {
        if (pid == connectivityTestAppPid) return "/private/var/containers/Bundle/Application/A/RadioTest.app/RadioTest";
        if (pid == connectivitySettingsPid) return "/Applications/Preferences.app/Preferences";
        if (pid == connectivityHomePid) return "/System/Library/CoreServices/SpringBoard.app/SpringBoard";
        return std::nullopt;
    }

    // Builds the tree afresh from the model on each call, so a tap or a launch shows at the next
    // look. The application comes first, then the page's switches, then an alert and its buttons.
    AccessibilityTree accessibilityTree(bool) override {
        AccessibilityTree tree;
        auto add = [&](AccessibilityTree::Node node) {
            // The index is the node's position in the list, which is what lets a button name its
            // window as parent.
            node.index = static_cast<std::int64_t>(tree.nodes.size());
            tree.nodes.push_back(std::move(node));
        };
        AccessibilityTree::Node application;
        application.type = "Application";
        application.frame = Rect(0, 0, 390, 844);
        if (!front) {
            application.pid = connectivityHomePid;
        } else if (*front == connectivitySettings) {
            application.pid = connectivitySettingsPid;
            application.label = "Settings";
        } else {
            application.pid = connectivityTestAppPid;
            application.label = "Radio Test";
        }
        add(application);
        if (front == std::optional<std::string>(connectivitySettings) && page) {
            if (switchesOverride) {
                // An empty override is not the same as none: it gives a page with no switch at
                // all.
                for (const auto& node : *switchesOverride) add(node);
            } else {
                // This frame must stay equal to the one tap() tests, or taps aimed at the switch
                // would land on nothing.
                add(switchNode(std::string(title(*page)), Rect(20, 120, 350, 44), radioStates[*page]));
            }
        }
        // The alert is added to the page's nodes and doesn't replace them, so the switch beneath
        // stays visible in the tree while tap() no longer reaches it.
        if (alert) {
            AccessibilityTree::Node window;
            window.type = "Alert";
            // An alert without a title leaves the label unset rather than empty.
            if (!alert->title.empty()) window.label = alert->title;
            window.frame = Rect(60, 350, 270, 140);
            // Taken before add(), while the list's size is still the index the window is about to
            // get.
            const auto windowIndex = static_cast<std::int64_t>(tree.nodes.size());
            add(window);
            for (std::size_t i = 0; i < alert->buttons.size(); ++i) {
                AccessibilityTree::Node button;
                button.type = "Button";
                button.label = alert->buttons[i];
                button.isEnabled = true;
                button.traits = {"Button"};
                button.frame = alertButtonFrame(i);
                button.parent = windowIndex;
                add(button);
            }
        }
        return tree;
    }

    void tap(NormalizedPoint point) override {
        // Undoes the normalising for a 390 by 844 screen: the switch's centre, (195, 142), arrives
        // as about (0.5, 0.168). The tap is recorded before it is judged, so a miss counts too.
        const Point at{point.x * 390, point.y * 844};
        taps.push_back(at);
        // An open alert takes every tap: a button acts and closes it, and a tap anywhere else is
        // swallowed.
        if (alert) {
            for (std::size_t i = 0; i < alert->buttons.size(); ++i) {
                if (!alertButtonFrame(i).contains(at)) continue;
                // With confirm unset the comparison is false for each button, so the alert closes
                // and the radio keeps its state.
                if (alert->confirm == i && page) radioStates[*page] = false;
                // The alert is gone after this line, so the loop must not go round again; its
                // condition reads the alert's buttons.
                alert.reset();
                return;
            }
            return;
        }
        if (!page || front != std::optional<std::string>(connectivitySettings) || switchIgnoresTaps) return;
        if (!Rect(20, 120, 350, 44).contains(at)) return;
        const bool on = radioStates[*page];
        // Only Bluetooth can ask first. Wi-Fi changes at once, even with an alert prepared.
        const bool asks = *page == DeviceRadio::bluetooth;
        if (asks && on && alertTurningOff) {
            // The radio isn't touched yet: the switch goes on reading on until the confirming
            // button is tapped.
            alert = alertTurningOff;
        } else if (asks && !on && alertTurningOn) {
            alert = alertTurningOn;
        } else {
            radioStates[*page] = !on;
        }
    }

    static AccessibilityTree::Node switchNode(std::string label, Rect frame, std::optional<bool> on) {
        AccessibilityTree::Node node;
        node.type = "Switch";
        node.label = std::move(label);
        // Without a state the node has no value at all, which models a switch that can't be read
        // as on or off.
        if (on) node.value = *on ? "1" : "0";
        node.frame = frame;
        node.isEnabled = true;
        return node;
    }
    // Buttons are 135 wide and sit at the foot of the 270-wide window: the first covers x 60 to
    // 195, the second 195 to 330, both y 446 to 490. A third would begin at the window's right
    // edge.
    static Rect alertButtonFrame(std::size_t i) { return Rect(60 + 135.0 * static_cast<double>(i), 446, 135, 44); }

private:
    EngineKind kind_;
};

class ConnectivityToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        useDevice(connectivityPhoneRecord());
        context.host = host;
    }

    // Replaces the device and its engine together, so recorded calls and radio states start
    // afresh. Set the engine's fields after this, and call it again for each case in a loop. The
    // defaults are not reset here.
    void useDevice(DeviceRecord record, EngineKind kind = EngineKind::native) {
        host->records = {record};
        host->selected = record.udid.text();
        engine = std::make_shared<ConnectivityPhone>(record, kind);
        host->engines = {{record.udid.text(), engine}};
    }
    // Errors pass through to the caller, so the same helper serves the answers and the refusals.
    std::string call(json arguments) { return tt::setConnectivity(arguments, context).at(0).text; }

    // Must stay declared before standardDefaults, which is built from it.
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::shared_ptr<testing::FakeAgentHost> host = std::make_shared<testing::FakeAgentHost>();
    std::shared_ptr<ConnectivityPhone> engine;
    tt::ToolContext context;
};

// A real phone's Settings steps run inside the locked-device guard; on an
// unlocked phone it runs them once.
using ConnectivityThroughTheGuardTest = ConnectivityToolTest;

TEST_F(ConnectivityToolTest, ArgumentsThatAskNothingAreRefusedBeforeAnyDeviceIsLookedUp) {
    host->records.clear();  // a look-up would fail with another sentence
    // Only true and false count as asking. The string "false", the number 2, null and an array are
    // treated like a missing argument, so none of these calls names a radio.
    for (const json& arguments : {json::object(), json{{"wifi", "false"}}, json{{"bluetooth", 2}},
                                  json{{"wifi", nullptr}, {"bluetooth", json::array()}}}) {
        SCOPED_TRACE(arguments.dump());
        EXPECT_EQ(testing::refusalSentence([&] { call(arguments); }), "Give wifi or bluetooth (true: on, false: off)");
    }
}

TEST_F(ConnectivityToolTest, SimulatorsAndWatchesAreRefusedWithNothingSent) {
    // Starts as a phone simulator and is turned into a watch by its family and runtime. It is both
    // a simulator and a watch, and the expected sentence is the watch's, so that check has to win.
    SimulatorInfo watchInfo = testing::phoneSimulatorInfo("WATCH-SIM", "Wrist Sim", SimulatorState::booted);
    watchInfo.productFamily = "Apple Watch";
    watchInfo.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.watchOS-27-0";
    DeviceRecord realWatch("00008301-AAAA", "Lab Watch");
    realWatch.deviceClass = "Watch";
    realWatch.productType = "Watch7,1";
    struct Case {
        DeviceRecord record;
        EngineKind kind;
        std::string message;
    };
    const Case cases[] = {
        {testing::bootedPhoneRecord("PHONE-SIM", "Desk Sim"), EngineKind::simulator,
         "Nothing was sent: Desk Sim is a simulator: it uses this computer's network and has no Wi-Fi or Bluetooth switch."},
        {DeviceRecord(watchInfo), EngineKind::simulator,
         "Nothing was sent: Wrist Sim is an Apple Watch: its Wi-Fi and Bluetooth follow its iPhone's."},
        {realWatch, EngineKind::native,
         "Nothing was sent: Lab Watch is an Apple Watch: its Wi-Fi and Bluetooth follow its iPhone's."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.name);
        useDevice(c.record, c.kind);
        EXPECT_EQ(testing::refusalMessage([&] { call({{"wifi", false}, {"bluetooth", true}}); },
                                          ToolErrorCode::unsupported),
                  c.message);
        // Neither way of switching was begun: no engine call, no Settings page, and no stamp on
        // the session.
        EXPECT_TRUE(engine->calls.empty());
        EXPECT_TRUE(engine->opened.empty());
        EXPECT_TRUE(host->acted.empty());
    }
}

TEST_F(ConnectivityToolTest, AndroidSwitchesThroughItsEngineWiFiFirst) {
    useDevice(DeviceRecord(testing::testEmulator("Pixel_9", "Pixel 9", AndroidEmulator::State::booted)),
              EngineKind::android);
    // Makes one radio a change and the other none, so the answer and the changed list have to tell
    // them apart.
    engine->radioStates[DeviceRadio::bluetooth] = false;
    auto data = std::make_shared<MCPCall>(std::nullopt, true);
    const auto answer =
        MCPCall::withCurrent(data, [&] { return call(json::parse(R"({"bluetooth": false, "wifi": false})")); });
    // Wi-Fi goes first although the arguments name Bluetooth first. Bluetooth is still sent to the
    // engine; "already off" comes from what setRadio() returns.
    EXPECT_EQ(answer, "Pixel 9: Turned Wi-Fi off. Bluetooth was already off.");
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"wifi off", "bluetooth off"}));
    EXPECT_TRUE(engine->opened.empty()) << "Android never opens Settings";
    // Both radios report their state, but only Wi-Fi is listed as changed, as Bluetooth was off
    // before.
    EXPECT_EQ(data->structured.get(), std::optional<std::string>(R"({"bluetooth":false,"changed":["wifi"],"wifi":false})"));
    // One stamp for the call, not one for each radio.
    EXPECT_EQ(host->acted, std::vector<std::string>{"Pixel_9"});
}

TEST_F(ConnectivityToolTest, AnEnginesOwnRefusalComesBackAndEndsTheCall) {
    AndroidPhone phone;
    phone.id = "R58M123";
    phone.deviceName = "Galaxy S23";
    useDevice(DeviceRecord(phone), EngineKind::android);
    // The engine's words are kept as they are and the tool puts "Nothing was sent: " in front,
    // which holds because Wi-Fi is the first radio tried.
    engine->setRadioRefusal = "Android 10 and later don't let Tolvane switch Wi-Fi.";
    EXPECT_EQ(testing::refusalMessage([&] { call({{"wifi", true}, {"bluetooth", true}}); }, ToolErrorCode::unsupported),
              "Nothing was sent: Android 10 and later don't let Tolvane switch Wi-Fi.");
    EXPECT_EQ(engine->calls, std::vector<std::string>{"wifi on"}) << "the second radio isn't tried";
    EXPECT_TRUE(host->acted.empty());
}

TEST_F(ConnectivityToolTest, StructuredResultLeavesOutTheRadioNotAsked) {
    useDevice(DeviceRecord(testing::testEmulator("Pixel_9", "Pixel 9", AndroidEmulator::State::booted)),
              EngineKind::android);
    auto data = std::make_shared<MCPCall>(std::nullopt, true);
    MCPCall::withCurrent(data, [&] { return call({{"wifi", false}}); });
    EXPECT_EQ(data->structured.get(), std::optional<std::string>(R"({"changed":["wifi"],"wifi":false})"));

    auto agentCall = std::make_shared<MCPCall>(std::nullopt, false);
    // Wi-Fi was turned off just above, so this is a real change and there would be something to
    // record.
    MCPCall::withCurrent(agentCall, [&] { return call({{"wifi", true}}); });
    EXPECT_EQ(agentCall->structured.get(), std::nullopt) << "agents get the text only";
}

TEST_F(ConnectivityThroughTheGuardTest, SettingsSwitchesARealPhonesRadiosAndBringsBackTheAppInFront) {
    // Button 1, "Turn Off", is the one that switches the radio; Wi-Fi ignores this alert. The
    // alias these tests use shares the fixture and only gives them a suite name of their own.
    engine->alertTurningOff = ConnectivityAlert{"Turn Off Bluetooth?", {"Cancel", "Turn Off"}, 1};
    auto data = std::make_shared<MCPCall>(std::nullopt, true);
    const auto answer = MCPCall::withCurrent(data, [&] { return call({{"wifi", false}, {"bluetooth", false}}); });
    EXPECT_EQ(answer, "Lab iPhone: Turned Wi-Fi off. Turned Bluetooth off.");
    EXPECT_FALSE(engine->radioStates[DeviceRadio::wifi]);
    EXPECT_FALSE(engine->radioStates[DeviceRadio::bluetooth]);
    EXPECT_EQ(engine->opened, (std::vector<std::string>{"prefs:root=WIFI", "prefs:root=Bluetooth"}));
    // Twice, because the app is brought back after each radio: Wi-Fi's page, its switch, the app,
    // then the same again for Bluetooth.
    EXPECT_EQ(engine->launched, (std::vector<std::string>{connectivityTestApp, connectivityTestApp}));
    EXPECT_EQ(engine->front, std::optional<std::string>(connectivityTestApp));
    EXPECT_TRUE(engine->calls.empty()) << "a real phone's engine isn't asked to switch a radio";
    // Wi-Fi: the switch; Bluetooth: the switch, then Turn Off, once.
    ASSERT_EQ(engine->taps.size(), 3u);
    // The third tap falls within x 195 to 330, the second button; a tap on Cancel would have
    // closed the alert and left Bluetooth on.
    EXPECT_TRUE(ConnectivityPhone::alertButtonFrame(1).contains(engine->taps[2]));
    EXPECT_EQ(data->structured.get(),
              std::optional<std::string>(R"({"bluetooth":false,"changed":["wifi","bluetooth"],"wifi":false})"));
    EXPECT_EQ(host->acted, std::vector<std::string>{connectivityPhoneRecord().udid.text()});
}

TEST_F(ConnectivityThroughTheGuardTest, ASwitchThatAlreadyReadsTheStateIsNotTapped) {
    engine->front.reset();  // the Home Screen: nothing to bring back
    // The page is still opened, since its switch is where the state is read; it shows "1" and that
    // ends the work.
    EXPECT_EQ(call({{"wifi", true}}), "Lab iPhone: Wi-Fi was already on.");
    EXPECT_TRUE(engine->taps.empty());
    EXPECT_TRUE(engine->launched.empty());
}

TEST_F(ConnectivityThroughTheGuardTest, SettingsInFrontStaysThereAfterwards) {
    // No page is set, so the tool has to open Bluetooth's itself. As Settings was in front
    // already, there is no other app to bring back.
    engine->front = connectivitySettings;
    EXPECT_EQ(call({{"bluetooth", false}}), "Lab iPhone: Turned Bluetooth off.");
    EXPECT_TRUE(engine->launched.empty());
}

TEST_F(ConnectivityThroughTheGuardTest, WiFiOffIsRefusedUnlessTheCableCarriesTheSession) {
    struct Case {
        const char* what;
        bool onCable;
        const char* preference;
        const char* link;
        bool allowed;
    };
    // Three things must agree before Wi-Fi may go off: the phone is on the cable, the preference
    // doesn't rule the cable out, and the session runs over USB. Each refused case breaks just one
    // of them; in the fourth the cable is in and the link is USB, and the preference alone
    // refuses.
    const Case cases[] = {
        {"on the cable, session over USB", true, nullptr, "USB", true},
        {"USB-only preference", true, "usb", "USB", true},
        {"not on the cable", false, nullptr, "USB", false},
        {"Wi-Fi only preference", true, "wifi", "USB", false},
        {"session over the network", true, nullptr, "Wi-Fi", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto record = connectivityPhoneRecord();
        if (!c.onCable) {
            record.usbDeviceID.reset();
            // The phone stays reachable, but over the network, so it is this connection that
            // turning Wi-Fi off would cut.
            record.networkDeviceID = 9;
        }
        useDevice(record);
        engine->linkName = c.link;
        // The defaults outlive useDevice(), so the preference from the case before has to be
        // removed; a null preference then means that none is set.
        defaults->remove("nativeTransport");
        if (c.preference) defaults->set("nativeTransport", c.preference);
        // The rule is asked directly first, and for refused cases also through the tool, so the
        // two can't drift apart.
        EXPECT_EQ(tt::canTurnOffWiFi(record, *engine), c.allowed);
        if (c.allowed) continue;
        EXPECT_EQ(testing::refusalMessage([&] { call({{"wifi", false}}); }, ToolErrorCode::unsupported),
                  "Nothing was sent: Lab iPhone is connected over Wi-Fi: turning its Wi-Fi off would disconnect it "
                  "from Tolvane. Plug it in with a USB cable (and Settings › Connection not Wi-Fi Only) first.");
        EXPECT_TRUE(engine->opened.empty());
        // Wi-Fi on and Bluetooth off still go ahead.
        engine->radioStates[DeviceRadio::wifi] = false;
        EXPECT_EQ(call({{"wifi", true}, {"bluetooth", false}}), "Lab iPhone: Turned Wi-Fi on. Turned Bluetooth off.");
    }
}

TEST_F(ConnectivityThroughTheGuardTest, AnAlertWhileTurningOnIsHandedBackWithItsTitleAndButtons) {
    engine->radioStates[DeviceRadio::bluetooth] = false;
    // No button confirms, as the phone asks about something else here. The tool may answer only
    // the question that its own turning off raises.
    engine->alertTurningOn = ConnectivityAlert{"Bluetooth Accessory", {"Not Now", "Pair"}, std::nullopt};
    EXPECT_EQ(testing::plainFailure([&] { call({{"bluetooth", true}}); }),
              "Tapped Lab iPhone's Bluetooth switch in Settings, and iOS shows an alert \"Bluetooth Accessory\" "
              "(\"Not Now\", \"Pair\") that Tolvane doesn't answer for you. Answer it with handle_alert (or ask the "
              "user), then check the switch.");
    EXPECT_EQ(engine->taps.size(), 1u) << "nothing on the alert is tapped";
    EXPECT_EQ(engine->launched, std::vector<std::string>{connectivityTestApp}) << "brought back after a failure too";
    EXPECT_TRUE(host->acted.empty());
}

TEST_F(ConnectivityThroughTheGuardTest, ATurnOffAlertWithoutAKnownButtonIsHandedBack) {
    // "Keep" is set as the button that would turn the radio off, so Bluetooth still being on at
    // the end shows that it wasn't tapped. The empty title also drops out of the sentence.
    engine->alertTurningOff = ConnectivityAlert{"", {"Keep", "Maybe Later"}, 0};
    EXPECT_EQ(testing::plainFailure([&] { call({{"bluetooth", false}}); }),
              "Tapped Lab iPhone's Bluetooth switch in Settings, and iOS shows an alert (\"Keep\", \"Maybe Later\") "
              "that Tolvane doesn't answer for you. Answer it with handle_alert (or ask the user), then check the "
              "switch.");
    EXPECT_TRUE(engine->radioStates[DeviceRadio::bluetooth]);
}

TEST_F(ConnectivityThroughTheGuardTest, AFailureInTheSecondRadioLeavesTheFirstChangedAndAnswersOnlyTheFailure) {
    // The single button is a plain OK, and even that isn't tapped while a radio is being turned
    // on.
    engine->alertTurningOn = ConnectivityAlert{"Turn On Bluetooth?", {"OK"}, std::nullopt};
    engine->radioStates[DeviceRadio::bluetooth] = false;
    auto data = std::make_shared<MCPCall>(std::nullopt, true);
    EXPECT_NE(testing::errorMessage([&] {
                  MCPCall::withCurrent(data, [&] { return call({{"wifi", false}, {"bluetooth", true}}); });
              }).find("iOS shows an alert \"Turn On Bluetooth?\""),
              std::string::npos);
    // Wi-Fi was switched before Bluetooth failed and isn't switched back. The error takes the
    // place of the whole answer, so neither the text nor a record mentions that change.
    EXPECT_FALSE(engine->radioStates[DeviceRadio::wifi]);
    EXPECT_EQ(data->structured.get(), std::nullopt);
}

TEST_F(ConnectivityThroughTheGuardTest, AFailedLaunchBackDoesNotHideTheAnswer) {
    // The launch is recorded and then throws, after the switch has already changed. Bringing the
    // app back is a courtesy, so its failure must not turn a finished change into an error.
    engine->launchFails = true;
    EXPECT_EQ(call({{"bluetooth", false}}), "Lab iPhone: Turned Bluetooth off.");
    EXPECT_EQ(engine->launched, std::vector<std::string>{connectivityTestApp});
}

TEST_F(ConnectivityToolTest, ALockedPhoneThrowsTheLockBeforeOpeningSettings) {
    engine->locked = true;
    try {
        // Called directly and not through the tool, so the lock error reaches the test itself
        // instead of the guard that the tool runs these steps in.
        tt::switchInSettings(DeviceRadio::bluetooth, false, connectivityPhoneRecord(), engine);
        ADD_FAILURE() << "nothing thrown";
    } catch (const DeviceLockedError& error) {
        EXPECT_EQ(error.deviceName(), "Lab iPhone");
        EXPECT_EQ(error.system(), "iOS");
    }
    EXPECT_TRUE(engine->opened.empty());
    EXPECT_TRUE(engine->launched.empty());
    // A lock state that can't be read goes on.
    engine->locked.reset();
    // False means that the radio wasn't yet as asked, so it was switched: the same sense as
    // setRadio()'s result. Bluetooth was on, and only the unreadable lock stood before it.
    EXPECT_FALSE(tt::switchInSettings(DeviceRadio::bluetooth, false, connectivityPhoneRecord(), engine));
}

TEST_F(ConnectivityToolTest, SlowPagesRunOutOfTimeWithTheirOwnSentences) {
    // Time passes by hand here, so the tool's waits run out without the test really waiting. The
    // runner uses this clock, so the clock is declared first and outlives it.
    testing::ScopedManualClock clock;
    testing::ManualClockRunner runner(clock.get());
    const auto device = connectivityPhoneRecord();

    engine->switchesOverride = std::vector<AccessibilityTree::Node>{};  // a page without any switch
    EXPECT_EQ(testing::plainFailure([&] { tt::switchInSettings(DeviceRadio::wifi, true, device, engine); }),
              "Opened Settings › Wi-Fi on Lab iPhone, but found no Wi-Fi switch there. Take a screenshot to see the "
              "page.");
    // The page is watched for at least six seconds of the clock before the tool gives up; a slow
    // page must not fail at the first look.
    EXPECT_GE(runner.advanced(), std::chrono::seconds(6));
    // The app is brought back although the switch was never found.
    EXPECT_EQ(engine->launched, std::vector<std::string>{connectivityTestApp});

    // A switch that never reads a state isn't taken either.
    engine->switchesOverride =
        std::vector{ConnectivityPhone::switchNode("Wi-Fi", Rect(20, 120, 350, 44), std::nullopt)};
    EXPECT_NE(testing::errorMessage([&] { tt::switchInSettings(DeviceRadio::wifi, true, device, engine); })
                  .find("found no Wi-Fi switch"),
              std::string::npos);

    // Back to the page's ordinary switch, which can be found and read but no longer moves.
    engine->switchesOverride.reset();
    engine->switchIgnoresTaps = true;
    EXPECT_EQ(testing::plainFailure([&] { tt::switchInSettings(DeviceRadio::bluetooth, false, device, engine); }),
              "Tapped Lab iPhone's Bluetooth switch in Settings, but it still reads on. Take a screenshot to see why.");
    // The other direction: the sentence names the state that the switch still shows, not the one
    // asked for.
    engine->radioStates[DeviceRadio::wifi] = false;
    EXPECT_EQ(testing::plainFailure([&] { tt::switchInSettings(DeviceRadio::wifi, true, device, engine); }),
              "Tapped Lab iPhone's Wi-Fi switch in Settings, but it still reads off. Take a screenshot to see why.");
}

TEST_F(ConnectivityThroughTheGuardTest, ASwitchWithNowhereToTapIsRefused) {
    // The switch reads on and off is asked, so it has to be tapped. Without that difference the
    // missing frame would never matter.
    auto node = ConnectivityPhone::switchNode("Bluetooth", Rect(20, 120, 350, 44), true);
    node.frame.reset();
    engine->switchesOverride = std::vector{node};
    EXPECT_EQ(testing::plainFailure([&] { call({{"bluetooth", false}}); }),
              "The Bluetooth switch on Lab iPhone has no place to tap.");
}

TEST(ConnectivitySettingsSwitch, FindsTheRadiosSwitchAmongThoseOnScreen) {
    auto sw = [](const char* label, Rect frame) {
        return ConnectivityPhone::switchNode(label, frame, true);
    };
    // Judged on a 390 by 844 screen: the first three lie on it, while the last begins at y 900,
    // under the bottom edge.
    const Rect first(20, 120, 350, 44), second(20, 180, 350, 44), third(20, 240, 350, 44), below(20, 900, 350, 44);
    struct Case {
        const char* what;
        std::vector<AccessibilityTree::Node> nodes;
        DeviceRadio radio;
        std::optional<Rect> found;
    };
    // Has the right label and place and differs only in type, so the label alone must not be
    // enough.
    auto toggle = sw("Wi-Fi", first);
    toggle.type = "Toggle";
    // Labels are compared without regard to case, accents or the kind of hyphen, and WLAN counts
    // as Wi-Fi. If no label fits, the first switch on screen is taken: "Dark" leads the list but
    // lies at y 900, so "One" at y 180 wins. A fitting label off screen doesn't count either, and
    // then nothing is found.
    const Case cases[] = {
        {"a label with a hyphen", {sw("Airplane Mode", first), sw("Wi-Fi", second)}, DeviceRadio::wifi, second},
        {"WLAN in capitals", {sw("Ask to Join", first), sw("WLAN", second)}, DeviceRadio::wifi, second},
        {"a label with diacritics", {sw("Ask", first), sw("Wí‑Fí", second)}, DeviceRadio::wifi, second},
        {"bluetooth in a longer label", {sw("Wi-Fi", first), sw("Use Bluetooth", second)}, DeviceRadio::bluetooth,
         second},
        {"none labelled: the first on screen", {sw("Dark", below), sw("One", second), sw("Two", third)},
         DeviceRadio::bluetooth, second},
        {"off screen is no candidate", {sw("Wi-Fi", below)}, DeviceRadio::wifi, std::nullopt},
        {"only switches count", {toggle}, DeviceRadio::wifi, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AccessibilityTree tree;
        tree.nodes = c.nodes;
        const auto node = tt::settingsSwitch(c.radio, tree, 390, 844);
        // Stops the test at a mismatch, since the frame is compared only when a switch was found;
        // each frame in a case is different, so it tells which switch was chosen.
        ASSERT_EQ(node.has_value(), c.found.has_value());
        if (node) {
            EXPECT_EQ(node->frame, c.found);
        }
    }
}

TEST(ConnectivityTurnOffButton, ConfirmsInTheListedLanguages) {
    struct Case {
        std::vector<std::string> labels;
        std::optional<std::string> answer;
    };
    // "Turn Off" may be part of a longer label, but a bare "Off" must be the whole label once
    // spaces and case are set aside: "  off \n" counts, "Off for Today" and "Offline" don't.
    // Accents may be missing, as in "Desactiver". An unlisted word such as "OK" finds nothing, and
    // the alert is then left to the user.
    const Case cases[] = {
        {{"Cancel", "Turn Off"}, "Turn Off"},
        {{"Cancel", "Turn Off Bluetooth"}, "Turn Off Bluetooth"},
        {{"Annuler", " désactiver "}, " désactiver "},
        {{"Abbrechen", "AUSSCHALTEN"}, "AUSSCHALTEN"},
        {{"キャンセル", "オフにする"}, "オフにする"},
        {{"Отменить", "Выключить"}, "Выключить"},
        {{"Vazgeç", "Kapat"}, "Kapat"},
        {{"Anuluj", "Wyłącz"}, "Wyłącz"},
        {{"Hủy", "Tắt"}, "Tắt"},
        {{"Cancel", "Off"}, "Off"},
        {{"Cancel", "OFF"}, "OFF"},
        {{"Cancel", "  off \n"}, "  off \n"},
        {{"Annuler", "Desactiver"}, "Desactiver"},
        {{"Cancel", "Off for Today"}, std::nullopt},
        {{"Cancel", "Don\u2019t Turn Off"}, "Don\u2019t Turn Off"},
        {{"Cancel", "Offline"}, std::nullopt},
        {{"Cancel", "OK"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<tt::AlertButton> buttons;
        // All buttons share one point, so the choice can only come from the labels.
        for (const auto& label : c.labels) buttons.push_back({label, Point{1, 2}});
        const auto found = tt::turnOffButton(buttons);
        // The label comes back just as the alert shows it, with its spaces and capitals; the
        // tidying serves the comparison alone.
        EXPECT_EQ(found ? std::optional<std::string>(found->label) : std::nullopt, c.answer) << c.labels.back();
    }
}

}  // namespace
}  // namespace tolvane
