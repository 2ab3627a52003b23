// The main window on a small screen with a large text size (1024×600 at
// 144 dpi, 800×600 at 192), where its least size is cut to the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <future>
#include <vector>

#include "AccessibleAppFixture.h"
#include "VirtualAndroidPhone.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using Element = AccessibilityBus::Element;

struct WindowedSmallScreenFixture : AccessibleAppFixture {
    std::unique_ptr<ScopedEnv> fontDPI;
    int screenWidth = 1024, screenHeight = 600, screenDPI = 144;

    void SetUp() override {
        // The app started next reads the desktop's text size from here.
        fontDPI = std::make_unique<ScopedEnv>("QT_FONT_DPI", std::to_string(screenDPI));
        display = std::make_unique<XvfbDisplay>(
            dir / "x", std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24");
        access = std::make_unique<AccessibilityBus>(dir / "a11y");
    }
    // A click on the object: what the bus tells is in the app's points,
    // which the large text size makes larger than the screen's pixels.
    void clickOn(const Element& e) {
        const double scale = screenDPI / 96.0;
        clickAt(int(e.middleX() * scale), int(e.middleY() * scale));
    }
    static std::string listed(const std::vector<Element>& elements) {
        std::string text;
        for (const auto& e : elements)
            text += std::string(e.depth, ' ') + "[" + e.role + "] \"" + e.name + "\" at " + std::to_string(e.x) +
                    "," + std::to_string(e.y) + " " + std::to_string(e.width) + "x" + std::to_string(e.height) +
                    (e.focusable() ? " focusable" : "") + "\n";
        return text;
    }
};

// Where the main window's least size is cut to the screen, each pane whose
// content no longer fits scrolls on its own: its last control, reached by
// Tab, is scrolled into view inside the window (where it is a list, its row
// that has the keyboard), and the window's other parts
// stay on the screen with it (the sidebar's Filter and Bug button, the
// inspector's tabs), rather than the pane being cut at the window's edge or
// holding the whole window's content taller than the window. A table over
// the sidebar, the Info tab and the Build & Run tab while a build runs with
// its log shown.
TEST_F(WindowedSmallScreenFixture, EachPanesLastControlIsScrolledIntoViewByTab) {
    AdbServerProcess adb;
    VirtualAndroidPhone phone;
    adb.connect(phone);
    ScopedEnv server("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
    // The tests' Android project, whose build goes on until it is stopped.
    const auto project = endlessAndroidProject();
    startWith({{"autoMirror", true},
               {"buildAddedProjects", project.string()},
               {"buildAndroidProjectPath", project.string()},
               {"scrcpyServerPath", scrcpyServerFile().string()}},
              "Pixel 9");
    const auto row = access->waitFor("Pixel 9", "tree item");
    ASSERT_TRUE(row) << access->describe();
    clickOn(*row);
    ASSERT_TRUE(access->waitFor("Mirrored screen of Pixel 9", "canvas")) << access->describe();

    const auto showTab = [this](const std::string& name) {
        const auto tab = access->waitFor(name, "page tab");
        ASSERT_TRUE(tab) << access->describe();
        clickOn(*tab);
        ASSERT_TRUE(access->waitForMatch(
            [&](const Element& e) { return e.name == name && e.role == "page tab" && e.selected(); }))
            << access->describe();
    };
    struct Pane {
        const char* name;
        std::function<void()> show;
        // Its last control, found on the bus once the pane shows.
        std::function<std::optional<Element>()> last;
    };
    const std::vector<Pane> panes{
        {"sidebar", [] {}, [this] { return access->waitFor("Report a Bug", "push button"); }},
        {"Info tab", [&] { showTab("Info"); },
         [this]() -> std::optional<Element> {
             const auto info = access->waitFor("Info", "panel");
             if (!info) return std::nullopt;
             std::optional<Element> last;
             const auto all = access->elements();
             auto at = std::find_if(all.begin(), all.end(), [&](const Element& e) { return e.path == info->path; });
             for (auto e = at; e != all.end() && (e == at || e->depth > at->depth); ++e)
                 if (e != at && e->focusable() && e->role != "list item") last = *e;
             return last;
         }},
        {"Build & Run tab while building",
         [&] {
             showTab("Build & Run");
             ASSERT_TRUE(access->waitFor("Shop", "list item")) << access->describe() << appLog();
             const auto build = access->waitForMatch(
                 [](const Element& e) { return e.name == "Build & Run" && e.role == "push button" && e.enabled(); });
             ASSERT_TRUE(build) << access->describe();
             clickOn(*build);
             ASSERT_TRUE(access->waitFor("> Task :app:preBuild", "list item")) << access->describe() << appLog();
         },
         [this] { return access->waitFor("Build Log", "list"); }},
    };
    const auto inside = [](const Element& part, const Element& whole) {
        return part.width > 0 && part.height > 0 && part.x >= whole.x && part.y >= whole.y &&
               part.x + part.width <= whole.x + whole.width && part.y + part.height <= whole.y + whole.height;
    };
    for (const auto& pane : panes) {
        SCOPED_TRACE(pane.name);
        pane.show();
        if (HasFatalFailure()) return;
        const auto last = pane.last();
        ASSERT_TRUE(last) << access->describe();
        // Tab goes round until the control has the keyboard (a list's row
        // inside it, where the list has one).
        const auto reached = [&](const std::optional<Element>& e) {
            if (!e) return false;
            if (e->name == last->name) return true;
            const auto now = pane.last();  // where it lies now
            return now && inside(*e, *now);
        };
        std::optional<Element> at = access->focused();
        std::vector<Element> stops;
        for (int step = 0; step < 80 && !reached(at); ++step) {
            if (at) stops.push_back(*at);
            at = focusAfter(at ? keyOff(*at) : "Tab", at);
        }
        ASSERT_TRUE(reached(at)) << last->name << " isn't reached by Tab; it stopped at\n" << listed(stops);
        const auto all = access->elements();
        std::ofstream(artifactPath(std::string(pane.name) + ".txt")) << listed(all);
        display->screenshot(artifactPath(std::string(pane.name) + ".png"));
        const auto frame = std::find_if(all.begin(), all.end(),
                                        [](const Element& e) { return e.depth == 1 && e.active(); });
        ASSERT_NE(frame, all.end()) << listed(all);
        const auto find = [&](const std::string& name, const std::string& role) {
            return std::find_if(all.begin(), all.end(), [&](const Element& e) {
                return e.name == name && e.role == role && e.width > 0 && e.height > 0;
            });
        };
        // What has the keyboard (the control, or the row of the list it is)
        // shows, with the others.
        const std::vector<std::pair<std::string, std::string>> seen{{at->name, at->role},
                                                                    {"Filter Devices", "text"},
                                                                    {"Report a Bug", "push button"},
                                                                    {"Info", "page tab"},
                                                                    {"Build & Run", "page tab"}};
        for (const auto& [name, role] : seen) {
            const auto e = find(name, role);
            ASSERT_NE(e, all.end()) << name << "\n" << listed(all);
            EXPECT_TRUE(inside(*e, *frame)) << "[" << role << "] \"" << name << "\" at " << e->x << "," << e->y
                                            << " " << e->width << "x" << e->height << " in a window of "
                                            << frame->width << "x" << frame->height << " at " << frame->x << ","
                                            << frame->y;
        }
    }
}

// 800×600 at 192 dpi: the app is drawn at twice the screen's pixels, so its
// screen is 400×300 points. A risky call's sheet, as it waits for the user
// over the main window, fits it whole: its frame, each of its buttons and
// its hint row lie inside the screen (the sheet narrows and its details
// box scrolls, rather than running off the screen's edge).
struct WindowedTinyScreenFixture : WindowedSmallScreenFixture {
    WindowedTinyScreenFixture() { std::tie(screenWidth, screenHeight, screenDPI) = std::make_tuple(800, 600, 192); }
};

TEST_F(WindowedTinyScreenFixture, TheApprovalSheetsButtonsAndHintLieInsideTheScreen) {
    simulators.boot(simulators.create("Tiny Screen Phone"));
    start();
    ASSERT_TRUE(display->waitForWindow("Tolvane")) << app->standardError();
    ASSERT_TRUE(access->waitFor("Tiny Screen Phone", "tree item")) << access->describe();
    const auto folder = dir / "cli-approval";
    std::filesystem::create_directories(folder);
    auto call = aside([folder] {
        ChildProcess child(binPath("tolvane-cli"), {"tolvane-cli", "call", "get_clipboard", "--no-launch"}, folder);
        child.waitForEnd(std::chrono::seconds(150));
        return child.standardOutput() + child.standardError();
    });
    // The screen in points, as the bus tells places.
    const int width = screenWidth * 96 / screenDPI, height = screenHeight * 96 / screenDPI;
    const auto inside = [&](const Element& e) {
        return e.width > 0 && e.height > 0 && e.x >= 0 && e.y >= 0 && e.x + e.width <= width &&
               e.y + e.height <= height;
    };
    std::vector<Element> parts;
    const auto sheetParts = [&] {
        parts.clear();
        for (const auto& e : access->elements())
            if ((e.role == "dialog" && e.name.rfind("An agent wants to: ", 0) == 0) ||
                (e.role == "push button" && (e.name == "Deny" || e.name == "Allow Once")) ||
                e.name.find("To answer, click here or press F6.") != std::string::npos)
                parts.push_back(e);
        return parts.size() >= 4;
    };
    ASSERT_TRUE(waitUntil(sheetParts, std::chrono::seconds(60))) << access->describe() << appLog();
    display->screenshot(artifactPath("approval-sheet-at-192-dpi.png"));
    for (const auto& e : parts)
        EXPECT_TRUE(inside(e)) << "[" << e.role << "] \"" << e.name << "\" at " << e.x << "," << e.y << " "
                               << e.width << "x" << e.height << " on a screen of " << width << "x" << height;
    // Denied from its button, which the user can reach.
    const auto deny = std::find_if(parts.begin(), parts.end(), [](const Element& e) { return e.name == "Deny"; });
    ASSERT_NE(deny, parts.end());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(160);
    do {
        clickOn(*deny);
    } while (call.wait_for(std::chrono::seconds(3)) != std::future_status::ready &&
             std::chrono::steady_clock::now() < until);
    ASSERT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_NE(call.get().find("Declined"), std::string::npos);
}

}  // namespace
