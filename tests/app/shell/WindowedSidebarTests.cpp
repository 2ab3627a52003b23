// The windowed app's device list as a person sees it, with every kind of
// device at once: a simulator of the stand-in, an emulator of the stand-in
// SDK, the virtual Android phone behind Debian's adb server and the virtual
// iPhone over its own usbmuxd. The iPhone unplugged (its usbmuxd says so)
// leaves the list, told in a line over the detail, and plugged back comes
// back; a simulator removed from its row's menu is
// asked about first and then leaves the list.
#include <gtest/gtest.h>

#include "StandInEmulator.h"
#include "VirtualAndroidPhone.h"
#include "VirtualIPhone.h"
#include "WindowedAppFixture.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct WindowedSidebarFixture : WindowedAppFixture {
    // Whether the text is gone from the screen within a minute.
    bool goesAway(const std::string& text, const std::string& name) const {
        return waitUntil(
            [&] {
                const auto lines = screenText(name);
                return !TextRecognizer::find(text, lines) && !findIgnoringBlanks(text, lines);
            },
            std::chrono::seconds(60));
    }
    void rightClickAt(int x, int y) { clickAt(x, y, 3); }
    // Whether the text is gone from the device list (the window's left
    // column) within a minute; the rest of the window may still name it.
    bool leavesTheList(const std::string& text, const std::string& name) const {
        constexpr int listEdge = 250;
        return waitUntil(
            [&] {
                auto lines = screenText(name);
                std::erase_if(lines, [](const UIElementInfo& line) {
                    return line.frame.origin.x + line.frame.size.width / 2 > listEdge;
                });
                return !TextRecognizer::find(text, lines) && !findIgnoringBlanks(text, lines);
            },
            std::chrono::seconds(60));
    }
};

}  // namespace

TEST_F(WindowedSidebarFixture, TheListShowsEveryKindOfDeviceAndFollowsAnIPhoneUnpluggedAndBack) {
    const auto udid = simulators.create("List Phone");
    simulators.boot(udid);
    EmulatorMachine machine;
    machine.writeAVD();
    VirtualAndroidPhone android;
    machine.adb.connect(android);
    ScopedEnv server("ANDROID_ADB_SERVER_PORT", std::to_string(machine.adb.port()));
    VirtualIPhone::Options options;
    options.name = "Lab iPhone";
    VirtualIPhone iphone(options);
    ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", iphone.socketPath());

    start();
    ASSERT_TRUE(display->waitForWindow("Tolvane")) << app->standardError();
    for (const char* shown :
         {"List Phone", "Pixel 9 API 35", "Lab iPhone", "Simulators", "Android Emulators"})
        EXPECT_TRUE(showsText(shown, "list.png")) << shown << "\n" << appLog();
    EXPECT_TRUE(showsText("Pixel 9", "list.png"));

    // Unplugged, the iPhone (shown first) leaves the list, and a line over
    // the detail says so; plugged back in, its row is back and the line gone.
    const std::string told = "Lab iPhone disconnected. Reconnect it to continue.";
    ASSERT_EQ(iphone.control("detach"), "ok");
    EXPECT_TRUE(leavesTheList("Lab iPhone", "unplugged.png")) << appLog();
    EXPECT_TRUE(showsText(told, "unplugged.png")) << appLog();
    ASSERT_EQ(iphone.control("attach"), "ok");
    EXPECT_TRUE(showsText("Lab iPhone", "plugged-back.png")) << appLog();
    EXPECT_TRUE(goesAway(told, "plugged-back.png")) << appLog();

    // Removing a simulator from its row's menu asks first.
    const auto row = findText("List Phone", "row.png");
    ASSERT_TRUE(row);
    const auto askToRemove = [&](const char* picture) {
        rightClickAt(row->first, row->second);
        EXPECT_TRUE(showsText("Open in New Window", "menu.png"));
        // Its last item, reached from the bottom.
        display->run({"xdotool", "key", "Up", "Return"});
        EXPECT_TRUE(showsText("Remove List Phone from the list?", picture));
    };
    askToRemove("asked.png");
    // Return is the question's Cancel: the simulator stays.
    display->run({"xdotool", "key", "Return"});
    EXPECT_TRUE(goesAway("Remove List Phone from the list?", "kept.png"));
    EXPECT_TRUE(showsText("List Phone", "kept.png"));
    EXPECT_NE(cli({"call", "list_devices"}).find(udid), std::string::npos);
    // Its own button, reached from Cancel and pressed, removes it.
    askToRemove("asked-again.png");
    display->run({"xdotool", "key", "Tab", "space"});
    EXPECT_TRUE(goesAway("List Phone", "removed.png"));
    EXPECT_EQ(cli({"call", "list_devices"}).find(udid), std::string::npos);
}
