/*
 * Pins down what an engine gets from DeviceEngine when it overrides next to nothing: empty
 * answers, refusals that name the device, launches routed between overloads, and app lists and
 * uninstalls that go through Xcode's device control tool. The tests share an engine that records
 * its launches, which also shows that a refused call launched nothing. Small subclasses inside the
 * tests override one more function to show which default picks it up. Calls mostly go through a
 * DeviceEngine reference, because a derived class's own functions can hide base overloads of the
 * same name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "TestSupport.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/TolvaneError.h"
#include "media/MirrorSurface.h"
#include "support/ScriptedEngine.h"
#include "xcode/DeviceCtl.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// An engine that provides only what every engine must and keeps every
// default; it records the launches it is asked for.
class BareEngine : public tolvane::testing::ScriptedEngine {
public:
    explicit BareEngine(DeviceRecord record) : ScriptedEngine(std::move(record)) {}

    // Overriding this one overload hides the others named launchApp, so the using line after it
    // brings them back into view.
    void launchApp(const std::string& bundleID) override { launched.push_back(bundleID); }
    using DeviceEngine::launchApp;

    std::vector<std::string> launched;
};

// One call that must throw and the text it must throw. Both forms carry the same code and report
// that no input was sent; they differ in the prefix "Nothing was sent: ".
struct Refusal {
    const char* operation;
    std::function<void(DeviceEngine&)> call;
    std::string text;    // <N> stands for the device name
    bool refusalForm;    // "Nothing was sent: " with code unsupported and inputSent false
};

std::string withName(std::string text, const std::string& name) {
    const std::string token = "<N>";
    // The search goes on behind the inserted name, not at its start, since one of the tested names
    // contains <N> itself. "Tab %@ {} <N>" has 13 characters, so after a replacement at 0 the next
    // search starts at 13; starting at 0 again would never end.
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + name.size()))
        text.replace(at, token.size(), name);
    return text;
}

}  // namespace

TEST(DeviceEngine, DefaultsAnswerEmpty) {
    BareEngine engine({"UDID-1", "Tab"});
    DeviceEngine& e = engine;
    // An empty optional says that the engine doesn't know, which callers must keep apart from a
    // real answer: isLocked() giving none is not the same as unlocked.
    EXPECT_EQ(e.deviceTurns(), std::nullopt);
    EXPECT_EQ(e.pointScale(), std::nullopt);
    EXPECT_EQ(e.bytesPerSecond(), std::nullopt);
    EXPECT_EQ(e.lastInputTime(), std::nullopt);
    EXPECT_EQ(e.runningApps(), std::nullopt);
    EXPECT_EQ(e.pose(), std::nullopt);
    EXPECT_EQ(e.foldPosture(), std::nullopt);
    EXPECT_EQ(e.simulatedLocation(), std::nullopt);
    EXPECT_EQ(e.scrollSlop(), 12);
    EXPECT_FALSE(e.hasBackButton());
    EXPECT_EQ(e.orientations(),
              (std::vector<DeviceOrientation>{DeviceOrientation::portrait, DeviceOrientation::landscapeLeft,
                                              DeviceOrientation::landscapeRight,
                                              DeviceOrientation::portraitUpsideDown}));
    // An engine that tracks no touches counts as released at once, whatever the time allowed, even
    // zero or a negative one.
    for (double within : {0.0, 5.0, -1.0}) EXPECT_TRUE(e.released(within));
    EXPECT_EQ(e.isLocked(), std::nullopt);
    EXPECT_EQ(e.lockScreenShown(), std::nullopt);
    EXPECT_EQ(e.isKeyboardShown(), std::nullopt);
    EXPECT_EQ(e.processID("com.example.app"), std::nullopt);
    EXPECT_EQ(e.processPath(42), std::nullopt);
    EXPECT_EQ(e.sensorUsage({"com.example.app"}), std::nullopt);
    EXPECT_EQ(e.screenshotPNG(), std::nullopt);
    EXPECT_TRUE(e.locationScenarios().empty());
    EXPECT_TRUE(e.radios().empty());
    AccessibilityTree tree;
    tree.nodes.push_back({});
    // The node passed is an element of the tree passed with it. The default presses nothing and
    // says so in its result instead of throwing, unlike the refusals tested further down.
    EXPECT_EQ(e.press(tree.nodes[0], tree), AccessibilityPress::notPressed);
    EXPECT_FALSE(e.newerAccessibilityTree(tree, 0.5).has_value());
    EXPECT_FALSE(e.accessibilityTreeIfRunning().has_value());
    EXPECT_EQ(e.supportedSettings(), DeviceSettings::deviceSettings());
    // The do-nothing defaults return without touching anything.
    e.refreshPicture();
    e.settle();
    e.prepareAccessibility();
    e.appsChanged();
}

TEST(DeviceEngine, PoseCallbackIsDroppedByDefault) {
    BareEngine engine({"UDID-1", "Tab"});
    bool called = false;
    // The default setter takes the callback and keeps nothing, so the getter gives an empty
    // function. Code that relies on pose changes can't tell from the setter that none will come.
    engine.setOnPoseChange([&](const DevicePose&) { called = true; });
    EXPECT_FALSE(static_cast<bool>(engine.onPoseChange()));
    EXPECT_FALSE(called);
}

TEST(DeviceEngine, DefaultRefusalsNameTheDeviceUnchanged) {
    // Each entry is a default that has to throw. A call that can't be carried out must not return
    // quietly, or the caller would take it as done.
    const std::vector<Refusal> refusals = {
        {"drag", [](DeviceEngine& e) { e.drag({0, 0}, {1, 1}, 0, 1, 0); }, "Dragging isn't available for <N>", false},
        {"twoFingers", [](DeviceEngine& e) { e.twoFingers({{0, 0}}, {{1, 1}}, 1); },
         "<N> takes no two-finger gestures.", true},
        {"toggleOnScreenKeyboard", [](DeviceEngine& e) { e.toggleOnScreenKeyboard(); },
         "Hiding the keyboard isn't available for <N>", false},
        {"goBack", [](DeviceEngine& e) { e.goBack(); }, "<N> has no Back button", false},
        {"shake", [](DeviceEngine& e) { e.shake(); }, "Tolvane can't shake <N>.", true},
        {"fold", [](DeviceEngine& e) { e.fold(FoldPosture::book); }, "<N> doesn't fold", false},
        {"setHinge", [](DeviceEngine& e) { e.setHinge(90); }, "<N> doesn't fold", false},
        {"accessibilityTree", [](DeviceEngine& e) { e.accessibilityTree(true); },
         "The accessibility tree isn't available for <N>", false},
        {"processes", [](DeviceEngine& e) { e.processes(); }, "<N> doesn't list its processes.", true},
        {"openSystemSettings", [](DeviceEngine& e) { e.openSystemSettings("android.settings.WIFI", std::nullopt); },
         "Android settings screens aren't available for <N>", false},
        {"pasteboard", [](DeviceEngine& e) { e.pasteboard(); }, "The clipboard isn't available for <N>", false},
        {"setPasteboard", [](DeviceEngine& e) { e.setPasteboard("x"); }, "The clipboard isn't available for <N>",
         false},
        {"setLocation", [](DeviceEngine& e) { e.setLocation(1, 2); }, "Simulating a location isn't available for <N>",
         false},
        {"clearLocation", [](DeviceEngine& e) { e.clearLocation(); }, "Simulating a location isn't available for <N>",
         false},
        {"startLocationRoute", [](DeviceEngine& e) { e.startLocationRoute({"r", {{1, 2}}, 3}); },
         "Simulating a route isn't available for <N>", false},
        {"runLocationScenario", [](DeviceEngine& e) { e.runLocationScenario("City Run"); },
         "Location scenarios aren't available for <N>", false},
        {"settings", [](DeviceEngine& e) { e.settings(); }, "Device settings aren't available for <N>", false},
        {"apply", [](DeviceEngine& e) { e.apply({}); }, "Device settings aren't available for <N>", false},
        {"setVolume", [](DeviceEngine& e) { e.setVolume(3); }, "Tolvane can't set <N>'s volume.", true},
        {"setRadio bluetooth", [](DeviceEngine& e) { e.setRadio(DeviceRadio::bluetooth, true); },
         "<N> has no Bluetooth switch Tolvane can reach.", true},
        {"setRadio wifi", [](DeviceEngine& e) { e.setRadio(DeviceRadio::wifi, false); },
         "<N> has no Wi-Fi switch Tolvane can reach.", true},
        {"launch arguments", [](DeviceEngine& e) { e.launchApp("com.example.app", {"-x"}, {}); },
         "Launch arguments and environment variables aren't available for <N>", false},
    };
    // Names with quotes, a trailing blank and placeholder signs have to appear in the message
    // exactly as they are: not trimmed, not escaped and not taken for a format.
    for (std::string name : {"Tab", "Kim's \"Work\" iPad ", "Tab %@ {} <N>"}) {
        BareEngine engine({"UDID-1", name});
        for (const auto& r : refusals) {
            SCOPED_TRACE(std::string(r.operation) + " on " + name);
            const std::string text = withName(r.text, name);
            try {
                r.call(engine);
                // Records the failure and carries on, so one default that doesn't refuse won't
                // hide the results of the others.
                ADD_FAILURE() << "did not refuse";
            } catch (const TolvaneError& error) {
                if (r.refusalForm) {
                    EXPECT_EQ(error.message(), "Nothing was sent: " + text);
                    EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
                    EXPECT_EQ(error.inputSent(), false);
                } else {
                    // What the engine lacks, told in its own words.
                    EXPECT_EQ(error.message(), text);
                    EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
                    EXPECT_EQ(error.inputSent(), false);
                }
                EXPECT_EQ(error.localizedMessage(), error.message());
            }
        }
        // Holds for the launch with arguments too: it must not fall back to a plain launch that
        // silently drops them.
        EXPECT_TRUE(engine.launched.empty());
    }
}

TEST(DeviceEngine, RefusalsReadTheNameWhenCalled) {
    // An engine whose record changes name (a rename on the device) refuses
    // with the name it has at the time of the call.
    class RenamingEngine : public BareEngine {
    public:
        using BareEngine::BareEngine;
        // The base class was given its own record, which keeps the name Old. A refusal that read
        // that copy, or a text made at construction, would show the wrong name; going through this
        // virtual function gives New.
        const DeviceRecord& device() const override { return current; }
        DeviceRecord current{"UDID-2", "Old"};
    } engine({"UDID-2", "Old"});
    engine.current.name = "New";
    // The inner catch checks the text and throws again, so that the macro still sees the exception
    // and a call that doesn't throw fails the test.
    EXPECT_THROW(
        {
            try {
                engine.goBack();
            } catch (const TolvaneError& e) {
                EXPECT_EQ(e.message(), "New has no Back button");
                throw;
            }
        },
        TolvaneError);
}

TEST(DeviceEngine, LaunchWithoutArgumentsIsThePlainLaunch) {
    BareEngine engine({"UDID-1", "Tab"});
    DeviceEngine& e = engine;
    // With no arguments and no variables there is nothing special to pass on, so all three reach
    // the one-argument launch, whatever the last parameter says.
    e.launchApp("com.example.a", {}, {});
    e.launchApp("com.example.b", {}, {}, true);
    e.launchApp("com.example.c", {}, {}, false);
    EXPECT_EQ(engine.launched, (std::vector<std::string>{"com.example.a", "com.example.b", "com.example.c"}));

    // Either one is enough to be refused: variables without arguments here, arguments without
    // variables on the next line. The count after them shows that neither was launched.
    EXPECT_THROW(e.launchApp("com.example.d", {}, {{"KEY", "1"}}), TolvaneError);
    EXPECT_THROW(e.launchApp("com.example.e", {"-flag"}, {}, true), TolvaneError);
    EXPECT_EQ(engine.launched.size(), 3u);

    // An engine that handles arguments itself gets the relaunch call routed
    // to its own three-argument launch.
    class ArgumentEngine : public BareEngine {
    public:
        using BareEngine::BareEngine;
        using BareEngine::launchApp;
        void launchApp(const std::string& id, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment) override {
            // Notes the counts beside the ID, so com.example.f:2:1 stands for two arguments and
            // one variable and proves that both came through the routing.
            launched.push_back(id + ":" + std::to_string(arguments.size()) + ":" + std::to_string(environment.size()));
        }
    } withArguments({"UDID-1", "Tab"});
    static_cast<DeviceEngine&>(withArguments).launchApp("com.example.f", {"-a", "-b"}, {{"K", "V"}}, true);
    EXPECT_EQ(withArguments.launched, (std::vector<std::string>{"com.example.f:2:1"}));
}

TEST(DeviceEngine, ListAppsLeavesOutFirstPartyAppsUnlessAsked) {
    class ListingEngine : public BareEngine {
    public:
        using BareEngine::BareEngine;
        // Supplies the full list alone. The overload that takes a flag is left to the base class,
        // which calls this one and filters by isFirstParty.
        std::vector<DeviceCtl::AppInfo> listApps() override {
            DeviceCtl::AppInfo a, b, c;
            a.bundleID = "com.example.one";
            b.bundleID = "com.apple.mobilesafari";
            b.isFirstParty = true;
            c.bundleID = "com.example.three";
            return {a, b, c};
        }
    } engine({"UDID-1", "Tab"});
    // Needed here: the override of listApps() hides listApps(bool) in the derived class, so the
    // filtered call is reached through the base.
    DeviceEngine& e = engine;
    auto ids = [](const std::vector<DeviceCtl::AppInfo>& apps) {
        std::vector<std::string> out;
        for (const auto& app : apps) out.push_back(app.bundleID);
        return out;
    };
    // The apps left keep the order in which the engine gave them.
    EXPECT_EQ(ids(e.listApps(false)), (std::vector<std::string>{"com.example.one", "com.example.three"}));
    EXPECT_EQ(ids(e.listApps(true)),
              (std::vector<std::string>{"com.example.one", "com.apple.mobilesafari", "com.example.three"}));
}

// The app defaults go through Xcode's device control tool for the engine's
// own device; here xcrun is a script that logs its arguments and answers in
// the tool's JSON form.
TEST(DeviceEngine, AppDefaultsUseTheDeviceControlToolForTheDevice) {
    TempDir dir;
    const auto log = dir / "arguments.log";
    const auto script = dir / "xcrun";
    // The script joins its arguments into one string and the first matching pattern answers:
    // uninstalling com.example.gone fails with a message on standard error, a request for the apps
    // gets three of them, and anything else gets an empty result, which counts as success. The log
    // is appended to, so it holds every call.
    writeFile(script, "#!/bin/sh\n"
                      "echo \"$*\" >> '" + log.string() + "'\n"
                      "case \"$*\" in\n"
                      "  *'uninstall app'*com.example.gone*)\n"
                      "    echo 'ERROR: The app is not installed.' >&2; exit 1 ;;\n"
                      "  *'info apps'*)\n"
                      "    echo '{\"result\":{\"apps\":[\n"
                      "      {\"bundleIdentifier\":\"com.example.zed\",\"name\":\"Zed\",\"defaultApp\":false},\n"
                      "      {\"bundleIdentifier\":\"com.apple.Preferences\",\"name\":\"Settings\",\"defaultApp\":true},\n"
                      "      {\"bundleIdentifier\":\"com.example.alpha\",\"name\":\"Alpha\",\"defaultApp\":false}]}}' ;;\n"
                      "  *) echo '{\"result\":{}}' ;;\n"
                      "esac\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // Points the tool lookup at the script for the length of this test; the script must have been
    // made executable before the first call.
    ScopedEnv xcrun("TOLVANE_XCRUN", script.string());

    BareEngine engine({"00008110-000A", "Tab"});
    DeviceEngine& e = engine;
    auto apps = e.listApps(false);
    ASSERT_EQ(apps.size(), 2u);
    // The script lists Zed before Alpha, so the list is sorted on its way here. Settings is
    // missing because its defaultApp flag marks it as first party.
    EXPECT_EQ(apps[0].bundleID, "com.example.alpha");
    EXPECT_EQ(apps[1].bundleID, "com.example.zed");
    EXPECT_EQ(e.listApps(true).size(), 3u);

    // Passing means not throwing: the script's last pattern answers with an empty result.
    e.uninstallApp("com.example.zed");
    EXPECT_THROW(
        {
            try {
                e.uninstallApp("com.example.gone");
            } catch (const TolvaneError& error) {
                // Searches for the tool's own words inside the message, so other text may stand
                // around them.
                EXPECT_NE(error.message().find("The app is not installed."), std::string::npos) << error.message();
                throw;
            }
        },
        TolvaneError);

    // Read once all calls are done. The checks look for the words in this order, with the engine's
    // own identifier behind --device, and leave room for further options around them.
    const auto calls = readFile(log);
    EXPECT_NE(calls.find("devicectl device info apps --device 00008110-000A"), std::string::npos) << calls;
    EXPECT_NE(calls.find("devicectl device uninstall app --device 00008110-000A com.example.zed"),
              std::string::npos)
        << calls;
}
