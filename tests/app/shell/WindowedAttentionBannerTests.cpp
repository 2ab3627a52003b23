// The attention banner over a mirror, as a person meets it under Xvfb: a
// mirrored iPhone whose screen stream is refused while its camera is in use
// needs the user, and the banner over its mirror says so with the issue's
// semibold title, its hint and the issue's own button; once the camera is
// free, that button brings the mirror back live and the banner goes. A
// screen reader hears the banner as it shows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "AccessibleAppFixture.h"
#include "VirtualIPhone.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct WindowedAttentionFixture : AccessibleAppFixture {
    // Where a line holding `text` (blanks and case aside) shows inside the
    // screen's box, once one does; `read` keeps the box's lines last read.
    std::optional<std::pair<int, int>> textInside(const std::string& text, const Rect& box,
                                                  const std::string& name) {
        std::optional<std::pair<int, int>> at;
        waitUntil(
            [&] {
                read.clear();
                auto lines = screenText(name);
                // The box read on its own as well, at twice its size: read
                // with the rest of the screen, a line of it runs on into the
                // inspector's at the same height (a button's title beside
                // the banner's hint) and comes out as neither.
                const auto bytes = readFile(artifactPath(name));
                if (const auto picture =
                        ImageEncoding::decodePNG(std::vector<std::uint8_t>(bytes.begin(), bytes.end())))
                    for (auto& line : readPart(*picture, int(box.minX()), int(box.minY()), int(box.width()),
                                               int(box.height()), 2))
                        lines.push_back(std::move(line));
                for (const auto& line : lines) {
                    const auto& f = line.frame;
                    const double x = f.origin.x + f.size.width / 2, y = f.origin.y + f.size.height / 2;
                    if (!box.contains(Point{x, y})) continue;
                    read += line.label + "\n";
                    if (!findIgnoringBlanks(text, {line})) continue;
                    at = std::make_pair(int(x), int(y));
                    return true;
                }
                return false;
            },
            std::chrono::seconds(60));
        return at;
    }
    std::string read;
};

}  // namespace

TEST_F(WindowedAttentionFixture, ABusyIPhonesMirrorShowsTheAttentionBannerAndItsButtonBringsItBack) {
    VirtualIPhone::Options options;
    options.name = "Desk iPhone";
    VirtualIPhone phone(options);
    ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
    std::filesystem::create_directories(dir / "config" / "Tolvane");
    writeFile(dir / "config" / "Tolvane" / "defaults.json", nlohmann::json({{"autoMirror", true}}).dump());
    access->listenFor("object:state-changed:showing");
    start();
    const auto row = access->waitFor("Desk iPhone", "tree item");
    ASSERT_TRUE(row) << access->describe() << app->standardError();
    clickAt(row->middleX(), row->middleY());
    const auto mirror = access->waitFor("Mirrored screen of Desk iPhone", "canvas");
    ASSERT_TRUE(mirror) << access->describe() << appLog();
    ASSERT_TRUE(access->waitFor("Live", "push button")) << access->describe() << appLog();
    const Rect mirrorBox(mirror->x, mirror->y, mirror->width, mirror->height);

    // The camera is in use: the device refuses the stream the reconnect asks.
    ASSERT_EQ(phone.control("stream-refuse busy"), "ok");
    const auto reconnect = access->waitFor("Reconnect", "button menu");
    ASSERT_TRUE(reconnect) << access->describe();
    clickAt(reconnect->x + 20, reconnect->middleY());

    // Over the mirror: the title, its hint, and its button. (The
    // title wraps where the banner's width and the desktop's text size put
    // its end: a piece of it that stays on one line.)
    ASSERT_TRUE(textInside("Camera or Microphone", mirrorBox, "attention-title.png")) << appLog();
    // (The hint wraps over lines of its own, where the banner's width puts
    // them: two pieces of it that stay on one line, as read.)
    EXPECT_TRUE(textInside("microphone is", mirrorBox, "attention-hint.png")) << read;
    EXPECT_TRUE(textInside("on Desk iPhone", mirrorBox, "attention-hint.png")) << read;
    EXPECT_TRUE(access->waitFor("Camera or Mic in Use", "push button")) << access->describe();
    // A notification, which a screen reader speaks as it shows.
    const auto alert = access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.role == "notification" && e.name.find("Camera or Microphone") != std::string::npos;
    });
    ASSERT_TRUE(alert) << access->describe();
    EXPECT_TRUE(access->waitForEvent([&](const AccessibilityBus::Event& e) {
        return e.kind == "showing" && e.detail1 == 1 && e.bus == alert->bus && e.path == alert->path;
    })) << access->describeHeard();
    display->screenshot(artifactPath("attention-banner.png"));
    // The banner's own button, as a screen reader finds it over the mirror
    // (the Info tab's Reconnect is a button with a menu), and as the eye does.
    const auto button = access->waitForMatch([&](const AccessibilityBus::Element& e) {
        return e.role == "push button" && e.name == "Reconnect" &&
               mirrorBox.contains(Point{double(e.middleX()), double(e.middleY())});
    });
    ASSERT_TRUE(button) << access->describe() << appLog();
    EXPECT_TRUE(textInside("Reconnect", mirrorBox, "attention-button.png")) << read << access->describe();

    // The camera free again, the banner's own button reconnects the mirror.
    ASSERT_EQ(phone.control("stream-refuse none"), "ok");
    clickAt(button->middleX(), button->middleY());
    EXPECT_TRUE(access->waitFor("Live", "push button")) << access->describe() << appLog();
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& line : screenText("attention-gone.png"))
                if (line.label.find("Camera or Microphone") != std::string::npos) return false;
            return true;
        },
        std::chrono::seconds(60)));
}
