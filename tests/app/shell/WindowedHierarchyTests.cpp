// The 3D view-hierarchy window in the windowed app under Xvfb: an agent's
// view_hierarchy with open_in_3d reads the test app's views on a virtual
// simulator through the stand-in debugger, and the window shows them as
// layers; a click on a layer selects its view, whose path and details show;
// a drag turns the stack; the Hierarchy menu puts it in the front view and
// turns it by 30 degrees, kept as a picture; the layer range slider peels
// levels off the stack, and a peeled view no longer takes the pointer.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <regex>

#include "AccessibleAppFixture.h"
#include "VirtualAndroidPhone.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using HierarchyElement = AccessibilityBus::Element;

struct WindowedHierarchyFixture : AccessibleAppFixture {
    // A picture of the window's canvas: the middle of the window.
    QImage canvasPicture(const std::string& window, const std::string& name) {
        const auto file = artifactPath(name);
        display->screenshot(file);
        const auto frame = display->geometry(window);
        QImage shot(QString::fromStdString(file.string()));
        // The canvas column sits between the outline and the node details.
        return shot.copy(frame.x + frame.width * 3 / 10, frame.y + frame.height / 5, frame.width * 2 / 5,
                         frame.height * 3 / 5);
    }
    // A drag with the left button along a row, in small steps, as a hand
    // moves a slider's handle.
    void dragAcross(int fromX, int toX, int y) {
        display->run({"xdotool", "mousemove", "--sync", std::to_string(fromX), std::to_string(y)});
        display->run({"xdotool", "mousedown", "1"});
        for (int step = 1; step <= 8; ++step)
            display->run({"xdotool", "mousemove", "--sync", std::to_string(fromX + (toX - fromX) * step / 8),
                          std::to_string(y)});
        display->run({"xdotool", "mouseup", "1"});
    }
};

}  // namespace

TEST_F(WindowedHierarchyFixture, AnAgentsCaptureOpensAsLayersThatTurnAndSelect) {
    const auto udid = simulators.create("Views Sim");
    simulators.boot(udid);
    simulators.run({"simctl", "launch", udid, "com.vantorel.tolvane.testapp"});
    std::filesystem::create_directories(dir / "config" / "Tolvane");
    writeFile(dir / "config" / "Tolvane" / "defaults.json", nlohmann::json{{"autoMirror", true}}.dump());
    start();
    ASSERT_TRUE(waitUntil(
        [&] {
            return cli({"call", "list_devices"}).find("Views Sim") != std::string::npos;
        },
        std::chrono::seconds(90)))
        << appLog();

    // The agent's capture, once the device is mirrored, opens in a window.
    std::string answer;
    ASSERT_TRUE(waitUntil(
        [&] {
            answer = cli({"call", "view_hierarchy", "open_in_3d=true"});
            return answer.find("UIWindow") != std::string::npos || answer.find("Window") != std::string::npos;
        },
        std::chrono::seconds(120)))
        << answer << appLog();
    const auto window =
        display->waitForWindowMatching(".* — Views Sim · Views · .*", std::chrono::seconds(60));
    ASSERT_TRUE(window) << answer << appLog();
    const auto frame = display->geometry(*window);

    // The outline lists the views; nothing is selected yet, so no path.
    ASSERT_TRUE(access->waitForMatch([](const HierarchyElement& e) {
        return e.role == "list item" && e.name.find("Window") != std::string::npos;
    })) << access->describe();
    const QImage before = canvasPicture(*window, "hierarchy-opened.png");

    // A click in the middle of the stack selects the view drawn there: its
    // crumb shows in the path bar, and its details in the inspector.
    clickAt(frame.x + frame.width / 2, frame.y + frame.height / 2);
    ASSERT_TRUE(access->waitForMatch([](const HierarchyElement& e) {
        return e.showing() && e.role == "label" && (e.name == "Frame" || e.name == "Class");
    })) << access->describe();

    // A drag across the canvas turns the stack: the picture changes.
    const int y = frame.y + frame.height / 2;
    display->run(
        {"xdotool", "mousemove", "--sync", std::to_string(frame.x + frame.width / 2), std::to_string(y)});
    display->run({"xdotool", "mousedown", "1"});
    for (int step = 1; step <= 8; ++step)
        display->run({"xdotool", "mousemove", "--sync", std::to_string(frame.x + frame.width / 2 + step * 15),
                      std::to_string(y)});
    display->run({"xdotool", "mouseup", "1"});
    ASSERT_TRUE(waitUntil([&] { return canvasPicture(*window, "hierarchy-dragged.png") != before; },
                          std::chrono::seconds(20)));

    // The Hierarchy menu's keys act on the window in front: the front view,
    // then two turns of 15 degrees.
    press(*window, "ctrl+alt+2");
    press(*window, "ctrl+shift+Right");
    press(*window, "ctrl+shift+Right");
    QImage turned;
    // The turn animates for a third of a second; the picture settles.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage now = canvasPicture(*window, "hierarchy-turned-30.png");
            const bool settled = !turned.isNull() && now == turned;
            turned = now;
            return settled;
        },
        std::chrono::seconds(20)));
    EXPECT_NE(turned, before);

    // The layer range slider peels the stack. A click in the middle first
    // picks a view inside the window (it has a parent)...
    clickAt(frame.x + frame.width / 2, frame.y + frame.height / 2);
    ASSERT_TRUE(access->waitForMatch([](const HierarchyElement& e) {
        return e.role == "label" && e.name == "Parent";
    })) << access->describe();
    const auto slider = access->waitFor("Layers shown");
    ASSERT_TRUE(slider) << access->describe();
    std::smatch shown;
    ASSERT_TRUE(std::regex_match(slider->description, shown, std::regex(R"((\d+) to (\d+))")))
        << slider->description;
    const int top = std::stoi(shown[2].str());
    ASSERT_EQ(shown[1].str(), "0");
    ASSERT_GT(top, 0) << "a stack of one level has nothing to peel";

    // ...then the upper end, dragged to the left end of the track, leaves
    // the back level alone: the window.
    dragAcross(slider->x + slider->width - 7, slider->x + 1, slider->middleY());
    ASSERT_TRUE(access->waitForMatch([](const HierarchyElement& e) {
        return e.name == "Layers shown" && e.description == "0 to 0";
    })) << access->describe();
    QImage back;
    ASSERT_TRUE(waitUntil(
        [&] {
            back = canvasPicture(*window, "hierarchy-back-level.png");
            return back != turned;
        },
        std::chrono::seconds(20)));

    // The views in front are gone from the canvas and from the pointer: the
    // same click now picks the window behind them, which has no parent.
    clickAt(frame.x + frame.width / 2, frame.y + frame.height / 2);
    ASSERT_TRUE(waitUntil(
        [&] {
            bool selected = false, nested = false;
            for (const auto& e : access->elements()) {
                if (e.role != "label") continue;
                selected = selected || e.name == "Class" || e.name == "Frame";
                nested = nested || e.name == "Parent";
            }
            return selected && !nested;
        },
        std::chrono::seconds(30)))
        << access->describe();

    // Both ends at the top leave the front level alone: another picture.
    const auto peeled = access->waitFor("Layers shown");
    ASSERT_TRUE(peeled);
    dragAcross(peeled->x + 7, peeled->x + peeled->width - 1, peeled->middleY());
    ASSERT_TRUE(access->waitForMatch([&](const HierarchyElement& e) {
        return e.name == "Layers shown" && e.description == "0 to " + std::to_string(top);
    })) << access->describe();
    dragAcross(peeled->x + 7, peeled->x + peeled->width - 1, peeled->middleY());
    const std::string front = std::to_string(top) + " to " + std::to_string(top);
    ASSERT_TRUE(access->waitForMatch([&](const HierarchyElement& e) {
        return e.name == "Layers shown" && e.description == front;
    })) << access->describe();
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage now = canvasPicture(*window, "hierarchy-front-level.png");
            return now != back && now != turned;
        },
        std::chrono::seconds(20)));
}

TEST_F(WindowedHierarchyFixture, TheAndroidPhonesScreenOpensAsItsAccessibilityElements) {
    AdbServerProcess adb;
    VirtualAndroidPhone android;
    adb.connect(android);
    ScopedEnv server("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
    const auto placeholder = scrcpyServerFile();
    std::filesystem::create_directories(dir / "config" / "Tolvane");
    writeFile(dir / "config" / "Tolvane" / "defaults.json",
              nlohmann::json{{"autoMirror", true}, {"scrcpyServerPath", placeholder.string()}}.dump());
    start();
    ASSERT_TRUE(waitUntil(
        [&] {
            return cli({"call", "list_devices"}).find("Pixel 9") != std::string::npos;
        },
        std::chrono::seconds(90)))
        << appLog();
    std::string answer;
    ASSERT_TRUE(waitUntil(
        [&] {
            answer = cli({"call", "view_hierarchy", "device=Pixel 9", "open_in_3d=true"});
            return answer.find("Error") == std::string::npos && !answer.empty();
        },
        std::chrono::seconds(120)))
        << answer << appLog();
    const auto window = display->waitForWindowMatching(".* — Pixel 9 · Accessibility Elements · .*",
                                                       std::chrono::seconds(60));
    ASSERT_TRUE(window) << answer << appLog();
    ASSERT_TRUE(access->waitForMatch([](const HierarchyElement& e) {
        return e.role == "list item" && e.showing();
    })) << access->describe();
    canvasPicture(*window, "hierarchy-android.png");
}
