// The main window on a small screen with a large text size (1024×600 at
// 144 dpi, 800×600 at 192), where its least size is cut to the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
    static bool inside(const Element& part, const Element& whole) {
        return part.width > 0 && part.height > 0 && part.x >= whole.x && part.y >= whole.y &&
               part.x + part.width <= whole.x + whole.width && part.y + part.height <= whole.y + whole.height;
    }
    // The window the user is in, as the bus tells it now.
    std::optional<Element> activeFrame(const std::vector<Element>& all) {
        const auto frame =
            std::find_if(all.begin(), all.end(), [](const Element& e) { return e.depth == 1 && e.active(); });
        return frame == all.end() ? std::nullopt : std::optional(*frame);
    }

    // The virtual Android phone mirrored in the main window, chosen in its
    // sidebar, with `settings` besides.
    std::unique_ptr<AdbServerProcess> adb;
    std::unique_ptr<VirtualAndroidPhone> phone;
    std::unique_ptr<ScopedEnv> adbPort;
    void mirrorPixel(nlohmann::json settings) {
        adb = std::make_unique<AdbServerProcess>();
        phone = std::make_unique<VirtualAndroidPhone>();
        adb->connect(*phone);
        adbPort = std::make_unique<ScopedEnv>("ANDROID_ADB_SERVER_PORT", std::to_string(adb->port()));
        settings["autoMirror"] = true;
        settings["scrcpyServerPath"] = scrcpyServerFile().string();
        startWith(settings, "Pixel 9");
        const auto row = access->waitFor("Pixel 9", "tree item");
        ASSERT_TRUE(row) << access->describe();
        clickOn(*row);
        ASSERT_TRUE(access->waitFor("Mirrored screen of Pixel 9", "canvas")) << access->describe();
    }

    // The inspector, shown by its toggle where it gave way to the detail:
    // its tabs on the bus.
    void showInspector() {
        const auto tabs = [](const Element& e) {
            return e.role == "page tab list" && e.name == "Inspector Pane" && e.showing();
        };
        if (access->waitForMatch(tabs, std::chrono::seconds(2))) return;
        const auto toggle = access->waitFor("Inspector", "push button");
        ASSERT_TRUE(toggle) << access->describe();
        clickOn(*toggle);
        ASSERT_TRUE(access->waitForMatch(tabs, std::chrono::seconds(30))) << access->describe();
    }
    void showTab(const std::string& name) {
        showInspector();
        if (HasFatalFailure()) return;
        const auto tab = access->waitFor(name, "page tab");
        ASSERT_TRUE(tab) << access->describe();
        clickOn(*tab);
        ASSERT_TRUE(access->waitForMatch(
            [&](const Element& e) { return e.name == name && e.role == "page tab" && e.selected(); }))
            << access->describe();
    }

    // Tab, from the focus of now, until `reached` holds of the control that
    // has the keyboard: that control. Each step waits a few seconds at
    // most for the focus to move on, and the walk ends where the round
    // comes back to a stop it passed, so that a control Tab never reaches
    // fails within seconds.
    ::testing::AssertionResult tabUntil(const std::function<bool(const std::optional<Element>&)>& reached,
                                        std::optional<Element>& at) {
        // (A list's row is a new object each time the bus is asked of it.)
        const auto same = [](const Element& a, const Element& b) {
            return a.role == b.role && a.name == b.name && a.x == b.x && a.y == b.y;
        };
        at = access->focused();
        std::vector<Element> stops;
        while (!reached(at)) {
            if (at) {
                if (std::any_of(stops.begin(), stops.end(), [&](const Element& e) { return same(e, *at); }))
                    return ::testing::AssertionFailure() << "Tab went round without reaching it:\n" << listed(stops);
                stops.push_back(*at);
            }
            const auto next = focusAfter(at ? keyOff(*at) : "Tab", at, stepBound);
            if (!next || (at && next->path == at->path))
                return ::testing::AssertionFailure()
                       << "the focus didn't move on from "
                       << (at ? "\"" + at->name + "\" [" + at->role + "]" : std::string("nowhere")) << " within "
                       << stepBound.count() << " ms; it stopped at\n"
                       << listed(stops);
            at = next;
        }
        return ::testing::AssertionSuccess();
    }
    // A key's move of the focus shows on the bus well within this, on a
    // loaded machine too.
    static constexpr std::chrono::milliseconds stepBound{5000};
};

// The control bar of the detail as the bus tells it, where its narrowest
// row shows (an Android phone's): each of its buttons.
const std::vector<std::string> narrowBar{"Live", "Back", "Home", "Recents", "More Device Controls", "View Hierarchy",
                                         "MCP"};

// On a small screen at a large text size (1024×600 at 144 dpi, 683×400
// points) the sidebar, a phone's detail at its least width and the
// inspector don't fit side by side. The inspector gives way: the phone's
// picture is drawn in a column wide enough for it and its control bar's
// buttons lie whole and apart inside it, rather than the column being cut
// to a strip with no picture and the buttons over one another. The
// inspector's toggle brings it back, over the detail and whole inside the
// window, its last control reached by Tab.
TEST_F(WindowedSmallScreenFixture, ThePhoneAndItsBarKeepTheirWidthAndTheInspectorGivesWay) {
    mirrorPixel({{"inspectorTab", "Info"}});
    if (HasFatalFailure()) return;
    const double scale = screenDPI / 96.0;
    const auto picture = artifactPath("detail.png");
    std::string wrong;
    // What stands against a usable detail now; empty when it is.
    const auto detailWrong = [&]() -> std::string {
        const auto all = access->elements();
        const auto frame = activeFrame(all);
        const auto find = [&](const std::string& name, const std::string& role) -> std::optional<Element> {
            const auto e = std::find_if(all.begin(), all.end(), [&](const Element& e) {
                return e.name == name && e.role == role && e.width > 0 && e.height > 0;
            });
            return e == all.end() ? std::nullopt : std::optional(*e);
        };
        const auto mirror = find("Mirror", "panel");
        const auto screen = find("Mirrored screen of Pixel 9", "canvas");
        if (!frame || !mirror || !screen) return "no window, mirror or screen";
        // The mirror covers the whole detail, its bars laid over it.
        if (!inside(*mirror, *frame)) return "the detail lies out of the window";
        std::vector<Element> buttons;
        for (const auto& name : narrowBar) {
            auto button = find(name, "push button");
            if (!button) button = find(name, "button menu");
            if (!button) return "no " + name + " in the detail";
            // Whole: as wide as the bar's buttons are (28 points and more).
            if (button->width < 24 || !inside(*button, *mirror))
                return name + " is cut: " + std::to_string(button->width) + " wide at " + std::to_string(button->x);
            for (const auto& other : buttons)
                if (button->x < other.x + other.width && other.x < button->x + button->width)
                    return name + " lies over " + other.name;
            buttons.push_back(*button);
        }
        // The phone's picture: where it is drawn, the screen's room differs
        // from the backdrop at its corner.
        display->screenshot(picture);
        const auto bytes = readFile(picture);
        const auto shot = ImageEncoding::decodePNG(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        if (!shot) return "no screenshot";
        const int left = int(screen->x * scale), top = int(screen->y * scale);
        const int right = std::min(shot->width, int((screen->x + screen->width) * scale));
        const int bottom = std::min(shot->height, int((screen->y + screen->height) * scale));
        if (right - left < 8 || bottom - top < 8) return "no room for the picture";
        const auto pixel = [&](int x, int y) { return shot->pixels.data() + y * shot->bytesPerRow() + 4 * x; };
        const auto* backdrop = pixel(left + 1, top + 1);
        long drawn = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) drawn += std::memcmp(pixel(x, y), backdrop, 3) != 0;
        // A phone of 1080×2424 fitted to the room, at a width that can be
        // used (80 points), and drawn over most of that.
        const int phoneWidth = std::min<int>(right - left, int((bottom - top) * 1080.0 / 2424.0));
        if (phoneWidth < int(80 * scale) || drawn < long(phoneWidth) * (bottom - top) / 2)
            return "the picture is " + std::to_string(drawn) + " pixels in a room of " +
                   std::to_string(right - left) + "x" + std::to_string(bottom - top);
        return {};
    };
    EXPECT_TRUE(waitUntil([&] { return (wrong = detailWrong()).empty(); }, std::chrono::seconds(20)))
        << wrong << "\n" << listed(access->elements());

    // The inspector, hidden for the detail, comes over it by its toggle.
    EXPECT_FALSE(access->waitForMatch([](const Element& e) { return e.role == "page tab list" && e.showing(); },
                                      std::chrono::seconds(1)));
    showTab("Info");
    if (HasFatalFailure()) return;
    const auto info = access->waitFor("Info", "panel");
    ASSERT_TRUE(info);
    const auto all = access->elements();
    const auto frame = activeFrame(all);
    ASSERT_TRUE(frame);
    std::optional<Element> last;
    for (auto e = std::find_if(all.begin(), all.end(), [&](const Element& e) { return e.path == info->path; });
         e != all.end() && (e->path == info->path || e->depth > info->depth); ++e)
        if (e->path != info->path && e->focusable() && e->role != "list item") last = *e;
    ASSERT_TRUE(last) << listed(all);
    EXPECT_TRUE(inside(*info, *frame)) << listed(all);
    std::optional<Element> at;
    ASSERT_TRUE(tabUntil([&](const std::optional<Element>& e) { return e && e->name == last->name; }, at));
    display->screenshot(artifactPath("inspector over the detail.png"));
}

// Where the main window's least size is cut to the screen, each pane whose
// content no longer fits scrolls on its own: its last control, reached by
// Tab, is scrolled into view inside the window (where it is a list, its row
// that has the keyboard), and the window's other parts
// stay on the screen with it (the sidebar's Filter and Bug button, and the
// inspector's tabs, which its toggle brings over the detail there),
// rather than the pane being cut at the window's edge or
// holding the whole window's content taller than the window. A table over
// the sidebar, the Info tab and the Build & Run tab while a build runs with
// its log shown.
TEST_F(WindowedSmallScreenFixture, EachPanesLastControlIsScrolledIntoViewByTab) {
    // The tests' Android project, whose build goes on until it is stopped.
    const auto project = endlessAndroidProject();
    mirrorPixel({{"buildAddedProjects", project.string()}, {"buildAndroidProjectPath", project.string()}});
    if (HasFatalFailure()) return;

    struct Pane {
        const char* name;
        std::function<void()> show;
        // Its last control, found on the bus once the pane shows.
        std::function<std::optional<Element>()> last;
        bool inInspector = true;
    };
    const std::vector<Pane> panes{
        {"sidebar", [] {}, [this] { return access->waitFor("Report a Bug", "push button"); }, false},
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
             if (HasFatalFailure()) return;
             ASSERT_TRUE(access->waitFor("Shop", "list item")) << access->describe() << appLog();
             const auto build = access->waitForMatch(
                 [](const Element& e) { return e.name == "Build & Run" && e.role == "push button" && e.enabled(); });
             ASSERT_TRUE(build) << access->describe();
             clickOn(*build);
             ASSERT_TRUE(access->waitFor("> Task :app:preBuild", "list item")) << access->describe() << appLog();
         },
         [this] { return access->waitFor("Build Log", "list"); }},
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
        std::optional<Element> at;
        ASSERT_TRUE(tabUntil(reached, at)) << last->name << " isn't reached by Tab";
        const auto all = access->elements();
        std::ofstream(artifactPath(std::string(pane.name) + ".txt")) << listed(all);
        display->screenshot(artifactPath(std::string(pane.name) + ".png"));
        const auto frame = activeFrame(all);
        ASSERT_TRUE(frame) << listed(all);
        const auto find = [&](const std::string& name, const std::string& role) {
            return std::find_if(all.begin(), all.end(), [&](const Element& e) {
                return e.name == name && e.role == role && e.width > 0 && e.height > 0;
            });
        };
        // What has the keyboard (the control, or the row of the list it is)
        // shows, with the others.
        std::vector<std::pair<std::string, std::string>> seen{
            {at->name, at->role}, {"Filter Devices", "text"}, {"Report a Bug", "push button"}};
        if (pane.inInspector) seen.insert(seen.end(), {{"Info", "page tab"}, {"Build & Run", "page tab"}});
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
