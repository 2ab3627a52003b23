// The capture's decisions on simulators, real devices and Android phones
// that never reach the debugger: which note and tip an accessibility
// snapshot gets, which failures reach the caller, the progress texts and
// the pictures used. The debugger's own runs are covered on the virtual
// simulator (screen-info.mjs) and by the view debugger's tests.
#include "viewcapture/ViewHierarchyCapture.h"

#include <gtest/gtest.h>

#include "ScriptedEngine.h"
#include "TestSupport.h"
#include "viewhierarchy/ViewDebugger.h"
#include "media/ImageEncoding.h"
#include "support/ImageSurface.h"

namespace tolvane::testing {
namespace {

// Runs the hierarchy capture against a scripted engine and compares the snapshot or failure text,
// and in many tests the progress texts as well. Each test sets the functions through which the
// engine answers for the accessibility tree, the executable paths, the apps or the screenshot, and
// may swap the mirror's picture source. The fixture starts with an opaque grey mirror picture of
// 100 by 200 pixels, the same size as the trees' display. Progress texts pile up over captures, so
// tests that loop clear them first. A derived fixture makes the tree fail and replaces xcrun,
// which sends the capture through the device's running processes.
std::shared_ptr<RGBAImage> grey(int width, int height) {
    auto image = std::make_shared<RGBAImage>();
    image->width = width;
    image->height = height;
    image->pixels.assign(static_cast<std::size_t>(width) * height * 4, 128);
    for (std::size_t i = 3; i < image->pixels.size(); i += 4) image->pixels[i] = 255;
    return image;
}

// Adds an engine kind, a mirror and a screenshot to the scripted engine. The fields are public and
// read anew at each call, so a test can change them between two captures.
class CaptureEngine : public ScriptedEngine {
public:
    EngineKind engineKind = EngineKind::native;
    std::shared_ptr<tolvane::testing::ImageSurface> mirror;  // null: no surface
    std::function<std::optional<std::vector<std::uint8_t>>()> screenshot;

    using ScriptedEngine::ScriptedEngine;
    EngineKind kind() const override { return engineKind; }
    std::shared_ptr<MirrorSurface> surface() const override { return mirror; }
    std::optional<std::vector<std::uint8_t>> screenshotPNG() override {
        // Calling an empty std::function throws, so an unset one answers with no screenshot, and
        // the capture then has to use the mirror.
        return screenshot ? screenshot() : std::nullopt;
    }
};

// A missing label and an empty one are passed on as different things, and so are a missing pid and
// a given one, because the tests on notes depend on these differences.
AccessibilityTree::Node node(std::int64_t index, std::string type, std::optional<std::string> label,
                             std::optional<std::int64_t> pid) {
    AccessibilityTree::Node element;
    element.index = index;
    element.type = std::move(type);
    element.label = std::move(label);
    element.pid = pid;
    element.frame = Rect(0, 0, 100, 200);
    // Every later node hangs directly under node 0, so lists passed to treeOf must begin with the
    // node of index 0.
    if (index > 0) element.parent = 0;
    return element;
}

AccessibilityTree treeOf(std::vector<AccessibilityTree::Node> nodes) {
    AccessibilityTree tree;
    tree.nodes = std::move(nodes);
    // Matches the fixture's mirror picture, so that one gives a scale of 1 and a picture 300
    // pixels wide gives 3.
    tree.displaySize = Size{100, 200};
    return tree;
}

class ViewHierarchyCaptureTests : public ::testing::Test {
protected:
    CaptureEngine engine{DeviceRecord{"UDID-CAPTURE", "Test Phone"}};
    std::vector<std::string> reported;
    ViewHierarchyCapture::Progress progress = [this](const std::string& text) { reported.push_back(text); };

    ViewHierarchyCaptureTests() {
        engine.mirror = std::make_shared<tolvane::testing::ImageSurface>();
        engine.mirror->display(grey(100, 200));
    }

    // Turns the outcome into a text to compare. Only the capture's own failure type is caught;
    // another exception leaves this method and fails the test, as does "no failure" when a message
    // was expected.
    std::string failureOf(bool pictures = false) {
        try {
            ViewHierarchyCapture::capture(engine, pictures, progress);
        } catch (const ViewHierarchyCapture::Failure& failure) {
            return failure.what();
        }
        return "no failure";
    }
};

TEST_F(ViewHierarchyCaptureTests, RealDeviceAppsThatCantBeDebuggedShowTheirElementsWithANote) {
    const std::string home = "The Home Screen can't be debugged, so only accessibility elements show.";
    struct Case {
        std::vector<AccessibilityTree::Node> nodes;
        std::optional<std::string> path;
        std::string note;
        bool tip;
    };
    // The Home Screen is assumed if the Application has no label, or an empty one, and no pid, if
    // the path leads to SpringBoard, or if the front element has a pid but is no Application and
    // has no path. An Application labelled "Maps" without a pid is some app that can't be
    // identified, so it gets the other note and no tip.
    const std::vector<Case> cases{
        {{node(0, "Application", std::nullopt, std::nullopt)}, std::nullopt, home, true},
        {{node(0, "Application", "", std::nullopt)}, std::nullopt, home, true},
        {{node(0, "Application", "Maps", std::nullopt)},
         std::nullopt,
         "Couldn't tell which process the app in front is, so only accessibility elements show.",
         false},
        {{node(0, "Application", "Home", 55)}, "/System/Library/CoreServices/SpringBoard.app/SpringBoard", home, true},
        {{node(0, "Other", std::nullopt, 55)}, std::nullopt, home, true},
    };
    for (const auto& c : cases) {
        engine.tree = [&] { return treeOf(c.nodes); };
        // The path is copied into the function, while the tree's function above refers to the
        // loop's case and may be called only during this pass.
        engine.paths = [path = c.path](std::int64_t) { return path; };
        reported.clear();
        auto snapshot = ViewHierarchyCapture::capture(engine, true, progress);
        EXPECT_EQ(snapshot.source, ViewHierarchySnapshot::Source::accessibility);
        ASSERT_EQ(snapshot.noteTexts.size(), 1u);
        EXPECT_EQ(snapshot.noteTexts[0].english, c.note);
        EXPECT_EQ(snapshot.tip.has_value(), c.tip) << c.note;
        if (c.tip) { EXPECT_EQ(*snapshot.tip, ViewHierarchyCapture::debugBuildTip()); }
        // Comparing the whole list checks the order and that no step is reported twice.
        EXPECT_EQ(reported, (std::vector<std::string>{"Finding the app in front…", "Taking a screenshot…",
                                                      "Building the 3D view…"}));
        EXPECT_GE(snapshot.duration, 0);
    }
}

TEST_F(ViewHierarchyCaptureTests, RealDeviceFailuresNameTheDevice) {
    // No pid here, unlike the "Other" element above that was taken for the Home Screen, so there
    // is nothing to show and the capture fails.
    engine.tree = [] { return treeOf({node(0, "Other", "x", std::nullopt)}); };
    EXPECT_EQ(failureOf(), "No app is in front on Test Phone.");

    engine.tree = [] { return treeOf({node(0, "Application", std::nullopt, std::nullopt)}); };
    engine.screenshot = []() -> std::optional<std::vector<std::uint8_t>> { throw TolvaneError("gone"); };
    // Both sources of a picture have to fail before the capture gives up: the screenshot throws
    // and the mirror is gone. The thrown "gone" doesn't appear in the message.
    engine.mirror = nullptr;
    EXPECT_EQ(failureOf(), "Couldn't take a screenshot of Test Phone.");
}

TEST_F(ViewHierarchyCaptureTests, RealDeviceScreenshotComesFirstAndAnUnreadablePngFallsBackToTheMirror) {
    engine.tree = [] { return treeOf({node(0, "Application", std::nullopt, std::nullopt), node(1, "Button", "OK", std::nullopt)}); };
    const auto png = *ImageEncoding::encode(*grey(300, 600), std::nullopt, std::nullopt, ImageType::png, 1);
    engine.screenshot = [&]() -> std::optional<std::vector<std::uint8_t>> { return png; };
    // The scale tells which picture was used: 300 pixels over a display 100 points wide give 3,
    // where the mirror would give 1.
    EXPECT_DOUBLE_EQ(ViewHierarchyCapture::capture(engine, false).screenScale, 3);

    // Three bytes are no PNG, yet they are an answer, so this covers the fallback after a failed
    // decoding and not after a missing screenshot.
    engine.screenshot = []() -> std::optional<std::vector<std::uint8_t>> { return std::vector<std::uint8_t>{1, 2, 3}; };
    auto snapshot = ViewHierarchyCapture::capture(engine, false);
    EXPECT_DOUBLE_EQ(snapshot.screenScale, 1);  // the mirror's 100 × 200
    EXPECT_EQ(snapshot.nodes.size(), 2u);
}

TEST_F(ViewHierarchyCaptureTests, SimulatorSystemAppsShowTheirElementsWithoutReachingTheDebugger) {
    engine.engineKind = EngineKind::simulator;
    struct Case {
        std::optional<std::string> path;
        std::string note;
        bool tip;
    };
    for (const auto& c : std::vector<Case>{
             {"/Runtime/System/Library/CoreServices/SpringBoard.app/SpringBoard",
              "The Home Screen can't be debugged, so only accessibility elements show.", true},
             {"/Runtime/Applications/MobileSafari.app/MobileSafari",
              "Apple's apps can't be debugged, so only accessibility elements show.", true},
             {std::nullopt, "Couldn't tell which app this is, so only accessibility elements show.", false}}) {
        // The label stays "Safari" in all three cases, so the differing notes can only come from
        // the executable's path.
        engine.tree = [] { return treeOf({node(0, "Application", "Safari", 77)}); };
        engine.paths = [path = c.path](std::int64_t) { return path; };
        reported.clear();
        auto snapshot = ViewHierarchyCapture::capture(engine, false, progress);
        ASSERT_EQ(snapshot.noteTexts.size(), 1u);
        EXPECT_EQ(snapshot.noteTexts[0].english, c.note);
        EXPECT_EQ(snapshot.tip.has_value(), c.tip);
        EXPECT_EQ(snapshot.appName, "Safari");
        EXPECT_EQ(snapshot.pid, 77);
        EXPECT_EQ(reported, (std::vector<std::string>{"Finding the app in front…", "Building the 3D view…"}));
    }
    // The tree and paths of the last case are still set, so only the picture is missing now. The
    // screenshot function was not set in this test either.
    engine.mirror = nullptr;
    EXPECT_EQ(failureOf(), "Couldn't take a screenshot of Test Phone.");
}

// A real device whose accessibility service doesn't answer, before an xcrun
// whose devicectl lists the given processes (as its JSON output does) and
// fails everything else.
class DeviceAppsCapture : public ViewHierarchyCaptureTests {
protected:
    TempDir folder;
    // Optional because the script has to be written before the variable can point at it. It is
    // declared after the folder and so is destroyed before it.
    std::optional<ScopedEnv> xcrun;

    // Takes JSON objects separated by commas and places them inside the array. The script echoes
    // them in single quotes, so they must not contain one.
    void processesAre(const std::string& processes) {
        const auto script = folder / "xcrun";
        writeFile(script, "#!/bin/sh\n"
                          "if [ \"$1 $2 $3 $4\" = \"devicectl device info processes\" ]; then\n"
                          "  echo '{\"result\": {\"runningProcesses\": [" + processes + "]}}'\n"
                          "  exit 0\n"
                          "fi\n"
                          "echo 'not here' >&2\nexit 1\n");
        // The script is started as a program, so it needs the execute permission that a plainly
        // written file lacks.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        xcrun.emplace("TOLVANE_XCRUN", script.string());
    }

    DeviceAppsCapture() {
        // With the tree failing, the app in front can't be known, and the capture has to look for
        // a running development app. The message is reused as the cause in its failure text.
        engine.tree = []() -> AccessibilityTree { throw TolvaneError("The accessibility service timed out."); };
    }
};

// Marked as a development app from the start; the test that needs a system app clears the flag
// itself.
DeviceCtl::AppInfo developerApp(std::string bundleID, std::optional<std::string> path) {
    DeviceCtl::AppInfo app;
    app.bundleID = bundleID;
    app.name = bundleID;
    app.path = std::move(path);
    app.isDeveloperApp = true;
    return app;
}

TEST_F(DeviceAppsCapture, WithoutARunningDevelopmentAppBothCausesAreNamed) {
    // Process 501 does run from an app's bundle, but neither app listed below fits it: one is no
    // development app and the other has no path to compare.
    processesAre(R"({"processIdentifier": 501, "executable": "file:///private/var/containers/Bundle/Application/A/My.app/My"})");
    // The engine's listing stands in for devicectl's; an app without a path never matches.
    engine.apps = [] {
        auto system = developerApp("com.apple.notes", "/Applications/Notes.app/");
        system.isDeveloperApp = false;
        return std::vector<DeviceCtl::AppInfo>{system, developerApp("com.example.nopath", std::nullopt)};
    };
    EXPECT_EQ(failureOf(),
              "Couldn't tell which app is in front (The accessibility service timed out.), and no development app is "
              "running. Restarting Test Phone brings its accessibility service back.");
    // Either outcome is accepted, so the test doesn't fix whether the first progress text comes
    // before the failure. Later texts would still be an error.
    EXPECT_TRUE(reported.empty() || reported == std::vector<std::string>{"Finding the app in front…"});
}

TEST_F(DeviceAppsCapture, AProcessInsideADevelopmentAppsBundleGoesToTheDebugger) {
    processesAre(
        R"({"processIdentifier": 501, "executable": "file:///private/var/containers/Bundle/Application/A/My.app/My"},)"
        R"({"processIdentifier": 9, "executable": "/usr/libexec/backboardd"})");
    // The app's path is the start of process 501's executable and ends in a slash, so the match
    // covers a whole folder name. Process 9 lies outside it and must not be picked.
    engine.apps = [] {
        return std::vector<DeviceCtl::AppInfo>{
            developerApp("com.example.my", "file:///private/var/containers/Bundle/Application/A/My.app/")};
    };
    // The debugger is this xcrun too, and it fails: its own failure comes through.
    try {
        // Success here is a ViewDebugger::Failure, which shows that the capture got as far as the
        // debugger. The capture's own failure would mean the process was not matched, and a normal
        // return is wrong too.
        ViewHierarchyCapture::capture(engine, false, progress);
        ADD_FAILURE() << "no failure";
    } catch (const ViewHierarchyCapture::Failure& failure) {
        ADD_FAILURE() << failure.what();
    } catch (const ViewDebugger::Failure&) {
    }
}

TEST_F(ViewHierarchyCaptureTests, AndroidNeedsAnAndroidEngine) {
    // Only the kind says Android, as the object is still the scripted engine. The capture must
    // notice this before it reports any progress.
    engine.engineKind = EngineKind::android;
    EXPECT_EQ(failureOf(), "This Android device can't describe its views.");
    EXPECT_TRUE(reported.empty());
}

TEST_F(ViewHierarchyCaptureTests, ReasonsDropTheirEndings) {
    EXPECT_EQ(ViewHierarchyCapture::reason(" It timed out…\n"), "It timed out");
    // Full stops and ellipses are removed from the end in any mix until other text is reached.
    // Blanks and line breaks around the reason go as well, but the ideographic full stop below
    // stays.
    EXPECT_EQ(ViewHierarchyCapture::reason("Gone.…."), "Gone");
    EXPECT_EQ(ViewHierarchyCapture::reason("Ends。"), "Ends。");
}

}  // namespace
}  // namespace tolvane::testing
