// The windowed app as a person runs it: the real program on an X display of
// the test's own, driven with xdotool, judged by what it shows and by the
// devices themselves.
#include <gtest/gtest.h>

#include "WindowedAppFixture.h"
#include "media/ScreenRecorder.h"
#include "support/PrivateBusDaemon.h"

using namespace tolvane;
using namespace tolvane::testing;

TEST_F(WindowedAppFixture, OpensItsMainWindowListingTheDevicesAndQuitsInOrderOnSIGTERM) {
    simulators.boot(simulators.create("Window Phone"));
    start();
    const auto window = display->waitForWindow("Tolvane");
    ASSERT_TRUE(window) << app->standardError();
    const auto geometry = display->geometry(*window);
    EXPECT_EQ(geometry.width, 1280);
    EXPECT_EQ(geometry.height, 900);
    EXPECT_TRUE(showsText("Window Phone", "main.png")) << app->standardError();

    app->signal(SIGTERM);
    const auto end = app->waitForEnd(std::chrono::seconds(60));
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, ChildProcess::exitedWith(0)) << app->standardError();
    app.reset();
    // The window open at the quit is the one the next launch opens.
    const auto settings = readFile(dir / "config" / "Tolvane" / "defaults.json");
    EXPECT_NE(settings.find("\"openWindows\""), std::string::npos) << settings;
}

TEST_F(WindowedAppFixture, TheDeviceMenuWorksTheFocusedDeviceAndADeviceWindowShowsItsPicture) {
    const auto udid = simulators.create("Window Phone");
    simulators.boot(udid);
    simulators.run({"simctl", "launch", udid, "com.vantorel.tolvane.testapp"});
    std::filesystem::create_directories(dir / "config" / "Tolvane");
    writeFile(dir / "config" / "Tolvane" / "defaults.json", R"({"autoMirror": true})");
    std::filesystem::create_directories(dir / "home" / "Desktop");
    start();
    const auto window = display->waitForWindow("Tolvane");
    ASSERT_TRUE(window) << app->standardError();

    // The device is chosen in the sidebar; its mirror shows the test app.
    const auto row = findText("Window Phone", "sidebar.png");
    ASSERT_TRUE(row) << app->standardError();
    clickAt(row->first, row->second);
    ASSERT_TRUE(showsText("Count", "mirror.png")) << app->standardError();
    ASSERT_TRUE(deviceShows("Count"));

    // A click on the side button drawn in the mirror's device frame locks
    // the device, whose screen then shows nothing; another wakes it.
    const auto side = drawnSideButton("iPhone18,3", "side-button.png");
    ASSERT_TRUE(side);
    clickAt(side->first, side->second);
    EXPECT_TRUE(deviceShows("Count", false)) << cli({"call", "list_elements"});
    clickAt(side->first, side->second);
    EXPECT_TRUE(deviceShows("Count")) << cli({"call", "list_elements"});

    // Focus on the mirror: the Device menu's items work that device.
    const auto picture = findText("Count", "focus.png");
    ASSERT_TRUE(picture);
    clickAt(picture->first, picture->second);
    press(*window, "ctrl+shift+h");  // Home
    EXPECT_TRUE(deviceShows("Count", false)) << cli({"call", "list_elements"});

    press(*window, "ctrl+Right");  // Rotate Right
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto answer = cli({"call", "take_screenshot"});
            std::smatch size;
            static const std::regex points(R"((\d+)x(\d+) points)");
            return std::regex_search(answer, size, points) && std::stoi(size[1]) > std::stoi(size[2]);
        },
        std::chrono::seconds(60)));

    press(*window, "ctrl+s");  // Save Screenshot
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& entry : std::filesystem::directory_iterator(dir / "home" / "Desktop"))
                if (entry.path().extension() == ".png" && std::filesystem::file_size(entry.path()) > 0) return true;
            return false;
        },
        std::chrono::seconds(60)));

    // A recording started from the menu is saved whole when the app quits.
    press(*window, "ctrl+alt+r");  // Start Recording
    const auto movies = dir / "home" / "Videos" / "Tolvane";
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(movies) && !std::filesystem::is_empty(movies); },
                          std::chrono::seconds(60)))
        << appLog();

    // In a window of its own, the device shows there and the main window
    // says where it went.
    press(*window, "ctrl+alt+n");
    // The main window, titled after the device while it showed it, takes
    // its own name back; the device's window is titled after the device.
    EXPECT_EQ(display->waitForWindow("Tolvane"), window);
    const auto deviceWindow = display->waitForWindowMatching("^Window Phone( — .*)?$");
    ASSERT_TRUE(deviceWindow) << app->standardError();
    // No window manager places it: move it beside the main window.
    display->run({"xdotool", "windowmove", "--sync", *deviceWindow, "880", "0"});
    EXPECT_TRUE(showsText("Shown in its own window", "detached.png")) << app->standardError();
    const auto geometry = display->geometry(*deviceWindow);
    EXPECT_EQ(geometry.width, 700);
    EXPECT_EQ(geometry.height, 980);
    // Its picture is the device's Home Screen, turned: in the device's
    // window, one of its labels (the menu bar, side bar and control bar
    // leave it less room, and the recogniser makes out some of them at that
    // size, not always the same ones).
    EXPECT_TRUE(showsOneOf({"Safari", "Settings", "Photos", "Maps", "Mail"}, "device-window.png", 880));

    press(*window, "ctrl+q");
    const auto end = app->waitForEnd(std::chrono::seconds(60));
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, ChildProcess::exitedWith(0)) << app->standardError();
    app.reset();
    std::optional<double> seconds;
    if (std::filesystem::exists(movies))
        for (const auto& entry : std::filesystem::directory_iterator(movies)) seconds = ScreenRecorder::duration(entry.path());
    EXPECT_TRUE(seconds && *seconds > 0) << appLog();
}

TEST_F(WindowedAppFixture, AboutAndTheDocumentsOpenFromTheHelpMenuAndClose) {
    start();
    const auto window = display->waitForWindow("Tolvane");
    ASSERT_TRUE(window) << app->standardError();
    display->run({"xdotool", "windowfocus", "--sync", *window});
    struct Case {
        std::string item;
        std::string title;
        std::string shown;  // a text the window shows
    };
    const std::vector<Case> cases = {
        {"About Tolvane", "About Tolvane", "Acknowledgements"},
        {"License Agreement", "License Agreement", "License"},
        {"Privacy Policy", "Privacy Policy", "Privacy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        press(*window, "alt+h");  // the Help menu
        const auto item = findText(c.item, "help-menu.png");
        ASSERT_TRUE(item);
        clickAt(item->first, item->second);
        const auto opened = display->waitForWindow(c.title);
        ASSERT_TRUE(opened) << app->standardError();
        display->run({"xdotool", "windowmove", "--sync", *opened, "700", "100"});
        EXPECT_TRUE(showsText(c.shown, "window.png"));
        press(*opened, "ctrl+w");
        EXPECT_TRUE(waitUntil([&] { return !display->waitForWindow(c.title, std::chrono::milliseconds(200)); },
                              std::chrono::seconds(30)));
    }
}

TEST_F(WindowedAppFixture, TheCommandLineOpensTheAppWithItsWindowWhereThereIsADisplay) {
    const auto folder = dir / "cli-open";
    std::filesystem::create_directories(folder);
    ChildProcess open(binPath("tolvane-cli"), {"tolvane-cli", "app", "open"}, folder);
    const auto opened = open.waitForEnd(std::chrono::seconds(90));
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, ChildProcess::exitedWith(0)) << open.standardError();
    EXPECT_EQ(open.standardError(), "Opening Tolvane…\n");
    EXPECT_NE(open.standardOutput().find("is running (pid"), std::string::npos) << open.standardOutput();
    EXPECT_EQ(open.standardOutput().find("headless"), std::string::npos) << open.standardOutput();
    ASSERT_TRUE(display->waitForWindow("Tolvane"));

    ChildProcess quit(binPath("tolvane-cli"), {"tolvane-cli", "app", "quit"}, folder);
    const auto quitted = quit.waitForEnd(std::chrono::seconds(90));
    ASSERT_TRUE(quitted);
    EXPECT_EQ(*quitted, ChildProcess::exitedWith(0)) << quit.standardError();
    EXPECT_TRUE(waitUntil([&] { return !display->waitForWindow("Tolvane", std::chrono::milliseconds(200)); },
                          std::chrono::seconds(60)));
}

// The main window closed while a device window keeps the app running: a
// second launch asks the running copy, over the session bus, to show its
// main window, and ends; the main window comes back.
TEST_F(WindowedAppFixture, ASecondLaunchBringsBackTheMainWindowClosedBesideADeviceWindow) {
    if (!PrivateBusDaemon::available()) GTEST_SKIP() << "no dbus-daemon";
    PrivateBusDaemon bus;
    std::filesystem::create_directories(dir / "bus");
    ASSERT_TRUE(bus.start(dir / "bus"));
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const auto udid = simulators.create("Second Phone");
    simulators.boot(udid);
    // The main window and the device's own, as the last run left them.
    startWith({{"openWindows", nlohmann::json::array({nlohmann::json::array({"main", ""}),
                                                      nlohmann::json::array({"", udid})})}});
    const auto main = display->waitForWindow("Tolvane");
    ASSERT_TRUE(main) << app->standardError();
    const auto device = display->waitForWindowMatching("^Second Phone( — .*)?$");
    ASSERT_TRUE(device) << app->standardError();

    press(*main, "ctrl+w");
    ASSERT_TRUE(waitUntil([&] { return !display->waitForWindow("Tolvane", std::chrono::milliseconds(200)); },
                          std::chrono::seconds(30)));
    ASSERT_FALSE(app->waitForEnd(std::chrono::milliseconds(0))) << "the device window keeps the app running";
    display->screenshot(artifactPath("main-closed.png"));

    const auto folder = dir / "second";
    std::filesystem::create_directories(folder);
    ChildProcess second(binPath("Tolvane"), {"Tolvane"}, folder);
    const auto ended = second.waitForEnd(std::chrono::seconds(60));
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, ChildProcess::exitedWith(0)) << second.standardError();
    EXPECT_EQ(second.standardError(), "");
    const auto back = display->waitForWindow("Tolvane");
    ASSERT_TRUE(back) << app->standardError();
    display->screenshot(artifactPath("main-back.png"));
    EXPECT_TRUE(display->waitForWindowMatching("^Second Phone( — .*)?$")) << "the device window stays";
    EXPECT_FALSE(app->waitForEnd(std::chrono::milliseconds(0)));
}

// Three device windows the last run left open come back at once, each
// titled after its device, whatever its window shows: the mirror of a
// booted simulator, the start screen of one shut down, and the notice that
// the device is gone for one the list leaves out (a simulator never
// booted, which the app lists only once it is added or started), which
// titles no window itself.
TEST_F(WindowedAppFixture, DeviceWindowsRestoredTogetherAreEachTitledAfterTheirDevice) {
    enum class State { booted, shutDown, neverBooted };
    const std::vector<std::pair<std::string, State>> devices{
        {"Mirrored Phone", State::booted}, {"Resting Tablet", State::shutDown}, {"Fresh Phone", State::neverBooted}};
    auto windows = nlohmann::json::array({nlohmann::json::array({"main", ""})});
    for (const auto& [name, state] : devices) {
        const auto udid = simulators.create(name);
        if (state != State::neverBooted) simulators.boot(udid);
        if (state == State::shutDown) simulators.shutdown(udid);
        windows.push_back(nlohmann::json::array({"", udid}));
    }
    startWith({{"autoMirror", true}, {"openWindows", windows}});
    ASSERT_TRUE(display->waitForWindow("Tolvane")) << app->standardError();
    for (const auto& [name, state] : devices) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(display->waitForWindowMatching("^" + name + "( — .*)?$")) << app->standardError();
    }
    display->screenshot(artifactPath("restored.png"));
    EXPECT_FALSE(display->waitForWindow("Device", std::chrono::milliseconds(0))) << appLog();
}
