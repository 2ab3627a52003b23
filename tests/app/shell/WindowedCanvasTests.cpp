// The canvas of several live devices in the windowed app under Xvfb, as a
// person and an agent share it: a virtual iPhone simulator, the virtual
// Android phone behind Debian's adb server and the virtual iPhone over its
// own usbmuxd put on the canvas by the agent's canvas tool show on the board
// at once, each mirrored; a tile dragged by its name tag moves, and the tool
// then reads the new order; a click inside a tile's picture taps that
// device; the side bar's zoom and fit act on the board; and the arrangement
// is there again after a restart. Controls are found on the desktop's
// accessibility bus, as an assistive tool finds them, and clicked with the
// mouse.
#include <gtest/gtest.h>

#include <QtGui/QImage>

#include <regex>

#include <nlohmann/json.hpp>

#include "AccessibleAppFixture.h"
#include "VirtualAndroidPhone.h"
#include "VirtualIPhone.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

const std::string canvasTestApp = "com.vantorel.tolvane.testapp";
using CanvasElement = AccessibilityBus::Element;

struct WindowedCanvasFixture : AccessibleAppFixture {
    void startWith(const nlohmann::json& settings) {
        std::filesystem::create_directories(dir / "config" / "Tolvane");
        writeFile(dir / "config" / "Tolvane" / "defaults.json", settings.dump());
        start();
    }
    bool listed(const std::vector<std::string>& names) {
        return waitUntil(
            [&] {
                const auto devices = cli({"call", "list_devices"});
                for (const auto& name : names)
                    if (devices.find(name) == std::string::npos) return false;
                return true;
            },
            std::chrono::seconds(90));
    }
    // The canvas tool's account of the canvas: the names in reading order.
    std::vector<std::string> canvasOrder() {
        const std::string listing = cli({"call", "canvas", "action=list"});
        static const std::regex line(R"(\n\d+\. (.+?) \()");
        std::vector<std::string> names;
        for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line);
             it != std::sregex_iterator(); ++it)
            names.push_back((*it)[1]);
        return names;
    }
    // The mirror of a device on the board, as the bus places it.
    std::optional<CanvasElement> mirror(const std::string& name) {
        return access->waitFor("Mirrored screen of " + name, "canvas");
    }
    // The name tag above a device's tile: the label of its name that stands
    // just above the device's mirror.
    std::optional<CanvasElement> tag(const std::string& name) {
        const auto screen = mirror(name);
        if (!screen) return std::nullopt;
        return access->waitForMatch([&](const CanvasElement& e) {
            return e.name == name && e.role == "label" && e.showing() && e.x >= screen->x &&
                   e.x + e.width <= screen->x + screen->width && e.y >= screen->y - 4 &&
                   e.y < screen->y + screen->height / 3;
        });
    }
    bool click(const std::string& name, const std::string& role = "push button") {
        const auto found = access->waitFor(name, role);
        if (!found) return false;
        clickAt(found->middleX(), found->middleY());
        return true;
    }
    void drag(std::pair<int, int> from, std::pair<int, int> to) {
        display->run(
            {"xdotool", "mousemove", "--sync", std::to_string(from.first), std::to_string(from.second)});
        display->run({"xdotool", "mousedown", "1"});
        for (int step = 1; step <= 10; ++step)
            display->run({"xdotool", "mousemove", "--sync",
                          std::to_string(from.first + (to.first - from.first) * step / 10),
                          std::to_string(from.second + (to.second - from.second) * step / 10)});
        display->run({"xdotool", "mouseup", "1"});
    }

    // The device's own elements, as the app's tools read them from it.
    std::string elements(const std::string& device) {
        return cli({"call", "list_elements", "device=" + device});
    }
    // The light screen a tile draws (the test app's white page): the box of
    // the near-white pixels inside the tile's mirror, below its tag.
    std::optional<Rect> lightScreen(const CanvasElement& inside, const std::string& name) const {
        const auto file = artifactPath(name);
        display->screenshot(file);
        const QImage shot(QString::fromStdString(file.string()));
        if (shot.isNull()) return std::nullopt;
        QRect box;
        for (int y = inside.y + 28; y < inside.y + inside.height; ++y)
            for (int x = inside.x; x < inside.x + inside.width; ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() >= 235 && c.green() >= 235 && c.blue() >= 235) box |= QRect(x, y, 1, 1);
            }
        if (box.width() < 40 || box.height() < 80) return std::nullopt;
        return Rect(box.x(), box.y(), box.width(), box.height());
    }
};

}  // namespace

TEST_F(WindowedCanvasFixture, ThreeLiveDevicesShareTheBoardWithTheAgentsCanvasTool) {
    const auto udid = simulators.create("Canvas Sim");
    simulators.boot(udid);
    simulators.run({"simctl", "launch", udid, canvasTestApp});
    AdbServerProcess adb;
    VirtualAndroidPhone android;
    adb.connect(android);
    ScopedEnv server("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
    VirtualIPhone::Options options;
    options.name = "Lab iPhone";
    VirtualIPhone iphone(options);
    ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", iphone.socketPath());
    const std::string phone = "Pixel 9";
    const auto placeholder = scrcpyServerFile();

    startWith({{"autoMirror", true}, {"scrcpyServerPath", placeholder.string()}});
    ASSERT_TRUE(listed({"Canvas Sim", phone, "Lab iPhone"})) << cli({"call", "list_devices"}) << appLog();

    // Two devices put on the canvas by the agent show on the board at once,
    // mirrored, and the window says it shows the canvas.
    const auto added = cli({"call", "canvas", "action=add", "devices=[\"Canvas Sim\",\"" + phone + "\"]"});
    EXPECT_NE(added.find("shown in Tolvane's window"), std::string::npos) << added;
    ASSERT_TRUE(mirror("Canvas Sim")) << access->describe() << appLog();
    ASSERT_TRUE(mirror(phone)) << access->describe();
    EXPECT_TRUE(display->waitForWindowMatching("^Canvas( — .*)?$")) << appLog();

    // The third, added later, is brought into sight.
    cli({"call", "canvas", "action=add", "devices=[\"Lab iPhone\"]"});
    const auto lab = mirror("Lab iPhone");
    ASSERT_TRUE(lab) << access->describe();
    cli({"call", "canvas", "action=arrange"});
    // (Arranged in rows by their sizes: which comes first depends on what
    // each has measured by then.)
    std::vector<std::string> arranged;
    ASSERT_TRUE(waitUntil(
        [&] {
            arranged = canvasOrder();
            return arranged.size() == 3;
        },
        std::chrono::seconds(30)))
        << cli({"call", "canvas", "action=list"});
    // Every tile live: the app mirrors each, and each tile holds its mirror.
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::string listing = cli({"call", "canvas", "action=list"});
            std::size_t mirrored = 0;
            for (auto at = listing.find("): mirrored"); at != std::string::npos;
                 at = listing.find("): mirrored", at + 1))
                ++mirrored;
            return mirrored == 3;
        },
        std::chrono::seconds(60)))
        << cli({"call", "canvas", "action=list"});
    for (const std::string& name : {std::string("Canvas Sim"), phone, std::string("Lab iPhone")})
        EXPECT_TRUE(mirror(name)) << name;
    display->screenshot(artifactPath("canvas-three-live.png"));

    // A click inside the simulator's picture taps it: the test app counts.
    ASSERT_TRUE(waitUntil([&] { return elements("Canvas Sim").find("Count") != std::string::npos; },
                          std::chrono::seconds(60)));
    const std::regex size(R"((\d+)x(\d+) points)");
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::string listing = elements("Canvas Sim");
            std::smatch frame, points;
            const std::regex line(R"re([^\n]*"Count[^\n]*\((-?[\d.]+),(-?[\d.]+),([\d.]+),([\d.]+)\))re");
            if (!std::regex_search(listing, frame, line) || !std::regex_search(listing, points, size))
                return false;
            const auto shown = mirror("Canvas Sim");
            const auto screen = shown ? lightScreen(*shown, "canvas-tap.png") : std::nullopt;
            if (!screen) return false;
            const double k = screen->width() / std::stod(points[1]);
            clickAt(int(std::lround(screen->minX() + (std::stod(frame[1]) + std::stod(frame[3]) / 2) * k)),
                    int(std::lround(screen->minY() + (std::stod(frame[2]) + std::stod(frame[4]) / 2) * k)));
            return waitUntil(
                [&] {
                    return std::regex_search(elements("Canvas Sim"), std::regex(R"(Count\D{0,12}[1-9]\b)"));
                },
                std::chrono::seconds(60));
        },
        std::chrono::seconds(60)))
        << elements("Canvas Sim");

    // The first tile in reading order dragged by its name tag to beside the
    // last one, on its right: the tool then reads it last.
    arranged = canvasOrder();
    ASSERT_EQ(arranged.size(), 3u);
    const auto firstTag = tag(arranged.front());
    const auto firstShown = mirror(arranged.front());
    const auto lastShown = mirror(arranged.back());
    ASSERT_TRUE(firstTag && firstShown && lastShown) << access->describe();
    const int dx = lastShown->x + lastShown->width + 40 - firstShown->x;
    const int dy = lastShown->middleY() - firstShown->middleY();
    drag({firstTag->middleX(), firstTag->middleY()}, {firstTag->middleX() + dx, firstTag->middleY() + dy});
    const std::vector<std::string> moved{arranged[1], arranged[2], arranged[0]};
    EXPECT_TRUE(waitUntil([&] { return canvasOrder() == moved; }, std::chrono::seconds(30)))
        << cli({"call", "canvas", "action=list"}) << access->describe();

    // Zoom In makes the tiles larger about the board's middle; Zoom to Fit
    // brings them all into sight again.
    const auto before = mirror(phone);
    ASSERT_TRUE(before);
    ASSERT_TRUE(click("Zoom In")) << access->describe();
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto now = mirror(phone);
            return now && now->width > before->width * 1.1;
        },
        std::chrono::seconds(30)))
        << access->describe();
    ASSERT_TRUE(click("Zoom to Fit")) << access->describe();
    const auto window =
        access->waitForMatch([](const CanvasElement& e) { return e.role == "frame" && e.showing(); });
    ASSERT_TRUE(window);
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const std::string& name : {std::string("Canvas Sim"), phone, std::string("Lab iPhone")}) {
                const auto shown = mirror(name);
                if (!shown || shown->x < window->x || shown->x + shown->width > window->x + window->width ||
                    shown->y < window->y || shown->y + shown->height > window->y + window->height)
                    return false;
            }
            return true;
        },
        std::chrono::seconds(30)))
        << access->describe();
    display->screenshot(artifactPath("canvas-fitted.png"));

    // After a restart the canvas holds the same devices in the same order.
    app->signal(SIGTERM);
    ASSERT_TRUE(app->waitForEnd(std::chrono::seconds(30))) << appLog();
    start();
    ASSERT_TRUE(listed({"Canvas Sim", phone, "Lab iPhone"})) << appLog();
    EXPECT_EQ(canvasOrder(), moved) << cli({"call", "canvas", "action=list"});
}
