// Every window has its menus, in the windowed app under Xvfb, read from the
// accessibility bus as an assistive tool reads them: the main window, a
// device window and the 3D view-hierarchy window each carry a menu bar with
// the app's menus; each opens with its Alt letter, and its items can be
// chosen exactly where they act on what that window shows: the device
// window's Device menu works its device (Home chosen by its letter takes
// the test app off the screen, its Help menu reports a bug, its Window
// menu brings the main window to the front), the 3D window's Hierarchy
// menu its views, while the main window, which shows neither, offers
// neither. Shift+F10 opens the sidebar's menu of the chosen row.
#include <gtest/gtest.h>

#include <regex>

#include "AccessibleAppFixture.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using MenuElement = AccessibilityBus::Element;

struct WindowedMenusFixture : AccessibleAppFixture {
    // Brings the window to the front with the keyboard, and gives it as the
    // bus tells of it once it is the active one there.
    std::optional<MenuElement> activeWindow(const std::string& window, const std::regex& title) {
        display->run({"xdotool", "windowraise", window});
        display->run({"xdotool", "windowfocus", "--sync", window});
        return access->waitForMatch([&](const MenuElement& e) {
            return e.depth == 1 && e.active() && std::regex_match(e.name, title);
        });
    }
    // The titles of the menus in the window's menu bar.
    std::vector<std::string> menuTitles(const MenuElement& window) {
        std::vector<std::string> titles;
        const auto bar = findUnder(window, [](const MenuElement& e) { return e.role == "menu bar"; });
        if (!bar) return titles;
        const auto all = access->elements();
        auto at =
            std::find_if(all.begin(), all.end(), [&](const MenuElement& e) { return e.path == bar->path; });
        for (auto e = std::next(at); e != all.end() && e->depth > at->depth; ++e)
            if (e->depth == at->depth + 1) titles.push_back(e->name);
        return titles;
    }
    // Opens a menu of the window with its Alt letter and reads whether each
    // of `items` can be chosen there; the menu stays open.
    std::map<std::string, bool> openMenu(const std::string& window, const std::string& altKey,
                                         const std::vector<std::string>& items, const std::string& picture) {
        press(window, altKey);
        std::map<std::string, bool> enabled;
        for (const auto& item : items) {
            const auto found = access->waitFor(item, "menu item", std::chrono::seconds(30));
            if (found) enabled[item] = found->enabled();
        }
        display->screenshot(artifactPath(picture));
        return enabled;
    }
    void closeMenu(const std::string& window, const std::string& item) {
        display->run({"xdotool", "key", "Escape"});
        EXPECT_TRUE(access->waitForGone(item)) << window;
    }
};

}  // namespace

TEST_F(WindowedMenusFixture, EachWindowsMenuBarIsHeardAndItsItemsActOnThatWindow) {
    const auto udid = simulators.create("Menu Phone");
    simulators.boot(udid);
    simulators.run({"simctl", "launch", udid, "com.vantorel.tolvane.testapp"});
    startWith({{"autoMirror", true}}, "Menu Phone", std::chrono::seconds(90));
    const auto main = display->waitForWindow("Tolvane");
    ASSERT_TRUE(main) << app->standardError();
    chooseRow("Menu Phone");
    ASSERT_TRUE(access->waitFor("Screenshot", "push button")) << access->describe();
    ASSERT_TRUE(deviceShows("Count"));

    // The 3D window, from an agent's capture of the test app's views.
    std::string answer;
    ASSERT_TRUE(waitUntil(
        [&] {
            answer = cli({"call", "view_hierarchy", "open_in_3d=true"});
            return answer.find("Window") != std::string::npos;
        },
        std::chrono::seconds(120)))
        << answer << appLog();
    const std::regex inspectorTitle(".* — Menu Phone · Views · .*");
    const auto inspector =
        display->waitForWindowMatching(".* — Menu Phone · Views · .*", std::chrono::seconds(60));
    ASSERT_TRUE(inspector) << answer << appLog();

    // The device in a window of its own, beside the main one, which takes
    // its own title back from the device's.
    press(*main, "ctrl+alt+n");
    ASSERT_EQ(display->waitForWindow("Tolvane"), main) << app->standardError();
    const std::regex deviceTitle("^Menu Phone( — .*)?$");
    const auto device = display->waitForWindowMatching("^Menu Phone( — .*)?$");
    ASSERT_TRUE(device) << app->standardError();
    ASSERT_NE(device, main);
    display->run({"xdotool", "windowmove", "--sync", *device, "880", "0"});
    ASSERT_TRUE(deviceShows("Count"));

    // Each window's own menu bar, on the bus while the window is in front.
    const std::vector<std::string> menus{"File", "Edit", "View", "Device", "Hierarchy", "Window", "Help"};
    for (const auto& [window, title] :
         {std::pair{*main, std::regex("^Tolvane$")}, std::pair{*device, deviceTitle},
          std::pair{*inspector, inspectorTitle}}) {
        SCOPED_TRACE(window);
        const auto frame = activeWindow(window, title);
        ASSERT_TRUE(frame) << access->describe();
        EXPECT_TRUE(waitUntil([&] { return menuTitles(*frame) == menus; }, std::chrono::seconds(30)))
            << access->describe();
        // Each of them can be opened there.
        for (const auto& title : menus) {
            const auto menu = waitUnder(*frame, [&](const MenuElement& e) {
                return e.name == title && (e.role == "menu item" || e.role == "menu");
            });
            ASSERT_TRUE(menu) << title << "\n" << access->describe();
            EXPECT_TRUE(menu->enabled()) << title << " can't be opened";
        }
    }

    // The main window shows neither the device nor views: its Device
    // menu's controls and its Hierarchy menu can't be chosen.
    ASSERT_TRUE(activeWindow(*main, std::regex("^Tolvane$"))) << access->describe();
    auto shown = openMenu(*main, "alt+d", {"Home", "Save Screenshot"}, "main-device-menu.png");
    EXPECT_EQ(shown, (std::map<std::string, bool>{{"Home", false}, {"Save Screenshot", false}}));
    closeMenu("main", "Save Screenshot");
    shown = openMenu(*main, "alt+i", {"Show Wireframes", "Show Clipped Content"}, "main-hierarchy-menu.png");
    EXPECT_EQ(shown,
              (std::map<std::string, bool>{{"Show Wireframes", false}, {"Show Clipped Content", false}}));
    closeMenu("main", "Show Clipped Content");

    // The 3D window's Hierarchy menu acts on its views: what the canvas
    // draws, the clipped and hidden views, and, once a view is selected,
    // zooming to it and hiding it.
    const auto frame = display->geometry(*inspector);
    ASSERT_TRUE(activeWindow(*inspector, inspectorTitle)) << access->describe();
    const std::vector<std::string> viewItems{"Show Wireframes",      "Zoom to Fit",       "Show Constraints",
                                             "Show Clipped Content", "Show Hidden Views", "Zoom to Selection",
                                             "Hide Selection"};
    shown = openMenu(*inspector, "alt+i", viewItems, "hierarchy-menu.png");
    EXPECT_EQ(shown, (std::map<std::string, bool>{{"Show Wireframes", true},
                                                  {"Zoom to Fit", true},
                                                  {"Show Constraints", true},
                                                  {"Show Clipped Content", true},
                                                  {"Show Hidden Views", true},
                                                  {"Zoom to Selection", false},
                                                  {"Hide Selection", false}}));
    closeMenu("inspector", "Hide Selection");
    clickAt(frame.x + frame.width / 2, frame.y + frame.height / 2);
    ASSERT_TRUE(access->waitForMatch([](const MenuElement& e) {
        return e.showing() && e.role == "label" && (e.name == "Frame" || e.name == "Class");
    })) << access->describe();
    shown = openMenu(*inspector, "alt+i", {"Zoom to Selection", "Hide Selection", "Show Wireframes"},
                     "hierarchy-menu-selected.png");
    EXPECT_EQ(shown, (std::map<std::string, bool>{
                         {"Zoom to Selection", true}, {"Hide Selection", true}, {"Show Wireframes", true}}));
    // Chosen as a screen reader's user chooses it: the canvas draws the
    // outlines, and the toolbar says so.
    const auto wireframes = access->waitFor("Show Wireframes", "menu item");
    ASSERT_TRUE(wireframes);
    ASSERT_TRUE(access->doAction(*wireframes));
    closeMenu("inspector", "Show Wireframes");
    EXPECT_TRUE(access->waitForMatch([](const MenuElement& e) {
        return e.name == "Wireframes" && e.checked();
    })) << access->describe();

    // The device window's Device menu works its device: Home, chosen with
    // its letter, leaves the test app. (The mirror has the keyboard and
    // sends Alt with a letter to the device; Ctrl+Tab leaves it first.)
    ASSERT_TRUE(activeWindow(*device, deviceTitle)) << access->describe();
    display->run({"xdotool", "key", "ctrl+Tab"});
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto focus = access->focused();
            return focus && focus->description.find("Keys go to the device") == std::string::npos;
        },
        std::chrono::seconds(20)))
        << access->describe();
    shown = openMenu(*device, "alt+d", {"Home", "Save Screenshot"}, "device-window-device-menu.png");
    EXPECT_EQ(shown, (std::map<std::string, bool>{{"Home", true}, {"Save Screenshot", true}}));
    display->run({"xdotool", "key", "h"});
    EXPECT_TRUE(access->waitForGone("Save Screenshot"));
    EXPECT_TRUE(deviceShows("Count", false)) << cli({"call", "list_elements"});
    // A bug is reported from there as from the main window, and its Window
    // menu leads to the main window.
    shown = openMenu(*device, "alt+h", {"Report a Bug…"}, "device-window-help-menu.png");
    EXPECT_EQ(shown, (std::map<std::string, bool>{{"Report a Bug…", true}}));
    closeMenu("device", "Report a Bug…");
    shown = openMenu(*device, "alt+w", {"Tolvane"}, "device-window-window-menu.png");
    EXPECT_EQ(shown, (std::map<std::string, bool>{{"Tolvane", true}}));
    display->run({"xdotool", "key", "t"});
    EXPECT_TRUE(access->waitForMatch([&](const MenuElement& e) {
        return e.depth == 1 && e.active() && e.name == "Tolvane";
    })) << access->describe();

    // In the main window's sidebar, Shift+F10 opens the chosen row's menu,
    // as the Menu key does.
    ASSERT_TRUE(activeWindow(*main, std::regex("^Tolvane$"))) << access->describe();
    chooseRow("Menu Phone");
    press(*main, "shift+F10");
    EXPECT_TRUE(showsText("Copy UDID", "sidebar-shift-f10.png"));
    // On the bus while it shows, as a screen reader reaches it.
    EXPECT_TRUE(access->waitFor("Copy UDID", "menu item")) << access->describe();
    display->run({"xdotool", "key", "Escape"});
}
