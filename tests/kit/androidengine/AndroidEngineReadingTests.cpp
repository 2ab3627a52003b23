// Reading an Android screen through the engine: the point geometry, the
// tree's cache and remembered failure against a scripted adb that counts
// the dumps, the app list's one load at a time, and the screenshot; then
// the tree and the screenshot of the virtual phone through the real adb
// server.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <thread>

#include "AndroidEngineThroughAdb.h"
#include "EngineDoubles.h"
#include "RecordingAndroidBackend.h"
#include "GrayBuffers.h"
#include "ScopedManualClock.h"
#include "ScriptedADB.h"
#include "TestSupport.h"
#include "VirtualAndroidPhone.h"
#include "android/UIAutomatorTree.h"
#include "engine/TextRecognizer.h"
#include "foundation/Task.h"
#include "foundation/Waiter.h"
#include "media/ImageEncoding.h"
#include "mirror/SampleBufferSurface.h"
#include "Deadlines.h"

using namespace tolvane;

namespace androidReadingTests {

using tolvane::testing::AnsweredCommands;
using tolvane::testing::callsMatching;
using tolvane::testing::failureOf;
using tolvane::testing::TempDir;
using tolvane::testing::waitUntil;
using tolvane::testing::writeFile;
using Display = AndroidDisplayRotation::Display;


const std::string screenXml =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\">"
    "<node index=\"0\" text=\"\" resource-id=\"\" class=\"android.widget.FrameLayout\" package=\"com.example.notes\" "
    "content-desc=\"\" clickable=\"false\" enabled=\"true\" bounds=\"[0,0][1080,2400]\">"
    "<node index=\"0\" text=\"Save\" resource-id=\"com.example.notes:id/save\" class=\"android.widget.Button\" "
    "package=\"com.example.notes\" content-desc=\"\" clickable=\"true\" enabled=\"true\" bounds=\"[105,210][525,420]\" />"
    "</node></hierarchy>";

DeviceCtl::AppInfo app(const std::string& package, const std::string& name) {
    DeviceCtl::AppInfo info;
    info.bundleID = package;
    info.name = name;
    return info;
}

TEST(AndroidScreenGeometry, PointSizeAndTreeScaleFollowTheDisplay) {
    struct Case {
        std::optional<Display> display;
        Size video;
        Size points;
        double treeScale;
    };
    const Case cases[] = {
        // Without a display reading the video is taken at 2.5, tree frames at 2.625.
        {std::nullopt, {1080, 2400}, {432, 960}, 2.625},
        {std::nullopt, {0, 0}, {0, 0}, 2.625},
        // The display's points, turned to the video's orientation.
        {Display{{1080, 2400}, 2.625}, {1080, 2400}, {411.43, 914.29}, 2.625},
        {Display{{1080, 2400}, 2.625}, {2400, 1080}, {914.29, 411.43}, 2.625},
        {Display{{1080, 2400}, 2.625}, {0, 0}, {411.43, 914.29}, 2.625},
        {Display{{1440, 3120}, 3.5}, {1440, 3120}, {411.43, 891.43}, 3.5},
        // A scale that is no scale: the video's size.
        {Display{{1080, 2400}, 0}, {1080, 2400}, {432, 960}, 0},
    };
    for (const auto& c : cases) {
        const Size points = AndroidEngine::pointSize(c.display, c.video);
        EXPECT_NEAR(points.width, c.points.width, 0.01) << c.video.width << "x" << c.video.height;
        EXPECT_NEAR(points.height, c.points.height, 0.01) << c.video.width << "x" << c.video.height;
        EXPECT_EQ(AndroidEngine::treeScale(c.display), c.treeScale);
    }
}

TEST(AndroidScreenGeometry, AppNamesTakeTheFirstAppOfAPackage) {
    EXPECT_TRUE(AndroidEngine::appNames(std::nullopt).empty());
    const std::vector<DeviceCtl::AppInfo> apps = {
        app("com.example.notes", "Notes"), app("com.example.mail", "Mail"), app("com.example.notes", "Notes (old)")};
    EXPECT_EQ(AndroidEngine::appNames(apps),
              (std::map<std::string, std::string>{{"com.example.mail", "Mail"}, {"com.example.notes", "Notes"}}));
}

// An engine on an emulator played by a script: the view hierarchy helper
// prints nothing, uiautomator prints the file "screen"; other commands fail.
class AndroidReadingScripted : public ::testing::Test {
protected:
    TempDir folder;
    std::shared_ptr<AnsweredCommands> commands = std::make_shared<AnsweredCommands>();
    std::shared_ptr<AndroidEngine> engine;

    void SetUp() override {
        const auto f = folder.path().string();
        auto sdk = tolvane::testing::scriptedADB(folder, "F='" + f + "'\n"
                                                         "case \"$*\" in\n"
                                                         "  *' push '*) exit 0;;\n"
                                                         "  *ViewHierarchy*) exit 0;;\n"
                                                         "  *'uiautomator dump /dev/tty'*) cat \"$F/screen\"; exit 0;;\n"
                                                         "  *'rm -f '*) exit 0;;\n"
                                                         "esac\nexit 1");
        answer(screenXml + "\nUI hierchary dumped to: /dev/tty\n");
        engine = tolvane::testing::engineOnRecorder(tolvane::testing::androidEmulatorRecord("Pixel 9", 34),
                                                    std::make_shared<tolvane::testing::RecordingAndroidBackend>(),
                                                    sdk, Size{}, commands);
    }
    void answer(const std::string& screen) { writeFile(folder / "screen", screen); }
    std::size_t dumps() { return callsMatching(folder, "uiautomator dump"); }
};

TEST_F(AndroidReadingScripted, ATreeIsReusedUntilInputOrAChangedPicture) {
    const auto first = engine->accessibilityTree(false);
    ASSERT_EQ(dumps(), 1u);
    EXPECT_EQ(first.generation, 1u);
    // Tree frames in points of the fallback scale, the app named by its package.
    const auto save = std::find_if(first.nodes.begin(), first.nodes.end(),
                                   [](const auto& node) { return node.label == "Save"; });
    ASSERT_NE(save, first.nodes.end());
    ASSERT_TRUE(save->frame);
    EXPECT_NEAR(save->frame->origin.x, 40, 0.01);
    EXPECT_NEAR(save->frame->size.width, 160, 0.01);
    EXPECT_EQ(first.nodes.front().label, "com.example.notes");

    // Nothing happened: the same reading, no dump.
    EXPECT_EQ(engine->accessibilityTree(true).generation, 1u);
    EXPECT_EQ(dumps(), 1u);

    // Input since the reading: a new dump with the next generation.
    engine->noteInput();
    EXPECT_EQ(engine->accessibilityTree(false).generation, 2u);
    EXPECT_EQ(dumps(), 2u);

    // A frame showing the same picture as before the reading keeps the tree;
    // a frame with another picture doesn't.
    engine->video()->enqueue(tolvane::testing::grayBuffer(108, 240, 90), std::nullopt);
    engine->noteInput();
    EXPECT_EQ(engine->accessibilityTree(false).generation, 3u);
    engine->video()->enqueue(tolvane::testing::grayBuffer(108, 240, 90), std::nullopt);
    EXPECT_EQ(engine->accessibilityTree(false).generation, 3u);
    engine->video()->enqueue(tolvane::testing::framedBuffer(108, 240, 0, 0, 0, 120, 230), std::nullopt);
    EXPECT_EQ(engine->accessibilityTree(false).generation, 4u);
    EXPECT_EQ(dumps(), 4u);
}

TEST_F(AndroidReadingScripted, AScreenThatIsNotDescribedIsRememberedUntilInput) {
    answer("ERROR: could not get idle state.\n");
    const std::string first = failureOf([&] { engine->accessibilityTree(false); });
    EXPECT_TRUE(first.starts_with("Android didn't describe the screen")) << first;
    const auto asked = dumps();
    ASSERT_GE(asked, 1u);
    // Again, without asking the device.
    EXPECT_EQ(failureOf([&] { engine->accessibilityTree(false); }), first);
    EXPECT_EQ(dumps(), asked);

    // After input the device is asked again, and a described screen ends it.
    answer(screenXml);
    engine->noteInput();
    EXPECT_EQ(engine->accessibilityTree(false).generation, 1u);
    EXPECT_GT(dumps(), asked);
}

TEST_F(AndroidReadingScripted, ARememberedFailureLastsThirtySeconds) {
    tolvane::testing::ScopedManualClock clock;
    answer("ERROR: could not get idle state.\n");
    const std::string first = failureOf([&] { engine->accessibilityTree(false); });
    const auto asked = dumps();
    clock->advance(std::chrono::seconds(29));
    EXPECT_EQ(failureOf([&] { engine->accessibilityTree(false); }), first);
    EXPECT_EQ(dumps(), asked);
    clock->advance(std::chrono::seconds(2));
    EXPECT_EQ(failureOf([&] { engine->accessibilityTree(false); }), first);
    EXPECT_GT(dumps(), asked);
}

TEST_F(AndroidReadingScripted, AnUnreadableTreeIsNotRememberedAndKeepsTheCache) {
    const auto first = engine->accessibilityTree(false);
    answer("<?xml version='1.0' ?><hierarchy rotation=\"0\"><node class=\"x\" bounds=\"[0,0][1,1]\" /></hierarchy>");
    engine->noteInput();
    EXPECT_EQ(failureOf([&] { engine->accessibilityTree(false); }),
              "The screen's view hierarchy is empty (the screen may be off or still starting)");
    // Not remembered: the next call asks again.
    const auto asked = dumps();
    failureOf([&] { engine->accessibilityTree(false); });
    EXPECT_EQ(dumps(), asked + 1);
}

TEST_F(AndroidReadingScripted, EveryViewReadsTheDeviceEachTimeAndKeepsNothing) {
    const auto views = engine->everyView();
    EXPECT_EQ(views.nodes.size(), 3u);
    EXPECT_EQ(engine->everyView().nodes.size(), 3u);
    EXPECT_EQ(dumps(), 2u);
    // A screen it can't describe reaches the caller as it is, and isn't
    // remembered for the trees.
    answer("ERROR: could not get idle state.\n");
    EXPECT_THROW(engine->everyView(), AndroidHierarchyDump::ScreenNotDescribed);
    answer(screenXml);
    const auto asked = dumps();
    EXPECT_EQ(engine->accessibilityTree(false).generation, 1u);
    EXPECT_EQ(dumps(), asked + 1);
}

TEST_F(AndroidReadingScripted, SizesAndTextNeedAPicture) {
    EXPECT_EQ(failureOf([&] { engine->screenSize(); }), "No picture from Pixel 9 yet");
    EXPECT_EQ(failureOf([&] { engine->elements(); }), "No picture from Pixel 9 yet");
}

TEST_F(AndroidReadingScripted, TheAppListLoadsOnceAtATimeAndNamesTheApp) {
    Waiter<bool> release;
    std::atomic<int> listings{0};
    std::atomic<bool> fail{true};
    commands->onListApps = [&] {
        ++listings;
        tolvane::testing::waitReady(release, "the test's release of the listing");
        if (fail) throw TolvaneError("adb: device offline");
        return std::vector<DeviceCtl::AppInfo>{app("com.example.notes", "Notes")};
    };
    engine->prepareAccessibility();
    engine->prepareAccessibility();
    ASSERT_TRUE(waitUntil([&] { return listings == 1; }, std::chrono::seconds(60)));
    release.resolve(true);
    // The failed listing lets a later call start another.
    ASSERT_TRUE(waitUntil(
        [&] {
            engine->prepareAccessibility();
            return listings >= 2;
        },
        std::chrono::seconds(60)));
    fail = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            engine->prepareAccessibility();
            engine->noteInput();
            return engine->accessibilityTree(false).nodes.front().label == "Notes";
        },
        std::chrono::seconds(60)));
    // Once the list is there, nothing more is loaded.
    const int loaded = listings;
    engine->prepareAccessibility();
    EXPECT_EQ(listings, loaded);
}

// A tree read before the app list has come waits for it: the app in front
// is named as the user knows it, whether or not a tool asked for the list
// first, for the element trees and the view hierarchy alike.
TEST_F(AndroidReadingScripted, ATreeReadWhileTheListLoadsNamesTheAppFromIt) {
    Waiter<bool> release;
    std::atomic<int> listings{0};
    commands->onListApps = [&] {
        ++listings;
        tolvane::testing::waitReady(release, "the test's release of the listing");
        return std::vector<DeviceCtl::AppInfo>{app("com.example.notes", "Notes")};
    };
    struct Read {
        const char* what;
        std::function<AccessibilityTree(AndroidEngine&)> read;
    };
    const Read reads[] = {
        {"an element tree", [](AndroidEngine& engine) { return engine.accessibilityTree(false); }},
        {"every view", [](AndroidEngine& engine) { return engine.everyView(); }},
    };
    for (const auto& [what, read] : reads) {
        SCOPED_TRACE(what);
        release = Waiter<bool>();
        listings = 0;
        engine->appsChanged();
        engine->noteInput();
        const auto dumpsBefore = dumps();
        auto reading = tolvane::testing::aside([&, read = read] { return read(*engine); });
        ASSERT_TRUE(waitUntil([&] { return listings == 1; }));
        // The dump is in long before the listing ends; the read waits on.
        ASSERT_TRUE(waitUntil([&] { return dumps() > dumpsBefore; }));
        EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        release.resolve(true);
        EXPECT_EQ(reading.get("the tree").nodes.front().label, "Notes");
        EXPECT_EQ(listings, 1);
    }
}

TEST_F(AndroidReadingScripted, AScreenshotIsOnlyAPNG) {
    std::vector<std::pair<std::string, double>> asked;
    std::vector<std::uint8_t> output;
    commands->onExecOut = [&](const std::string& command, double timeout) {
        asked.emplace_back(command, timeout);
        return output;
    };
    const std::string error = "Error: could not take screenshot\n";
    output.assign(error.begin(), error.end());
    EXPECT_EQ(engine->screenshotPNG(), std::nullopt);
    output = {0x89, 0x50, 0x4E};
    EXPECT_EQ(engine->screenshotPNG(), std::nullopt);
    output = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A};
    EXPECT_EQ(engine->screenshotPNG(), output);
    EXPECT_EQ(asked.back(), (std::pair<std::string, double>("screencap -p", 30)));
}

// A mirrored virtual phone through the real adb server, showing the test app.
class AndroidReadingThroughAdb : public tolvane::testing::AndroidEngineOnTestApp {};

TEST_F(AndroidReadingThroughAdb, TheTreeShowsTheTestAppInPoints) {
    const auto display = mirror->displayFacts().display();
    ASSERT_TRUE(display);
    const auto tree = mirror->accessibilityTree(true);
    const auto screen = dump();
    struct Expected {
        std::string id;
        std::string type;
    };
    for (const auto& [id, type] : {Expected{"counter", "Button"}, Expected{"name", "TextField"}}) {
        const auto node = std::find_if(tree.nodes.begin(), tree.nodes.end(), [&](const auto& node) {
            return node.identifier == app + ":id/" + id;
        });
        ASSERT_NE(node, tree.nodes.end()) << id;
        EXPECT_EQ(node->type, type);
        ASSERT_TRUE(node->frame);
        // The phone's own bounds over its density.
        const Rect expected = bounds(screen.at(app + ":id/" + id).at("bounds"), display->scale);
        EXPECT_NEAR(node->frame->origin.x, expected.origin.x, 0.01) << id;
        EXPECT_NEAR(node->frame->origin.y, expected.origin.y, 0.01) << id;
        EXPECT_NEAR(node->frame->size.width, expected.size.width, 0.01) << id;
        EXPECT_NEAR(node->frame->size.height, expected.size.height, 0.01) << id;
    }
    const auto counter = std::find_if(tree.nodes.begin(), tree.nodes.end(),
                                      [&](const auto& node) { return node.identifier == app + ":id/counter"; });
    EXPECT_EQ(counter->value.value_or(counter->label.value_or("")), screen.at(app + ":id/counter").at("text"));
    EXPECT_FALSE(tree.isCovered);
    // The same reading again until input, unless the picture moved on
    // meanwhile (the status bar's clock, a loaded machine's late frames).
    const auto again = mirror->accessibilityTree(false);
    if (again.generation != tree.generation) {
        EXPECT_GT(mirror->video()->lastFrame(), tree.asOf) << "read again with no new picture";
    }
    mirror->noteInput();
    EXPECT_EQ(mirror->accessibilityTree(true).generation, again.generation + 1);
}

TEST_F(AndroidReadingThroughAdb, TheAppInFrontIsNamedAsItsListingNamesIt) {
    // The first tree, with no list asked for before it, names the app by
    // the name the phone lists it under, not by its package.
    const auto tree = mirror->accessibilityTree(false);
    const auto apps = mirror->listApps();
    const auto listed = std::find_if(apps.begin(), apps.end(), [&](const auto& entry) { return entry.bundleID == app; });
    ASSERT_NE(listed, apps.end());
    EXPECT_NE(listed->name, app);
    EXPECT_EQ(tree.nodes.front().label, listed->name);
}

TEST_F(AndroidReadingThroughAdb, TextIsReadOffTheMirrorPicture) {
    ASSERT_TRUE(waitUntil([&] { return mirror->video()->latest() != nullptr; }, std::chrono::seconds(30)));
    const Size points = mirror->screenSize();
    const auto display = mirror->displayFacts().display();
    ASSERT_TRUE(display);
    EXPECT_NEAR(points.width, 1080 / display->scale, 0.01);
    // The first pictures may come before the app has drawn.
    std::optional<UIElementInfo> found;
    std::string labels;
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto read = mirror->elements();
            labels.clear();
            for (const auto& element : read) labels += "[" + element.label + "]";
            found = TextRecognizer::find("Your name", read);
            return found.has_value();
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(found) << labels;
    // Where the phone draws the Name field with its placeholder, in points.
    const Rect field = bounds(node("name")["bounds"], display->scale);
    EXPECT_TRUE(field.intersects(found->frame)) << found->frame.origin.x << "," << found->frame.origin.y;
}

TEST_F(AndroidReadingThroughAdb, TheScreenshotIsThePhonesPicture) {
    const auto png = mirror->screenshotPNG();
    ASSERT_TRUE(png);
    const auto ours = ImageEncoding::decodePNG(*png);
    auto theirs = adb.run({"-s", phone.serial(), "exec-out", "screencap -p"}).out;
    const auto phones = ImageEncoding::decodePNG(std::vector<std::uint8_t>(theirs.begin(), theirs.end()));
    ASSERT_TRUE(ours && phones);
    EXPECT_EQ(ours->width, 1080);
    EXPECT_EQ(ours->height, 2424);
    ASSERT_EQ(ours->pixels.size(), phones->pixels.size());
    // The same picture but for the status bar's clock, which may have turned.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < ours->pixels.size(); ++i) differing += ours->pixels[i] != phones->pixels[i];
    EXPECT_LT(differing, ours->pixels.size() / 100);
    // And what the mirror shows.
    ASSERT_TRUE(waitUntil([&] { return mirror->video()->latest() != nullptr; }, std::chrono::seconds(30)));
    EXPECT_LT(tolvane::testing::meanDifference(*mirror->video()->latest(), *ours), 4.0);
}

}  // namespace androidReadingTests
