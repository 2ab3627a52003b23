// The connection guide of the windowed app under Xvfb, as a person meets it
// with a real device: the virtual iPhone over its own usbmuxd, first
// unplugged, then plugged with Developer Mode off, then restarting (gone
// from usbmuxd) and back with Developer Mode on. The main window's detail
// shows the guide's texts for each stage, as the desktop's accessibility
// bus reads them, its checklist's steps move on by themselves, and its
// drawn scene moves while the window is in front and stands still once
// another window is.
#include <gtest/gtest.h>

#include "AccessibleAppFixture.h"
#include "VirtualIPhone.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using GuideElement = AccessibilityBus::Element;

struct WindowedGuideFixture : AccessibleAppFixture {
    std::string window;

    // The main window's detail column as the screen shows it now (right of
    // the sidebar, which keeps to its first quarter).
    std::vector<std::uint8_t> guideArea(const std::string& name) {
        const auto file = artifactPath(name);
        display->screenshot(file);
        const auto text = readFile(file);
        auto picture = ImageEncoding::decodePNG(std::vector<std::uint8_t>(text.begin(), text.end()));
        if (!picture) return {};
        const auto frame = display->geometry(window);
        const int left = std::clamp(frame.x + frame.width / 4 + 20, 0, picture->width);
        const int right = std::clamp(frame.x + frame.width, 0, picture->width);
        const int top = std::clamp(frame.y, 0, picture->height),
                  bottom = std::clamp(frame.y + frame.height, 0, picture->height);
        std::vector<std::uint8_t> area;
        for (int y = top; y < bottom; ++y) {
            const auto* row = picture->pixels.data() + y * picture->bytesPerRow();
            area.insert(area.end(), row + 4 * left, row + 4 * right);
        }
        return area;
    }
    // Two pictures in a row differ: the scene moves.
    bool guideMoves() {
        return waitUntil([&] { return guideArea("moving-a.png") != guideArea("moving-b.png"); },
                         std::chrono::seconds(60));
    }
    // Three pictures in a row are the same: the scene stands still.
    bool guideStandsStill() {
        return waitUntil(
            [&] {
                const auto first = guideArea("still-a.png");
                return first == guideArea("still-b.png") && first == guideArea("still-c.png");
            },
            std::chrono::seconds(60));
    }
    bool shows(const std::string& text, const std::string& description = {},
               std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return access
            ->waitForMatch(
                [&](const GuideElement& e) {
                    return e.showing() && e.name == text && (description.empty() || e.description == description);
                },
                timeout)
            .has_value();
    }
    // A walkthrough step is "Now" for a fifth of each turn of the steps (2.2
    // of 11 s); where one reading of the bus takes seconds, a minute's
    // readings can all fall outside it, so its turn is waited for longer.
    bool showsInItsTurn(const std::string& step) { return shows(step, "Now", std::chrono::minutes(3)); }
};

}  // namespace

TEST_F(WindowedGuideFixture, TheGuideFollowsAnIPhoneThroughDeveloperModeAndMovesOnlyInFront) {
    VirtualIPhone::Options options;
    options.name = "Lab iPhone";
    VirtualIPhone phone(options);
    ASSERT_EQ(phone.control("developer-mode off"), "ok");
    ASSERT_EQ(phone.control("detach"), "ok");
    ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
    start();
    const auto main = display->waitForWindow("Tolvane");
    ASSERT_TRUE(main) << app->standardError();
    window = *main;
    display->run({"xdotool", "windowfocus", "--sync", window});

    // Nothing plugged in: the waiting scene, moving while the window is in
    // front (for a minute after it came there).
    EXPECT_TRUE(guideMoves());
    EXPECT_TRUE(shows("Connect a device")) << access->describe() << appLog();
    EXPECT_TRUE(shows(
        "Plug in an iPhone or iPad with iOS 27 or later, unlock it and tap Trust. usbmuxd must be running."))
        << access->describe();
    EXPECT_TRUE(shows("First time? Debian's usbmuxd package reaches iPhones and iPads over USB. Once it is "
                      "installed, its service (usbmuxd.service) starts by itself when a device is plugged in; "
                      "systemctl status usbmuxd shows whether it runs."))
        << access->describe();
    EXPECT_TRUE(access->waitFor("Android", "check box")) << access->describe();

    // Another window in front: the scene stops; back in front, it moves again.
    press(window, "ctrl+comma");
    const auto settings = display->waitForWindowMatching("^Settings.*$");
    ASSERT_TRUE(settings) << app->standardError();
    display->run({"xdotool", "windowmove", "--sync", *settings, "1300", "0"});
    display->run({"xdotool", "windowfocus", "--sync", *settings});
    EXPECT_TRUE(guideStandsStill());
    display->run({"xdotool", "windowfocus", "--sync", window});
    EXPECT_TRUE(guideMoves());

    // Plugged in with Developer Mode off: the walkthrough, its steps moving on.
    ASSERT_EQ(phone.control("attach"), "ok");
    const auto row = access->waitFor("Lab iPhone", "tree item");
    ASSERT_TRUE(row) << access->describe() << appLog();
    clickAt(row->middleX(), row->middleY());
    EXPECT_TRUE(shows("Turn On Developer Mode")) << access->describe() << appLog();
    EXPECT_TRUE(shows("Lab iPhone needs it before this computer can mirror and control it."))
        << access->describe();
    EXPECT_TRUE(access->waitFor("Show Developer Mode in Settings", "push button")) << access->describe();
    EXPECT_TRUE(access->waitFor("Reconnect", "push button")) << access->describe();
    EXPECT_TRUE(shows("Waiting for Lab iPhone…")) << access->describe();
    EXPECT_TRUE(showsInItsTurn("Scroll down, turn on Developer Mode")) << access->describe();
    EXPECT_TRUE(showsInItsTurn("Tap Restart")) << access->describe();

    // Restarting: gone from usbmuxd, awaited with the last step.
    ASSERT_EQ(phone.control("detach"), "ok");
    EXPECT_TRUE(shows("Waiting for Lab iPhone to restart…")) << access->describe() << appLog();
    EXPECT_TRUE(shows("Unlock, tap Turn On, enter the passcode", "Now")) << access->describe();
    EXPECT_TRUE(access->waitForGone("Show Developer Mode in Settings")) << access->describe();

    // Back with Developer Mode on: ready, and the guide makes way for the device.
    ASSERT_EQ(phone.control("developer-mode on"), "ok");
    ASSERT_EQ(phone.control("attach"), "ok");
    EXPECT_TRUE(access->waitForGone("Turn On Developer Mode")) << access->describe() << appLog();
    EXPECT_TRUE(access->waitForGone("Connect a device")) << access->describe();
}
