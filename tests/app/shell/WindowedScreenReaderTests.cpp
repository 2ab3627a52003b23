// What a screen reader hears of the windowed app, read from the desktop's
// accessibility bus under Xvfb as an assistive tool reads it: the sidebar's
// rows with their status, kind and system, its sections by name, the
// control bar's popups, every menu that opens on a press under its button,
// and every window's controls as Tab reaches them, each telling its key.
#include <gtest/gtest.h>

#include <QtGui/QKeySequence>
#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "AccessibleAppFixture.h"
#include "HeldPort.h"
#include "VirtualAndroidPhone.h"
#include "common/CommandKeys.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using Element = AccessibilityBus::Element;

struct WindowedScreenReaderFixture : AccessibleAppFixture {
    // A booted simulator mirrored in the main window, chosen in its sidebar.
    void mirrorPhone() {
        const auto live = simulators.create("Live Phone");
        simulators.boot(live);
        startWith({{"autoMirror", true}}, "Live Phone");
        chooseRow("Live Phone");
        ASSERT_TRUE(access->waitFor("Screenshot", "push button")) << access->describe();
    }
    // Every control Tab reaches in the active window, in order, once round:
    // from the focus of now until it comes back there, each stop left by
    // its own key. With `pictures`, the screen as each stop has the focus, one for each
    // (kept as artifacts named after `window`).
    std::vector<Element> tabRound(std::vector<std::shared_ptr<const RGBAImage>>* pictures = nullptr,
                                  const std::string& window = {}) {
        std::vector<Element> reached;
        auto at = access->focused();
        if (!at) at = focusAfter("Tab", std::nullopt);
        if (!at) return reached;
        // The focus mark is for the keyboard's moves, as the style's own is:
        // the round starts one key on from where the window put the focus.
        if (pictures) at = focusAfter(keyOff(*at), at);
        if (!at) return reached;
        // The screen is taken once it shows the move: the bus tells of the
        // focus before the window has painted it, so a picture taken at once
        // may still show the mark where it was. Taken again until the new
        // stop and the one before both look other than in the last picture
        // (or, for a stop that never shows a mark, for some seconds; the
        // check below then fails as it should).
        const auto differsAt = [](const RGBAImage& a, const RGBAImage& b, const Element& e) {
            for (int y = std::max(0, e.y); y < std::min({a.height, b.height, e.y + e.height}); ++y)
                for (int x = std::max(0, e.x); x < std::min({a.width, b.width, e.x + e.width}); ++x)
                    if (std::memcmp(a.pixels.data() + y * a.bytesPerRow() + 4 * x,
                                    b.pixels.data() + y * b.bytesPerRow() + 4 * x, 4) != 0)
                        return true;
            return false;
        };
        std::optional<Element> previous;
        const auto picture = [&](const Element& stop) {
            if (!pictures) return;
            const auto file = artifactPath(window + " stop " + std::to_string(pictures->size()) + ".png");
            std::shared_ptr<const RGBAImage> taken;
            const auto last = pictures->empty() ? nullptr : pictures->back();
            waitUntil(
                [&] {
                    display->screenshot(file);
                    const auto bytes = readFile(file);
                    taken = ImageEncoding::decodePNG(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
                    if (!taken || !last || !previous) return true;
                    return differsAt(*taken, *last, stop) && differsAt(*taken, *last, *previous);
                },
                std::chrono::seconds(5));
            pictures->push_back(taken);
            previous = stop;
        };
        // (A list's row is a new object each time the bus is asked of it.)
        const auto same = [](const Element& a, const Element& b) {
            return a.role == b.role && a.name == b.name && a.x == b.x && a.y == b.y;
        };
        const Element first = *at;
        for (int step = 0; step < 120; ++step) {
            reached.push_back(*at);
            picture(*at);
            const auto next = focusAfter(keyOff(*at), at);
            if (!next || same(*next, *at) || same(*next, first)) break;
            at = next;
        }
        return reached;
    }
    // An agent's call that hands a step on `device` to the user, waiting
    // aside for the user's answer: its output. (Held by the fixture, so
    // that a test that fails before the answer ends the call with the app
    // rather than waiting for it.)
    const Aside<std::string>& handOff(const std::string& device, const std::string& reason,
                                      std::optional<int> timeoutSeconds = std::nullopt) {
        const auto folder = dir / ("cli-handoff" + std::to_string(handOffs.size()));
        std::filesystem::create_directories(folder);
        std::vector<std::string> arguments{"tolvane-cli", "call", "request_human_action", "device=" + device,
                                           "reason=" + reason, "--no-launch"};
        if (timeoutSeconds) arguments.push_back("timeout_seconds=" + std::to_string(*timeoutSeconds));
        return handOffs.emplace_back([folder, arguments] {
            ChildProcess child(binPath("tolvane-cli"), arguments, folder);
            if (!child.waitForEnd(std::chrono::seconds(150))) return std::string();
            return child.standardOutput() + child.standardError();
        });
    }
    std::deque<Aside<std::string>> handOffs;
    static std::string listed(const std::vector<Element>& elements) {
        std::string text;
        for (const auto& e : elements)
            text += "[" + e.role + "] \"" + e.name + "\" " + e.description + " at " + std::to_string(e.x) + "," +
                    std::to_string(e.y) + " " + std::to_string(e.width) + "x" + std::to_string(e.height) + "\n";
        return text;
    }
};

QString keyOf(QKeySequence (*key)()) { return keyText(key()); }

// The sidebar's rows say what their pictures and dots say: a live
// simulator is heard as live, with its kind and system, and each section
// by its title.
TEST_F(WindowedScreenReaderFixture, TheSidebarsRowsAndSectionsAreHeardWithTheirStatus) {
    const auto live = simulators.create("Live Phone");
    simulators.boot(live);
    startWith({{"autoMirror", true}}, "Live Phone");
    chooseRow("Live Phone");
    ASSERT_TRUE(access->waitFor("Screenshot", "push button")) << access->describe();
    const auto row = access->waitForMatch([](const Element& e) {
        return e.role == "tree item" && e.name == "Live Phone" && e.description.rfind("Live, ", 0) == 0;
    });
    ASSERT_TRUE(row) << access->describe();
    EXPECT_EQ(row->description, "Live, Simulator, iOS 27.0");
    for (const char* section : {"Devices", "Simulators"})
        EXPECT_TRUE(access->waitFor(section, "tree item")) << section << "\n" << access->describe();
    std::ofstream(artifactPath("bus.txt")) << access->describe();
}

}  // namespace


// The More Device Controls menu and the Type Text popover are heard where
// they open: under their buttons, each item with its name and role, and
// the menu's items one by one as the arrow keys go through them. An item
// pressed over the bus acts on the device as a click on it does, and the
// menu closes after it; the popover's title, field and buttons are heard
// inside it.
TEST_F(WindowedScreenReaderFixture, TheControlBarsMenuAndTheTypingPopoverAreHeardUnderTheirButtons) {
    mirrorPhone();
    const auto more = access->waitFor("More Device Controls", "button menu");
    ASSERT_TRUE(more) << access->describe();
    // Pressed as an assistive tool presses it.
    ASSERT_TRUE(access->doAction(*more)) << access->describe();
    for (const char* item : {"Control Center", "Notification Center", "Spotlight Search", "Volume Up", "Volume Down",
                             "Mute", "Siri", "Lock", "Shake"})
        EXPECT_TRUE(waitUntil([&] { return under(*more, item, "menu item"); }, std::chrono::seconds(30)))
            << item << "\n"
            << access->describe();
    const auto first = focusAfter("Down", std::nullopt);
    ASSERT_TRUE(first) << access->describe();
    EXPECT_EQ(first->role, "menu item");
    const auto second = focusAfter("Down", first);
    ASSERT_TRUE(second) << access->describe();
    EXPECT_EQ(second->role, "menu item");
    EXPECT_NE(second->name, first->name);
    display->run({"xdotool", "key", "Escape"});
    ASSERT_TRUE(access->waitForGone("Control Center")) << access->describe();

    // The device opens Control Center, its toggles on its screen.
    ASSERT_TRUE(access->doAction(*more)) << access->describe();
    const auto controlCenter = access->waitFor("Control Center", "menu item");
    ASSERT_TRUE(controlCenter) << access->describe();
    ASSERT_TRUE(access->doAction(*controlCenter)) << access->describe();
    EXPECT_TRUE(deviceShows("Airplane Mode")) << cli({"call", "list_elements"}) << appLog();
    EXPECT_TRUE(access->waitForGone("Notification Center")) << access->describe();

    const auto type = access->waitFor("Type Text", "push button");
    ASSERT_TRUE(type) << access->describe();
    clickAt(type->middleX(), type->middleY());
    const auto popover = access->waitForMatch([](const Element& e) {
        return e.name == "Type on Live Phone" && e.role != "label" &&
               e.description.rfind("Goes to the focused text field", 0) == 0;
    });
    ASSERT_TRUE(popover) << access->describe();
    EXPECT_TRUE(waitUnder(*type, popover->name, popover->role)) << access->describe();
    const std::pair<const char*, const char*> parts[] = {
        {"Type on Live Phone", "label"}, {"Text", "text"}, {"Paste from Clipboard", "push button"}, {"Type", "push button"}};
    for (const auto& [name, role] : parts)
        EXPECT_TRUE(waitUnder(*popover, name, role)) << name << "\n" << access->describe();
    // The text field, named, has the focus as the popover opens.
    const auto field = access->waitForMatch([](const Element& e) { return e.focused() && e.role == "text"; });
    ASSERT_TRUE(field) << access->describe();
    EXPECT_EQ(field->name, "Text");
    std::ofstream(artifactPath("bus.txt")) << access->describe();
}

// A hand-off banner is heard with its words and its button wherever the
// window shows its device: over its mirror, and laid over a view without
// one (the View Screen placeholder of a device not mirrored). "I'm Done",
// pressed over the bus, ends the agent's wait with the user's answer and
// the banner with it.
TEST_F(WindowedScreenReaderFixture, AHandOffBannerIsHeardWithItsWordsAndItsButton) {
    struct Host {
        const char* where;
        const char* device;
        std::function<void(WindowedScreenReaderFixture&)> show;
    };
    for (const char* name : {"Mirrored Phone", "Unmirrored Phone"}) simulators.boot(simulators.create(name));
    // As a screen reader listens: it speaks a notification as it shows.
    access->listenFor("object:state-changed:showing");
    startWith({{"autoMirror", false}}, "Unmirrored Phone");
    const std::vector<Host> hosts{
        {"the mirror", "Mirrored Phone",
         [](WindowedScreenReaderFixture& f) {
             f.chooseRow("Mirrored Phone");
             const auto view = f.access->waitFor("View Screen", "push button");
             ASSERT_TRUE(view) << f.access->describe();
             ASSERT_TRUE(f.access->doAction(*view)) << f.access->describe();
             ASSERT_TRUE(f.access->waitFor("Screenshot", "push button")) << f.access->describe();
         }},
        {"the View Screen placeholder", "Unmirrored Phone",
         [](WindowedScreenReaderFixture& f) {
             f.chooseRow("Unmirrored Phone");
             ASSERT_TRUE(f.access->waitFor("View Screen", "push button")) << f.access->describe();
         }},
    };
    for (const auto& host : hosts) {
        SCOPED_TRACE(host.where);
        host.show(*this);
        if (HasFatalFailure()) return;
        const std::string device = host.device;
        const std::string title = device + " needs you", reason = "Sign in on " + device;
        const auto& call = handOff(device, reason);
        const auto banner = waitForHandOffBanner(title, reason);
        ASSERT_TRUE(banner) << access->describe() << appLog();
        // A notification, which a screen reader speaks as it shows.
        EXPECT_EQ(banner->role, "notification") << access->describe();
        EXPECT_TRUE(access->waitForEvent([&](const AccessibilityBus::Event& e) {
            return e.kind == "showing" && e.detail1 == 1 && e.bus == banner->bus && e.path == banner->path;
        })) << "the banner at " << banner->bus << banner->path << " wasn't told showing; heard:\n"
            << access->describeHeard();
        EXPECT_TRUE(waitUnder(*banner, title, "label")) << access->describe();
        EXPECT_TRUE(waitUnder(*banner, reason, "label")) << access->describe();
        const auto done = waitUnder(*banner, "I'm Done", "push button");
        ASSERT_TRUE(done) << access->describe();
        std::ofstream(artifactPath(device + ".txt")) << access->describe();
        ASSERT_TRUE(access->doAction(*done)) << access->describe();
        ASSERT_EQ(call.wait_for(std::chrono::seconds(160)), std::future_status::ready);
        EXPECT_NE(call.get().find("The user finished the action."), std::string::npos) << call.get();
        EXPECT_TRUE(access->waitForGone(banner->name)) << access->describe();
    }
}

// A hand-off banner that changes while it shows is heard again: its agent's
// user cancels the call (the official MCP client, through the stdio bridge,
// tells the server so), and the banner, now saying nobody waits for it, is
// told showing anew, as a screen reader needs to speak it again.
TEST_F(WindowedScreenReaderFixture, AHandOffBannerIsHeardAgainWhenItsAgentStopsWaiting) {
    simulators.boot(simulators.create("Waiting Phone"));
    HeldPort mcp;
    access->listenFor("object:state-changed:showing");
    startWith({{"autoMirror", false}, {"mcpEnabled", true}, {"mcpPort", mcp.port()}}, "Waiting Phone");
    chooseRow("Waiting Phone");
    ASSERT_TRUE(access->waitFor("View Screen", "push button")) << access->describe();
    const auto cancel = dir / "cancel-now";
    const nlohmann::json calls = nlohmann::json::array(
        {{{"name", "request_human_action"},
          {"arguments", {{"device", "Waiting Phone"}, {"reason", "Approve the purchase"}}},
          {"cancelOnFile", cancel.string()}}});
    ChildProcess agent("/usr/bin/node",
                       {"node", sourcePath("tests/support/node/agent-calls.mjs").string(),
                        binPath("tolvane").string(), "Cancelling Agent", calls.dump()},
                       dir.path());
    const auto banner = waitForHandOffBanner("Waiting Phone needs you", "Approve the purchase");
    ASSERT_TRUE(banner) << access->describe() << appLog() << agent.standardError();
    const auto toldShowing = [&](std::size_t times, std::chrono::milliseconds limit) {
        return access->waitForEvent(
            [&, times, seen = std::size_t{0}](const AccessibilityBus::Event& e) mutable {
                if (e.kind == "showing" && e.detail1 == 1 && e.bus == banner->bus && e.path == banner->path)
                    ++seen;
                return seen >= times;
            },
            limit);
    };
    ASSERT_TRUE(toldShowing(1, std::chrono::seconds(60))) << access->describeHeard();
    writeFile(cancel, "");
    ASSERT_TRUE(agent.waitForEnd(std::chrono::seconds(120)));
    EXPECT_NE(agent.standardOutput().find("request_human_action: cancelled"), std::string::npos)
        << agent.standardOutput() << agent.standardError();
    ASSERT_TRUE(access->waitForMatch([&](const Element& e) {
        return e.path == banner->path && e.name.find("No longer waited for") != std::string::npos;
    })) << access->describe() << appLog();
    // The banner tells the showing as it takes its new words, before it
    // answers the reader that read them: heard by now, or not at all.
    EXPECT_TRUE(toldShowing(2, std::chrono::milliseconds(0)))
        << "the changed banner wasn't told showing again; heard:\n"
        << access->describeHeard();
}

// Every menu that opens on a plain press of its button is heard there:
// the button, pressed over the bus as an assistive tool presses it, has
// the menu's items under it, each by its name, until the menu closes. A
// table over the app's windows, in one run: the sidebar's add menu, a
// device setting's menu in the inspector, the hand-off banner's offer to
// act for the user and the Settings window's add menu for a passcode.
TEST_F(WindowedScreenReaderFixture, EachMenuOpenedByAPressIsHeardUnderItsButton) {
    struct Menu {
        const char* where;
        std::function<void(WindowedScreenReaderFixture&)> show;  // brings its button on the screen
        const char* button;
        std::vector<const char*> items;
    };
    const Aside<std::string>* handoff = nullptr;  // the agent's call, waiting for the user
    const std::vector<Menu> menus{
        {"sidebar",
         [](WindowedScreenReaderFixture& f) {
             const auto live = f.simulators.create("Live Phone");
             f.simulators.boot(live);
             f.startWith({{"autoMirror", true}, {"inspectorTab", "Settings"}}, "Live Phone");
             f.chooseRow("Live Phone");
         },
         "Add Simulator or Emulator",
         {"New Simulator", "Available Emulators", "New Emulator…", "Pair Apple TV…", "New Canvas"}},
        {"inspector's Settings tab", [](WindowedScreenReaderFixture&) {}, "Appearance", {"Light", "Dark"}},
        {"hand-off banner",
         [&](WindowedScreenReaderFixture& f) { handoff = &f.handOff("Live Phone", "Sign in with the test account"); },
         "Let Tolvane Do It",
         // (The part after the tab is the item's second column.)
         {"Always Allow\tEnter saved passcodes and answer prompts for agents", "Only This Session\tUntil Tolvane quits",
          "Automation Settings…"}},
        {"Settings window's Automation pane",
         [](WindowedScreenReaderFixture& f) {
             const auto main = f.display->waitForWindowMatching("^Live Phone — .*$");
             ASSERT_TRUE(main) << f.app->standardError();
             f.press(*main, "ctrl+comma");
             ASSERT_TRUE(f.display->waitForWindow("Settings")) << f.appLog();
             const auto pane = f.access->waitFor("Automation", "tree item");
             ASSERT_TRUE(pane) << f.access->describe();
             f.clickAt(pane->middleX(), pane->middleY());
         },
         "Add a Passcode",
         {"No device to add: connect an iPhone, iPad or Android phone, or start an emulator",
          "Apple Account Password…"}},
    };
    for (const auto& menu : menus) {
        SCOPED_TRACE(menu.where);
        menu.show(*this);
        if (HasFatalFailure()) return;
        const auto button = access->waitFor(menu.button, "button menu");
        ASSERT_TRUE(button) << access->describe();
        ASSERT_TRUE(access->doAction(*button)) << access->describe();
        for (const char* item : menu.items)
            EXPECT_TRUE(waitUntil([&] { return under(*button, item, "menu item"); }, std::chrono::seconds(30)))
                << menu.button << " has no item " << item << " under it:\n"
                << access->describe();
        std::ofstream(artifactPath(std::string(menu.button) + ".txt")) << access->describe();
        display->run({"xdotool", "key", "Escape"});
        EXPECT_TRUE(access->waitForGone(menu.items.front())) << access->describe();
    }
    // The agent's wait ends with the user's answer.
    ASSERT_TRUE(handoff);
    const auto done = access->waitFor("I'm Done", "push button");
    ASSERT_TRUE(done) << access->describe();
    ASSERT_TRUE(access->doAction(*done)) << access->describe();
    ASSERT_EQ(handoff->wait_for(std::chrono::seconds(160)), std::future_status::ready);
}

// A text field the keyboard moves to tells the bus of its focus before
// anything else of it (its caret, the selection Tab makes): a screen reader
// that hears of the caret first takes the field as focused already and
// says nothing of it. The field still selects its text when the keyboard
// comes back to it, so what is typed then replaces it.
TEST_F(WindowedScreenReaderFixture, ATextFieldTheKeyboardMovesToTellsOfItsFocusFirst) {
    simulators.boot(simulators.create("Live Phone"));
    for (const char* type : {"object:state-changed:focused", "object:text-caret-moved", "object:text-selection-changed"})
        access->listenFor(type);
    startWith({{"autoMirror", false}}, "Live Phone");
    chooseRow("Live Phone");
    std::optional<Element> at = access->focused();
    for (int step = 0; step < 10 && !(at && at->name == "Filter Devices"); ++step) at = focusAfter("Tab", at);
    ASSERT_TRUE(at && at->name == "Filter Devices") << access->describe();
    ASSERT_TRUE(access->waitForEvent([&](const AccessibilityBus::Event& e) {
        return e.path == at->path && e.kind == "focused" && e.detail1 == 1;
    })) << access->describeHeard();
    for (const auto& e : access->heard()) {
        if (e.path != at->path) continue;
        EXPECT_EQ(e.kind, "focused") << "the field first told the bus " << e.member << " " << e.kind << "\n"
                                     << access->describeHeard();
        break;
    }
    display->run({"xdotool", "type", "--delay", "50", "Pho"});
    ASSERT_TRUE(waitUntil([&] { return access->textOf(*at) == "Pho"; }, std::chrono::seconds(30)))
        << access->textOf(*at);
    const auto away = focusAfter("Tab", at);
    ASSERT_TRUE(away);
    const auto back = focusAfter("shift+Tab", away);
    ASSERT_TRUE(back && back->name == "Filter Devices") << access->describe();
    display->run({"xdotool", "type", "--delay", "50", "Live"});
    EXPECT_TRUE(waitUntil([&] { return access->textOf(*back) == "Live"; }, std::chrono::seconds(30)))
        << "what was typed didn't replace the text: " << access->textOf(*back);
}

// The sidebar's filter keeps the keyboard, and a screen reader's focus,
// while the user types in it: the list narrows and widens under it (the
// chosen row goes and comes back) and nothing else tells the bus it has the
// focus, nor the field that it lost it.
TEST_F(WindowedScreenReaderFixture, TheFilterKeepsTheFocusWhileTheListFiltersUnderIt) {
    simulators.boot(simulators.create("Live Phone"));
    simulators.boot(simulators.create("Lab Tablet"));
    access->listenFor("object:state-changed:focused");
    startWith({{"autoMirror", false}}, "Live Phone");
    chooseRow("Live Phone");
    ASSERT_TRUE(access->waitForMatch([](const Element& e) { return e.name.rfind("Lab Tablet", 0) == 0; }))
        << access->describe();
    std::optional<Element> at = access->focused();
    for (int step = 0; step < 10 && !(at && at->name == "Filter Devices"); ++step) at = focusAfter("Tab", at);
    ASSERT_TRUE(at && at->name == "Filter Devices") << access->describe();
    ASSERT_TRUE(access->waitForEvent([&](const AccessibilityBus::Event& e) {
        return e.path == at->path && e.kind == "focused" && e.detail1 == 1;
    })) << access->describeHeard();
    const auto heardBefore = access->heard().size();
    // Each step ends when the list shows what the text leaves, so that the
    // events the step brought are in before the next is typed.
    struct Step {
        const char* keys;
        std::string text;
        bool livePhoneShows;
    };
    const std::vector<Step> steps{{"T", "T", true},
                                  {"a", "Ta", false},
                                  {"b", "Tab", false},
                                  {"BackSpace", "Ta", false},
                                  {"BackSpace BackSpace", "", true},
                                  {"x", "x", false},
                                  {"BackSpace", "", true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.keys);
        std::vector<std::string> press{"xdotool", "key", "--delay", "50"};
        for (std::istringstream keys(step.keys); !keys.eof();) keys >> press.emplace_back();
        display->run(press);
        ASSERT_TRUE(waitUntil(
            [&] {
                if (access->textOf(*at) != step.text) return false;
                const auto all = access->elements();
                const bool shows = std::any_of(all.begin(), all.end(), [](const Element& e) {
                    return e.name.rfind("Live Phone", 0) == 0 && e.role == "tree item";
                });
                return shows == step.livePhoneShows;
            },
            std::chrono::seconds(30)))
            << access->textOf(*at) << access->describe();
        const auto now = access->focused();
        EXPECT_TRUE(now && now->path == at->path)
            << (now ? now->name + " [" + now->role + "]" : "nothing") << " has the focus";
    }
    // What came meanwhile: no other object took the focus, the field never
    // lost it.
    const auto& heard = access->heard();
    for (auto e = heard.begin() + static_cast<std::ptrdiff_t>(heardBefore); e != heard.end(); ++e) {
        if (e->kind != "focused") continue;
        const bool elsewhere = e->path != at->path && e->detail1 == 1;
        const bool lost = e->path == at->path && e->detail1 == 0;
        EXPECT_FALSE(elsewhere || lost)
            << e->member << " " << e->kind << " " << e->detail1 << " from "
            << access->element(e->bus, e->path).name << " [" << access->element(e->bus, e->path).role << "]\n"
            << access->describeHeard();
    }
}

// Nothing a screen reader names by its kind is left without a name of its
// own: the containers it speaks as the focus enters them (a layered pane,
// a split pane and its grips, a scroll pane), the controls, the progress
// bars, and the pictures large enough to show something, 64 pixels either
// way (a small icon beside its text says nothing the text doesn't). A table over what the windows show: a
// simulator's start view, its mirror with the inspector in the main window
// and the mirror's status popover, its Build & Run tab, a build under way
// on an Android phone there, and the Settings window.
TEST_F(WindowedScreenReaderFixture, EveryObjectAScreenReaderSpeaksHasAName) {
    AdbServerProcess adb;
    VirtualAndroidPhone phone;
    adb.connect(phone);
    ScopedEnv server("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
    // The tests' Android project, whose build goes on until it is stopped.
    const auto project = endlessAndroidProject();
    struct Shown {
        const char* what;
        std::function<void(WindowedScreenReaderFixture&)> show;
    };
    const std::vector<Shown> states{
        {"start view",
         [&](WindowedScreenReaderFixture& f) {
             f.simulators.boot(f.simulators.create("Live Phone"));
             f.startWith({{"autoMirror", false},
                          {"buildAddedProjects", project.string()},
                          {"buildAndroidProjectPath", project.string()},
                          {"scrcpyServerPath", f.scrcpyServerFile().string()}},
                         "Live Phone");
             f.chooseRow("Live Phone");
             ASSERT_TRUE(f.access->waitFor("View Screen", "push button")) << f.access->describe();
         }},
        {"mirrored phone",
         [](WindowedScreenReaderFixture& f) {
             const auto view = f.access->waitFor("View Screen", "push button");
             ASSERT_TRUE(view && f.access->doAction(*view)) << f.access->describe();
             ASSERT_TRUE(f.access->waitFor("Screenshot", "push button")) << f.access->describe();
         }},
        {"status popover",
         [](WindowedScreenReaderFixture& f) {
             const auto chip = f.access->waitFor("Live", "push button");
             ASSERT_TRUE(chip) << f.access->describe();
             f.clickAt(chip->middleX(), chip->middleY());
             ASSERT_TRUE(f.access->waitFor("Copy Diagnostics", "push button")) << f.access->describe();
             // Under its button, named by its title and the device.
             EXPECT_TRUE(f.waitUnder(*chip, [](const Element& e) {
                 return e.name == "Live" && e.description.rfind("Live Phone · ", 0) == 0;
             })) << f.access->describe();
         }},
        {"Build & Run tab",
         [](WindowedScreenReaderFixture& f) {
             // The popover closes with Escape.
             f.display->run({"xdotool", "key", "Escape"});
             ASSERT_TRUE(f.access->waitForGone("Copy Diagnostics")) << f.access->describe();
             const auto tab = f.access->waitFor("Build & Run", "page tab");
             ASSERT_TRUE(tab) << f.access->describe();
             f.clickAt(tab->middleX(), tab->middleY());
             ASSERT_TRUE(f.access->waitForMatch([](const Element& e) {
                 return e.name == "Build & Run" && e.role == "page tab" && e.selected();
             })) << f.access->describe();
         }},
        {"build under way",
         [](WindowedScreenReaderFixture& f) {
             f.chooseRow("Pixel 9");
             ASSERT_TRUE(f.access->waitFor("Shop", "list item")) << f.access->describe() << f.appLog();
             const auto build = f.access->waitForMatch(
                 [](const Element& e) { return e.name == "Build & Run" && e.role == "push button" && e.enabled(); });
             ASSERT_TRUE(build) << f.access->describe();
             f.clickAt(build->middleX(), build->middleY());
             ASSERT_TRUE(f.access->waitFor("> Task :app:preBuild", "list item")) << f.access->describe() << f.appLog();
         }},
        {"Settings window",
         [](WindowedScreenReaderFixture& f) {
             const auto main = f.display->waitForWindowMatching("^Pixel 9 — .*$");
             ASSERT_TRUE(main);
             f.press(*main, "ctrl+comma");
             ASSERT_TRUE(f.display->waitForWindow("Settings")) << f.appLog();
             ASSERT_TRUE(f.access->waitFor("Search", "text")) << f.access->describe();
         }},
    };
    const std::set<std::string> containers{"layered pane", "splitter", "split pane", "grip", "scroll pane",
                                           "page tab list", "tool bar", "frame", "dialog", "alert message",
                                           "notification", "canvas"};
    const std::set<std::string> pictures{"graphic", "image", "picture", "icon"};
    // A progress bar is heard as what progresses.
    const std::set<std::string> indicators{"progress bar"};
    for (const auto& state : states) {
        SCOPED_TRACE(state.what);
        state.show(*this);
        if (HasFatalFailure()) return;
        const auto all = access->elements();
        std::ofstream(artifactPath(std::string(state.what) + ".txt")) << listed(all);
        for (const auto& e : all) {
            if (e.depth == 0 || !e.name.empty()) continue;
            const bool control = e.focusable();
            const bool container = containers.count(e.role) > 0;
            const bool picture = pictures.count(e.role) > 0 && std::max(e.width, e.height) >= 64;
            const bool indicator = indicators.count(e.role) > 0;
            EXPECT_FALSE(control || container || picture || indicator)
                << "an unnamed [" << e.role << "] at " << e.x << "," << e.y << " " << e.width << "x" << e.height;
        }
    }
}

// Every object of every Settings pane and of the device's settings form in
// the inspector says what it is: a control (what Tab stops on) by its name
// and a role other than Qt's word for a plain widget, "filler"; a chooser
// by its label, with its choice as its value; and nothing that shows is an
// unnamed filler that holds nothing, a spacer or a picture a screen reader
// can only skip or speak as "filler". (A filler that holds others only lays
// them out, as Qt's own scroll areas do, and a text lists the surface it is
// drawn on inside it.) Each pane's Tab round, and the main window's, stops
// only on named controls.
TEST_F(WindowedScreenReaderFixture, EverySettingsPaneAndTheDeviceFormSayWhatEachObjectIs) {
    simulators.boot(simulators.create("Live Phone"));
    startWith({{"autoMirror", true}, {"inspectorTab", "Settings"}}, "Live Phone");
    chooseRow("Live Phone");
    const auto noControl = [](const Element& e) {
        return e.name.empty() || e.role == "filler" || e.role == "unknown" || e.role == "redundant object";
    };
    // What is wrong with each showing object under `window` (the first
    // object of its frame), one line each.
    const auto faults = [&](const Element& window) {
        std::string found;
        const auto all = access->elements();
        auto at =
            std::find_if(all.begin(), all.end(), [&](const Element& e) { return e.path == window.path; });
        for (auto e = at; e != all.end() && (e == at || e->depth > at->depth); ++e) {
            if (e->width <= 0 || e->height <= 0) continue;
            const std::string where = "[" + e->role + "] \"" + e->name + "\" at " + std::to_string(e->x) +
                                      "," + std::to_string(e->y) + " " + std::to_string(e->width) + "x" +
                                      std::to_string(e->height);
            const bool holds = std::next(e) != all.end() && std::next(e)->depth > e->depth;
            const bool textsSurface =
                e != at && std::prev(e)->depth == e->depth - 1 && std::prev(e)->role == "text";
            if (e->focusable() && noControl(*e))
                found += "a control says no name or role: " + where + "\n";
            else if (e->name.empty() && (e->role == "filler" || e->role == "unknown") && !holds &&
                     !textsSurface)
                found += "an unnamed filler: " + where + "\n";
            if (e->role == "combo box") {
                const auto value = access->textOf(*e);
                if (e->name.empty() || value.empty() || e->name == value)
                    found += "a chooser not named by its label, its value \"" + value + "\": " + where + "\n";
            }
        }
        return found;
    };
    const auto frame = [&](const std::string& title) {
        return access->waitForMatch(
            [&](const Element& e) { return e.depth == 1 && e.name.rfind(title, 0) == 0; });
    };
    // The main window with the mirrored device's settings form in its
    // inspector.
    const auto main = frame("Live Phone");
    ASSERT_TRUE(main) << access->describe();
    ASSERT_TRUE(access->waitForMatch([](const Element& e) {
        return e.name == "Settings" && e.role == "page tab" && e.selected();
    })) << access->describe();
    // The chooser shows with its row's label.
    ASSERT_TRUE(access->waitFor("Location", "combo box", std::chrono::seconds(60), [](const Element& e) {
        return e.name == "Location" && e.role == "label";
    })) << access->describe() << appLog();
    std::ofstream(artifactPath("main window.txt")) << listed(access->elements());
    EXPECT_EQ(faults(*main), "");
    std::string tabFaults;
    for (const auto& e : tabRound())
        if (noControl(e)) tabFaults += "[" + e.role + "] \"" + e.name + "\"\n";
    EXPECT_EQ(tabFaults, "") << "in the main window's Tab round";

    // Each Settings pane as the window shows it.
    const auto window = display->waitForWindowMatching("^Live Phone — .*$");
    ASSERT_TRUE(window);
    press(*window, "ctrl+comma");
    ASSERT_TRUE(display->waitForWindow("Settings")) << appLog();
    const auto settings = frame("Settings");
    ASSERT_TRUE(settings) << access->describe();
    for (const char* pane : {"General", "Privacy", "Advanced", "MCP", "Automation", "Products"}) {
        SCOPED_TRACE(pane);
        const auto row = waitUnder(*settings, pane, "tree item");
        ASSERT_TRUE(row) << access->describe();
        clickAt(row->middleX(), row->middleY());
        ASSERT_TRUE(waitUnder(*settings, pane, "panel")) << access->describe();
        std::ofstream(artifactPath(std::string(pane) + ".txt")) << listed(access->elements());
        display->screenshot(artifactPath(std::string(pane) + ".png"));
        EXPECT_EQ(faults(*settings), "");
        std::string paneTabFaults;
        for (const auto& e : tabRound())
            if (noControl(e)) paneTabFaults += "[" + e.role + "] \"" + e.name + "\"\n";
        EXPECT_EQ(paneTabFaults, "") << "in the pane's Tab round";
        // The agent picker is one group of radio buttons, as on the agent pane.
        if (std::string(pane) == "MCP") {
            for (const char* segment : {"Claude Code", "Codex", "Manual"})
                EXPECT_TRUE(waitUnder(*settings, segment, "radio button"))
                    << segment << "\n" << listed(access->elements());
        }
    }
}

// Tab walks through every control of a window in the order they are seen
// and comes back round; each stop has a name and a role, is marked on the
// screen while it has the focus, and each control whose action has a key
// says the key in its description, as the action itself binds it. A table over the
// windows: the main window with its toolbar, sidebar, mirror side bar,
// control bar and inspector, and a device's own window.
TEST_F(WindowedScreenReaderFixture, TabReachesEveryControlInTheOrderSeenAndEachSaysItsKey) {
    struct Control {
        const char* name;
        QKeySequence (*key)() = nullptr;  // none: a control no key stands for
    };
    using Controls = std::vector<Control>;
    struct Window {
        const char* name;
        std::function<void(WindowedScreenReaderFixture&)> open;
        Controls controls;  // in the order they are seen
    };
    const auto joined = [](std::initializer_list<Controls> parts) {
        Controls all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // The mirror and the side bar beside it, top to bottom.
    const Controls mirror{{"Mirrored screen of Live Phone", &nextControlKey},
                          {"Type Text"},
                          {"Zoom In", &zoomInKey},
                          {"Actual Size", &actualSizeKey},
                          {"Zoom Out", &zoomOutKey}};
    // The control bar under them, left to right.
    const Controls controlBar{{"Live"},
                              {"Home", &homeKey},
                              {"App Switcher", &appSwitcherKey},
                              {"Screenshot", &saveScreenshotKey},
                              {"Record", &recordingKey},
                              {"Rotate", &rotateLeftKey},
                              {"More Device Controls"},
                              {"View Hierarchy", &inspectViewHierarchyKey},
                              {"MCP"}};
    // The toolbar left to right, then the columns: the sidebar (the list at
    // its chosen row, the filter and the bug report under it), the detail
    // and the inspector.
    const Controls main = joined({{{"Add Simulator or Emulator"}, {"Inspector", &inspectorKey}},
                                  {{"Live Phone"}, {"Filter Devices", &filterKey}, {"Report a Bug"}},
                                  mirror,
                                  {{"Open in New Window", &openInNewWindowKey}, {"More"}},
                                  controlBar,
                                  {{"Info"}, {"Reconnect", &reconnectKey}, {"Shut Down"}}});
    // One after the other in one run of the app: the device leaves the
    // main window for its own.
    const std::vector<Window> windows{
        {"main window", [](WindowedScreenReaderFixture& f) { f.mirrorPhone(); }, main},
        {"device window",
         [](WindowedScreenReaderFixture& f) {
             const auto window = f.display->waitForWindowMatching("^Live Phone — .*$");
             ASSERT_TRUE(window);
             f.press(*window, "ctrl+alt+n");
             ASSERT_EQ(f.display->waitForWindow("Tolvane"), window);
             const auto own = f.display->waitForWindowMatching("^Live Phone( — .*)?$");
             ASSERT_TRUE(own) << f.app->standardError();
             f.display->run({"xdotool", "windowfocus", "--sync", *own});
             ASSERT_TRUE(f.access->waitForMatch([](const Element& e) {
                 return e.role == "frame" && e.active() && e.name.rfind("Live Phone", 0) == 0;
             })) << f.access->describe();
         },
         joined({mirror, {{"More"}}, controlBar})},
    };
    for (const auto& window : windows) {
        SCOPED_TRACE(window.name);
        window.open(*this);
        if (HasFatalFailure()) return;
        std::vector<std::shared_ptr<const RGBAImage>> pictures;
        const auto reached = tabRound(&pictures, window.name);
        std::ofstream(artifactPath(std::string(window.name) + ".txt")) << listed(reached);
        for (const auto& e : reached) {
            EXPECT_FALSE(e.name.empty()) << "[" << e.role << "] " << listed(reached);
            EXPECT_FALSE(e.role.empty() || e.role == "filler" || e.role == "unknown")
                << "\"" << e.name << "\" has no role of a control: [" << e.role << "]";
        }
        // Each stop looks different while it has the focus from how it
        // looks once the focus went on to the next one.
        for (std::size_t i = 0; i + 1 < reached.size() && i + 1 < pictures.size(); ++i) {
            const auto& e = reached[i];
            const auto &now = pictures[i], &later = pictures[i + 1];
            if (!now || !later) continue;
            bool differs = false;
            for (int y = std::max(0, e.y); y < std::min(now->height, e.y + e.height) && !differs; ++y)
                for (int x = std::max(0, e.x); x < std::min(now->width, e.x + e.width) && !differs; ++x)
                    differs = std::memcmp(now->pixels.data() + y * now->bytesPerRow() + 4 * x,
                                          later->pixels.data() + y * later->bytesPerRow() + 4 * x, 4) != 0;
            EXPECT_TRUE(differs) << "\"" << e.name << "\" [" << e.role << "] looks the same with the focus";
        }
        // Where in the round each control is, counted from the first one.
        std::vector<std::optional<std::size_t>> places;
        for (const auto& control : window.controls) {
            const auto found = std::find_if(reached.begin(), reached.end(),
                                            [&](const Element& e) { return e.name == control.name; });
            places.push_back(found == reached.end() ? std::nullopt
                                                    : std::optional(std::size_t(found - reached.begin())));
            if (found == reached.end()) {
                ADD_FAILURE() << control.name << " isn't reached by Tab:\n" << listed(reached);
                continue;
            }
            if (control.key) {
                EXPECT_NE(found->description.find(keyOf(control.key).toStdString()), std::string::npos)
                    << control.name << ": " << found->description;
            }
        }
        if (!places.front()) continue;
        const auto fromFirst = [&](std::size_t place) { return (place + reached.size() - *places.front()) % reached.size(); };
        std::optional<std::size_t> before;  // the last control found
        for (std::size_t i = 0; i < places.size(); ++i) {
            if (!places[i]) continue;
            if (before) {
                EXPECT_LT(fromFirst(*places[*before]), fromFirst(*places[i]))
                    << window.controls[i].name << " is reached before " << window.controls[*before].name << ":\n"
                    << listed(reached);
            }
            before = i;
        }
    }
}

// While the mirror has the keyboard, one object on the bus says it is
// focused: the device's screen, which has the keys. The views around it
// hand the focus on to it (so that Tab and a click land on the screen), and
// each of them saying it is focused too would leave a screen reader unsure
// which one it is at, or speaking the wrong one. (A list's current row says
// it is focused whether or not its list has the keyboard, as Qt's item views
// tell of the row where the keyboard comes back to: such a row of a list
// without the keyboard is left out of the count.)
TEST_F(WindowedScreenReaderFixture, OnlyTheScreenSaysItIsFocusedWhileTheMirrorHasTheKeyboard) {
    mirrorPhone();
    std::optional<Element> at = access->focused();
    for (int step = 0; step < 20 && !(at && at->name == "Mirrored screen of Live Phone"); ++step)
        at = focusAfter(at ? keyOff(*at) : "Tab", at);
    ASSERT_TRUE(at && at->name == "Mirrored screen of Live Phone") << access->describe();
    const auto focused = access->sayFocused();
    std::ofstream(artifactPath("focused.txt")) << listed(focused);
    ASSERT_EQ(focused.size(), 1u) << listed(focused);
    EXPECT_EQ(focused.front().name, "Mirrored screen of Live Phone");
    EXPECT_EQ(focused.front().role, "canvas");
    EXPECT_EQ(focused.front().path, at->path);
}

// In the Settings window, what says it is focused at each stop of Tab's
// round is the control that has the keyboard: the list of panes says its
// row of the pane shown is focused only while the list has the keyboard
// (and then it does, so that the row is what a screen reader speaks).
// Qt's own rows say they are focused whenever they are their list's
// current row, so the pane list's row would be heard as focused at every
// stop beside the control that really is.
TEST_F(WindowedScreenReaderFixture, TheSettingsPaneListsRowSaysItIsFocusedOnlyWhileTheListHasTheKeyboard) {
    start();
    const auto main = display->waitForWindow("Tolvane");
    ASSERT_TRUE(main) << app->standardError();
    press(*main, "ctrl+comma");
    ASSERT_TRUE(display->waitForWindow("Settings")) << appLog();
    ASSERT_TRUE(access->waitForMatch([](const Element& e) {
        return e.role == "frame" && e.name == "Settings" && e.active();
    })) << access->describe();
    const auto isRow = [](const Element& e) { return e.role == "tree item" || e.role == "list item"; };
    // Every object of the active window that says it is focused, rows of
    // lists without the keyboard too.
    const auto sayFocused = [&] {
        std::vector<Element> focused;
        bool inActive = false;
        for (auto& e : access->elements()) {
            if (e.depth == 1) inActive = e.active();
            if (inActive && e.focused()) focused.push_back(e);
        }
        return focused;
    };
    std::optional<Element> at = access->focused();
    if (!at) at = focusAfter("Tab", std::nullopt, std::chrono::seconds(5));
    ASSERT_TRUE(at) << access->describe();
    const Element first = *at;
    bool listHad = false;
    for (int step = 0; step < 40; ++step) {
        SCOPED_TRACE("at [" + at->role + "] \"" + at->name + "\"");
        const bool inList = isRow(*at) || at->role == "tree";
        std::vector<Element> focused;
        // The bus may tell of the move before every object has said so.
        const bool one = waitUntil(
            [&] {
                focused = sayFocused();
                const auto rows = std::count_if(focused.begin(), focused.end(), isRow);
                const auto others = std::count_if(focused.begin(), focused.end(), [&](const Element& e) {
                    return e.path != at->path && !(inList && (e.role == "tree" || isRow(e)));
                });
                return others == 0 && rows == (inList ? 1 : 0) &&
                       (!inList || std::any_of(focused.begin(), focused.end(), [&](const Element& e) {
                           return isRow(e) && e.name == "General";
                       }));
            },
            std::chrono::seconds(5));
        ASSERT_TRUE(one) << listed(focused);
        listHad = listHad || inList;
        const auto next = focusAfter(keyOff(*at), at, std::chrono::seconds(5));
        ASSERT_TRUE(next && next->path != at->path) << "the focus didn't move on";
        if (next->role == first.role && next->name == first.name && next->x == first.x && next->y == first.y) break;
        at = next;
    }
    EXPECT_TRUE(listHad) << "Tab never came to the list of panes";
}

// A simulator whose name holds markup, an override and a tab (simctl takes
// no line break in a name; the views' own tests show one), mirrored in the
// main window: everything of the app on the bus that names it (the
// sidebar's row, the mirror, the buttons beside it and above it) says the
// name as text, never markup written out for a tooltip, its override closed
// and its control character shown; and the screen shows the markup as the
// characters it is.
TEST_F(WindowedScreenReaderFixture, ANameOfMarkupAndAnOverrideIsHeardAndShownAsText) {
    const std::string name = "<b>Lab</b> <img src=\"file:///usr/share/icons/hicolor/48x48/apps/tolvane.png\"> "
                             "\u202Egnp.exe\tPixel 9";
    const auto udid = simulators.create(name);
    simulators.boot(udid);
    startWith({{"autoMirror", true}}, "<b>Lab</b>");
    const auto row = access->waitForMatch([](const Element& e) {
        return e.role == "tree item" && e.name.find("<b>Lab</b>") != std::string::npos;
    });
    ASSERT_TRUE(row) << access->describe() << appLog();
    clickAt(row->middleX(), row->middleY());
    ASSERT_TRUE(access->waitFor("Screenshot", "push button")) << access->describe();
    ASSERT_TRUE(access->waitFor("Type Text", "push button")) << access->describe();

    // Whether every embedding and override the text opens is closed in it.
    const auto closed = [](const std::string& text) {
        const auto wide = QString::fromStdString(text);
        int open = 0;
        for (const QChar c : wide) {
            const char16_t u = c.unicode();
            if (u == 0x202A || u == 0x202B || u == 0x202D || u == 0x202E || (u >= 0x2066 && u <= 0x2068)) ++open;
            if ((u == 0x202C || u == 0x2069) && open > 0) --open;
        }
        return open == 0;
    };
    std::vector<std::string> naming;
    for (const auto& e : access->elements()) {
        for (const std::string* text : {&e.name, &e.description}) {
            if (text->find("Lab") == std::string::npos) continue;
            naming.push_back("[" + e.role + "] " + *text);
            SCOPED_TRACE(naming.back());
            for (const char* written : {"&lt;", "&gt;", "&quot;", "<p>", "<br", "<span", "<html"})
                EXPECT_EQ(text->find(written), std::string::npos) << written;
            EXPECT_NE(text->find("<b>Lab</b>"), std::string::npos);
            EXPECT_EQ(text->find("exe\tPixel"), std::string::npos);
            EXPECT_TRUE(closed(*text));
        }
    }
    // The row, the mirror, Type Text, Open in New Window, the MCP button.
    EXPECT_GE(naming.size(), 5u) << ::testing::PrintToString(naming) << access->describe();
    // On the screen the name's markup is text: its tags are there to read.
    EXPECT_TRUE(showsText("<b>Lab</b>", "hostile-name.png")) << ::testing::PrintToString(naming);
}
