// Restored windows under a real window manager, on a small screen: the main
// window and a device's own window, kept by the last run at frames larger
// than this screen and partly off it, open with their whole frame (the
// window manager's title bar and borders too) on the screen, as Settings
// does when opened, and an approval sheet shows its buttons and the line
// under them on the screen. Under xfwm4 and openbox, at 1280×800, at
// 1024×600 with the desktop's usual text size and a large one (144 dpi),
// and at 800×600.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "AccessibleAppFixture.h"
#include "WindowManagerOnDisplay.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct Screen {
    int width, height;
    int dpi = 96;  // the desktop's text size
};

struct RestoredFramesFixture : AccessibleAppFixture,
                               ::testing::WithParamInterface<std::tuple<const char*, Screen>> {
    std::unique_ptr<WindowManagerOnDisplay> manager;
    Screen screen{};
    std::unique_ptr<ScopedEnv> fontDPI;

    void SetUp() override {
        screen = std::get<1>(GetParam());
        // The app started next reads the desktop's text size from here.
        fontDPI = std::make_unique<ScopedEnv>("QT_FONT_DPI", std::to_string(screen.dpi));
        // The display at this size, then the session bus the desktop's
        // programs expect (xfwm4 reads its settings over it), as the
        // fixture sets them up.
        display = std::make_unique<XvfbDisplay>(
            dir / "x", std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x24");
        access = std::make_unique<AccessibilityBus>(dir / "a11y");
        manager = std::make_unique<WindowManagerOnDisplay>(std::get<0>(GetParam()), *display,
                                                           dir / "window-manager");
        ASSERT_TRUE(manager->managing()) << manager->standardError();
    }
    void TearDown() override {
        AccessibleAppFixture::TearDown();
        manager.reset();
    }

    // The window's whole frame on the screen, as the window manager drew
    // it: its inside where the X server says it lies (xdotool's position
    // counts a window manager's offset twice), grown by the frame the
    // window manager says it put round it.
    XvfbDisplay::Geometry frameOf(const std::string& window) const {
        XvfbDisplay::Geometry frame;
        std::istringstream info(display->run({"xwininfo", "-id", window}));
        for (std::string line; std::getline(info, line);) {
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            const auto key = line.substr(0, colon);
            const int value = std::atoi(line.c_str() + colon + 1);
            if (key.find("Absolute upper-left X") != std::string::npos) frame.x = value;
            if (key.find("Absolute upper-left Y") != std::string::npos) frame.y = value;
            if (key == "  Width") frame.width = value;
            if (key == "  Height") frame.height = value;
        }
        std::istringstream extents(display->run({"xprop", "-id", window, "_NET_FRAME_EXTENTS"}));
        std::vector<int> sides;
        for (std::string word; extents >> word;)
            if (std::isdigit(static_cast<unsigned char>(word.front()))) sides.push_back(std::stoi(word));
        if (sides.size() == 4) {
            frame.x -= sides[0];
            frame.y -= sides[2];
            frame.width += sides[0] + sides[1];
            frame.height += sides[2] + sides[3];
        }
        return frame;
    }
    // What the bus tells is in the app's points, which a large text size
    // makes larger than the screen's pixels.
    bool onScreen(const AccessibilityBus::Element& e) const {
        const double scale = screen.dpi / 96.0;
        return onScreen(XvfbDisplay::Geometry{int(std::floor(e.x * scale)), int(std::floor(e.y * scale)),
                                              int(std::ceil(e.width * scale)), int(std::ceil(e.height * scale))});
    }
    bool onScreen(const XvfbDisplay::Geometry& frame) const {
        return frame.x >= 0 && frame.y >= 0 && frame.x + frame.width <= screen.width &&
               frame.y + frame.height <= screen.height && frame.width > 0 && frame.height > 0;
    }
    static std::string described(const XvfbDisplay::Geometry& frame) {
        return std::to_string(frame.width) + "x" + std::to_string(frame.height) + " at " +
               std::to_string(frame.x) + "," + std::to_string(frame.y);
    }
};

TEST_P(RestoredFramesFixture, RestoredWindowsSettingsAndAnApprovalSheetOpenWholeOnTheScreen) {
    const auto phone = simulators.create("Framed Phone");
    simulators.boot(phone);
    // Kept from a run on a larger screen: wider and taller than this one,
    // one past its bottom right, the other past its left.
    startWith({{"autoMirror", true},
               {"openWindows", nlohmann::json::array({nlohmann::json::array({"main", ""}),
                                                      nlohmann::json::array({"", phone})})},
               {"windowFrames",
                {{"main", {screen.width - 300, screen.height - 200, 1900, 1150}},
                 {"/" + phone, {-400, 120, 700, screen.height + 300}}}}},
              "Framed Phone");
    const auto main = display->waitForWindow("Tolvane");
    ASSERT_TRUE(main) << app->standardError();
    const auto device = display->waitForWindowMatching("^Framed Phone( — .*)?$");
    ASSERT_TRUE(device) << app->standardError();
    const auto framedOnScreen = [&](const std::string& window) {
        XvfbDisplay::Geometry frame;
        EXPECT_TRUE(waitUntil(
            [&] {
                frame = frameOf(window);
                return onScreen(frame);
            },
            std::chrono::seconds(30)))
            << described(frame) << " on a screen of " << screen.width << "x" << screen.height << "\n"
            << display->run({"xprop", "-id", window, "_NET_FRAME_EXTENTS"});
    };
    for (const auto& [what, window] :
         {std::pair{"the main window", *main}, std::pair{"the device's window", *device}}) {
        SCOPED_TRACE(what);
        framedOnScreen(window);
    }
    display->screenshot(artifactPath("restored.png"));

    // Settings, opened from the main window, is framed on the screen too.
    press(*main, "ctrl+comma");
    const auto settings = display->waitForWindow("Settings");
    ASSERT_TRUE(settings) << app->standardError();
    {
        SCOPED_TRACE("Settings");
        framedOnScreen(*settings);
    }
    display->screenshot(artifactPath("settings.png"));
    press(*settings, "ctrl+w");

    // An agent asks while the user is in the main window, with details
    // longer than a short screen leaves room for: the sheet's buttons and
    // the line that says how to go to it are on the screen, wholly, the
    // details scrolling. Left unanswered: the call ends with the app.
    display->run({"xdotool", "windowactivate", "--sync", *main});
    std::string link = "https://example.com/a/very/long/path";
    while (link.size() < 190) link += "/and-on";
    besideTheApp([this, link] { return cli({"call", "open_url", "device=Framed Phone", "url=" + link}); });
    const auto sheet = access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.role == "dialog" && e.name.rfind("An agent wants to: ", 0) == 0 && e.showing();
    });
    ASSERT_TRUE(sheet) << access->describe() << app->standardError();
    for (const char* button : {"Deny", "Always Allow", "Allow Once"}) {
        SCOPED_TRACE(button);
        const auto found = waitUnder(*sheet, button, "push button");
        ASSERT_TRUE(found) << access->describe();
        EXPECT_TRUE(onScreen(*found)) << found->width << "x" << found->height << " at " << found->x << ","
                                      << found->y;
    }
    const auto hint = waitUnder(*sheet, [](const AccessibilityBus::Element& e) {
        return e.name.find("To answer, click here or press F6.") != std::string::npos && e.role != "dialog" &&
               e.showing();
    });
    ASSERT_TRUE(hint) << access->describe();
    EXPECT_TRUE(onScreen(*hint)) << hint->width << "x" << hint->height << " at " << hint->x << "," << hint->y;
    display->screenshot(artifactPath("sheet.png"));
}

INSTANTIATE_TEST_SUITE_P(Desktops, RestoredFramesFixture,
                         ::testing::Combine(::testing::Values("xfwm4", "openbox"),
                                            ::testing::Values(Screen{1280, 800}, Screen{1024, 600},
                                                              Screen{1024, 600, 144}, Screen{800, 600})),
                         [](const auto& info) {
                             const Screen s = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param)) + "At" + std::to_string(s.width) +
                                    "x" + std::to_string(s.height) + (s.dpi == 96 ? "" : "At" + std::to_string(s.dpi) + "dpi");
                         });

}  // namespace
