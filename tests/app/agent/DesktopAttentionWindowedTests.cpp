// An agent's hand-off while the user works elsewhere, as the desktop sees it
// under Xvfb: the main window's urgency hint (its WM_HINTS, read back with
// xprop) until the user comes to the app, and the count of the hand-offs
// waiting on the app's launcher entry, as a dock hears it on the session
// bus, until the last is done. An approval asked for while the user types in
// another program leaves them the keyboard (the X server's input focus) and
// answers none of their keys until they come to the app.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NotifiedAppFixture.h"
#include "WindowManagerOnDisplay.h"
#include "agent/ApprovalSheet.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// The launcher entries' counts as a dock hears them: their update signals
// on the session bus, read while the test waits.
class LauncherCountsOnBus {
  public:
    struct Count {
        std::string app;
        std::int64_t count = 0;
        bool visible = false;
    };

    explicit LauncherCountsOnBus(const std::string& address) {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0 ||
            sd_bus_match_signal(bus_, &slot_, nullptr, nullptr, "com.canonical.Unity.LauncherEntry", "Update",
                                onUpdate, this) < 0)
            throw std::runtime_error("couldn't listen for launcher entries on " + address);
    }
    ~LauncherCountsOnBus() {
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
    }
    LauncherCountsOnBus(const LauncherCountsOnBus&) = delete;
    LauncherCountsOnBus& operator=(const LauncherCountsOnBus&) = delete;

    // The latest count heard, once it is one that `wanted`.
    std::optional<Count> waitFor(const std::function<bool(const Count&)>& wanted) {
        std::optional<Count> found;
        waitUntil(
            [&] {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                if (heard_.empty() || !wanted(heard_.back())) return false;
                found = heard_.back();
                return true;
            },
            std::chrono::seconds(60));
        return found;
    }

  private:
    static int onUpdate(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<LauncherCountsOnBus*>(data);
        const char* app = nullptr;
        if (sd_bus_message_read(m, "s", &app) < 0) return 0;
        Count heard;
        heard.app = app;
        if (sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
            while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
                const char* key = nullptr;
                sd_bus_message_read(m, "s", &key);
                const std::string name = key ? key : "";
                int visible = 0;
                if (name == "count" && sd_bus_message_read(m, "v", "x", &heard.count) >= 0) {
                } else if (name == "count-visible" && sd_bus_message_read(m, "v", "b", &visible) >= 0) {
                    heard.visible = visible;
                } else {
                    sd_bus_message_skip(m, "v");
                }
                sd_bus_message_exit_container(m);
            }
            sd_bus_message_exit_container(m);
        }
        self->heard_.push_back(heard);
        return 0;
    }

    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::vector<Count> heard_;
};

struct DesktopAttentionFixture : NotifiedAppFixture {
    std::unique_ptr<LauncherCountsOnBus> launcher;
    std::string window;  // the main window's X id
    std::string phone;   // the simulator's UDID

    void SetUp() override {
        NotifiedAppFixture::SetUp();
        launcher = std::make_unique<LauncherCountsOnBus>(sessionBus());
    }

    // The app with a booted simulator its tools list, and its main window.
    void startWithPhone(const std::string& name) {
        phone = simulators.create(name);
        simulators.boot(phone);
        start();
        const auto shown = display->waitForWindow("Tolvane");
        ASSERT_TRUE(shown) << app->standardError();
        window = *shown;
        ASSERT_TRUE(waitUntil([&] { return cli({"call", "list_devices"}).find(name) != std::string::npos; },
                              std::chrono::seconds(60)))
            << appLog();
    }

    // The app with two booted simulators its tools list, its main window
    // showing the first; what turns showing on the bus is heard from the
    // start.
    void startShowing(const std::string& shown, const std::string& other) {
        for (const auto& name : {shown, other}) simulators.boot(simulators.create(name));
        access->listenFor("object:state-changed:showing");
        start();
        const auto main = display->waitForWindow("Tolvane");
        ASSERT_TRUE(main) << app->standardError();
        window = *main;
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto listed = cli({"call", "list_devices"});
                return listed.find(shown) != std::string::npos && listed.find(other) != std::string::npos;
            },
            std::chrono::seconds(60)))
            << appLog();
        chooseRow(shown);
        ASSERT_TRUE(access->waitFor("View Screen", "push button")) << access->describe();
    }

    // Whether the main window is (or is no longer) the one the user is in,
    // as an assistive tool reads it, once it is so.
    bool mainWindowActive(bool wanted) {
        return access->waitForMatch([&](const AccessibilityBus::Element& e) { return mainFrame(e, wanted); })
            .has_value();
    }
    // Whether it is so now.
    bool mainWindowActiveNow() {
        const auto all = access->elements();
        return std::any_of(all.begin(), all.end(),
                           [](const AccessibilityBus::Element& e) { return mainFrame(e, true); });
    }
    static bool mainFrame(const AccessibilityBus::Element& e, bool active) {
        return e.role == "frame" && e.name == "Tolvane" && e.active() == active;
    }
    // The user turns to the desktop: the keyboard goes to the root window,
    // and the app, once it has heard, is no longer the one in front.
    void turnAway() {
        const auto root = display->run({"xwininfo", "-root"});
        const auto at = root.find("Window id: ");
        ASSERT_NE(at, std::string::npos) << root;
        display->run({"xdotool", "windowfocus", "--sync", root.substr(at + 11, root.find(' ', at + 11) - at - 11)});
        ASSERT_TRUE(mainWindowActive(false)) << access->describe();
    }

    // Whether the main window asks for attention, once its WM_HINTS say so.
    bool urgent() {
        return waitUntil([&] { return (hintFlags() & urgencyHint) != 0; }, std::chrono::seconds(30));
    }
    // Whether the main window asks for attention (`asks`) or no longer does,
    // once its WM_HINTS say so; false as soon as they say otherwise a look
    // after `dealt` held: what changes it happened (the user came to what
    // waited for them, a request came) as the bus tells it, and the app has
    // dealt with that before it answers the bus.
    ::testing::AssertionResult urgency(bool asks, const std::function<bool()>& dealt,
                                       const std::string& how) {
        bool dealtBefore = false;
        const auto asking = [&] { return (hintFlags() & urgencyHint) != 0; };
        return waitUnless(
            [&] { return asking() == asks; },
            (asks ? "the window asks for no attention " : "the window still asks for attention ") + how,
            [&] {
                if (dealtBefore) return asking() != asks;
                dealtBefore = dealt();
                return false;
            });
    }
    // The window asks for no attention when nothing waits for the user.
    ::testing::AssertionResult asksNothing() {
        return urgency(
            false, [] { return true; }, "with nothing waiting for the user");
    }
    std::uint32_t hintFlags() const {
        const auto shown = display->run({"xprop", "-id", window, "-f", "WM_HINTS", "32c", "WM_HINTS"});
        const auto equals = shown.find("= ");
        return equals == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(shown.substr(equals + 2)));
    }
    static constexpr std::uint32_t urgencyHint = 1u << 8;  // of WM_HINTS' flags

    // The X window that has the keyboard.
    std::string focused() const {
        std::string id;
        try {
            id = display->run({"xdotool", "getwindowfocus"});
        } catch (const std::runtime_error&) {
            // xdotool refuses while the keyboard is at the pointer's root
            // (focus 1), as it is for a moment while a window manager hands
            // it on: no window has it then.
            return {};
        }
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return id;
    }
    static bool sameWindow(const std::string& a, const std::string& b) {
        return !a.empty() && !b.empty() && std::stoul(a) == std::stoul(b);
    }
    // The windows the window manager stacks, bottom first; empty with none.
    std::vector<unsigned long> stacking() const {
        std::vector<unsigned long> order;
        const auto listed = display->run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
        const auto hash = listed.find('#');
        if (hash == std::string::npos) return order;
        std::istringstream each(listed.substr(hash + 1));
        for (std::string id; std::getline(each, id, ',');) order.push_back(std::stoul(id, nullptr, 16));
        return order;
    }
    // Whether `above` lies above `below` in the window manager's stacking;
    // true with none stacking them.
    bool stackedAbove(const std::string& above, const std::string& below) const {
        const auto order = stacking();
        const auto find = [&](const std::string& id) { return std::find(order.begin(), order.end(), std::stoul(id)); };
        if (find(above) == order.end() || find(below) == order.end()) return order.empty();
        return find(above) > find(below);
    }
    // Whether the window is minimised, as its WM_STATE says.
    bool iconic(const std::string& id) const {
        return display->run({"xprop", "-id", id, "WM_STATE"}).find("Iconic") != std::string::npos;
    }
    // The notification heard turning showing (listenFor'd before the app
    // started) whose name holds `words`, once one is; none as soon as a
    // label that holds them and more turns showing instead: a view's line
    // that a screen reader doesn't speak as it comes. (A label of the words
    // alone is a banner's own line, heard with its banner.)
    std::optional<AccessibilityBus::Element> heardNotification(const std::string& words) {
        std::optional<AccessibilityBus::Element> heard, unheard;
        std::size_t looked = 0;  // the events read so far
        const auto look = [&] {
            const auto events = std::vector<AccessibilityBus::Event>(access->heard());
            for (; looked < events.size(); ++looked) {
                const auto& e = events[looked];
                if (e.kind != "showing" || e.detail1 != 1) continue;
                auto source = access->element(e.bus, e.path);
                if (source.name.find(words) == std::string::npos) continue;
                if (source.role == "notification")
                    heard = std::move(source);
                else if (source.role == "label" && source.name != words)
                    unheard = std::move(source);
            }
            return unheard.has_value();
        };
        const auto result =
            waitUnless([&] { return heard.has_value(); },
                       "a line with the words turned showing as a label, no notification", look);
        if (!result) ADD_FAILURE() << result.message() << (unheard ? ": \"" + unheard->name + "\"" : "");
        return heard;
    }
    // What the phone's clipboard holds.
    std::string clipboard() const {
        auto held = simulators.run({"simctl", "pbpaste", phone});
        while (!held.empty() && held.back() == '\n') held.pop_back();
        return held;
    }
    // Whether an approval sheet shows now, as a screen reader finds it.
    bool sheetShows() {
        const auto all = access->elements();
        return std::any_of(all.begin(), all.end(), [](const AccessibilityBus::Element& e) {
            return e.role == "dialog" && e.name.rfind("An agent wants to: ", 0) == 0;
        });
    }

    // The user has come to the sheet: it has the keyboard, as the bus tells
    // it, or the test fails as soon as it shows waiting for them still.
    ::testing::AssertionResult sheetHasKeyboard() {
        return waitUnless([&] { return sheetActive(); }, "the sheet shows waiting for the user to go to it",
                          [&] { return sheetAwaitsUser(); }, std::chrono::seconds(60));
    }

    // Another program the user types in, its window at the screen's lower
    // right: its X window once it shows; none, and a failure, otherwise.
    std::optional<std::string> startTypist(std::unique_ptr<ChildProcess>& typist) {
        std::filesystem::create_directories(dir / "peers");
        typist = std::make_unique<ChildProcess>(
            binPath("typing-peer"), std::vector<std::string>{"typing-peer", "1100", "760"}, dir / "peers");
        if (!waitUntil([&] { return typist->standardOutput().find("ready") != std::string::npos; },
                       std::chrono::seconds(30))) {
            ADD_FAILURE() << typist->standardError();
            return std::nullopt;
        }
        auto other = display->waitForWindow("typing peer");
        EXPECT_TRUE(other);
        return other;
    }

    // The user denies the request from its notification: whether the
    // agent's call then ends declined, so that nothing had answered it.
    ::testing::AssertionResult deniedFromNotification(const NotificationServiceOnBus::Shown& shown,
                                                      const Aside<std::string>& call) {
        const auto deny = std::find(shown.labels.begin(), shown.labels.end(), "Deny") - shown.labels.begin();
        if (std::size_t(deny) >= shown.labels.size())
            return ::testing::AssertionFailure() << "the notification offers no Deny";
        if (!desktop->invokeUntil(shown.number, shown.actions.at(deny), [&] {
                return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            }))
            return ::testing::AssertionFailure() << "the call never ended";
        const auto answered = call.get();
        if (answered.find("Declined") == std::string::npos)
            return ::testing::AssertionFailure() << "the call ended otherwise: " << answered;
        return ::testing::AssertionSuccess();
    }

    // The user at the sheet, armed, answers with Return: the first, before
    // they have looked at its buttons, answers nothing, even once the sheet
    // has taken it (the sheet's window has its time as its user's last);
    // Tab on from button to button until the keyboard is on Allow Once (a
    // Return on Deny would deny), and the next Return presses it. Whether
    // the first left the call waiting.
    ::testing::AssertionResult returnAnswersOnceLookedAt(const std::string& sheet,
                                                         const Aside<std::string>& call) {
        const auto before = userTime(sheet);
        display->run({"xdotool", "key", "Return"});
        if (!waitUntil([&] { return userTime(sheet) != before; }, std::chrono::seconds(30)))
            return ::testing::AssertionFailure() << "the sheet never took the Return";
        if (call.wait_for(std::chrono::seconds(0)) != std::future_status::timeout)
            return ::testing::AssertionFailure() << "the Return answered: " << call.get();
        // No button takes the keyboard before the user moves to one: on
        // one already, no Tab would look at the sheet, and its Return would
        // answer nothing.
        std::optional<AccessibilityBus::Element> at = access->focused();
        if (at && at->role == "push button")
            return ::testing::AssertionFailure() << at->name << " had the keyboard before any Tab";
        for (int step = 0; step < 6 && !(at && at->name == "Allow Once"); ++step) {
            const auto from = at;
            display->run({"xdotool", "key", "Tab"});
            waitUntil(
                [&] {
                    at = access->focused();
                    return at && (!from || at->path != from->path);
                },
                std::chrono::seconds(30));
        }
        if (!(at && at->name == "Allow Once"))
            return ::testing::AssertionFailure() << "Tab never reached Allow Once: " << access->describe();
        display->run({"xdotool", "key", "Return"});
        return ::testing::AssertionSuccess();
    }

    // The app's other shown window titled "Tolvane": the sheet.
    std::optional<std::string> sheetWindow() const {
        std::optional<std::string> found;
        waitUntil(
            [&] {
                std::string ids;
                try {
                    ids = display->run({"xdotool", "search", "--onlyvisible", "--name", "^Tolvane$"});
                } catch (const std::runtime_error&) {
                    return false;  // none shown yet
                }
                std::istringstream each(ids);
                for (std::string id; each >> id;)
                    if (!sameWindow(id, window)) found = id;
                return found.has_value();
            },
            std::chrono::seconds(60));
        return found;
    }
};

}  // namespace

// A hand-off while the user is elsewhere, then the user comes back: to the
// window itself, or through `tolvane-cli app open --foreground`. Back, the
// window has the keyboard (the X server's input focus and the app's own
// sense of being in front) and asks no more; the count stays until the step
// is done.
TEST_F(DesktopAttentionFixture, AHandOffWhileTheUserIsElsewhereAsksForAttentionUntilTheUserComes) {
    ASSERT_NO_FATAL_FAILURE(startWithPhone("Urgent Phone"));
    struct Case {
        const char* way;
        std::function<void()> comeBack;
    };
    const Case cases[] = {
        {"to the window", [&] { display->run({"xdotool", "windowfocus", "--sync", window}); }},
        {"app open --foreground",
         [&] {
             const auto folder = dir / "open-foreground";
             std::filesystem::create_directories(folder);
             ChildProcess open(binPath("tolvane-cli"), {"tolvane-cli", "app", "open", "--foreground"}, folder);
             ASSERT_TRUE(open.waitForEnd(std::chrono::seconds(90)));
             EXPECT_NE(open.standardOutput().find("is running"), std::string::npos)
                 << open.standardOutput() << open.standardError();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        ASSERT_NO_FATAL_FAILURE(turnAway());
        EXPECT_TRUE(asksNothing()) << hintFlags();

        const std::string reason = std::string("Unlock the phone, then come back ") + c.way;
        const auto& call =
            callInBackground({"request_human_action", "device=Urgent Phone", "reason=" + reason});
        const auto shown = desktop->waitForMatchingBody(reason);
        ASSERT_TRUE(shown) << appLog();
        EXPECT_TRUE(urgent()) << hintFlags() << appLog();
        const auto counted = launcher->waitFor([](const auto& heard) { return heard.visible; });
        EXPECT_TRUE(counted) << appLog();
        if (counted) {
            EXPECT_EQ(counted->app, "application://tolvane.desktop");
            EXPECT_EQ(counted->count, 1);
        }

        c.comeBack();
        EXPECT_TRUE(waitUntil(
            [&] { return std::stoul(display->run({"xdotool", "getwindowfocus"})) == std::stoul(window); },
            std::chrono::seconds(30)))
            << display->run({"xdotool", "getwindowfocus"});
        EXPECT_TRUE(mainWindowActive(true)) << access->describe();
        EXPECT_TRUE(urgency(
            false, [&] { return mainWindowActiveNow(); }, "with the user in it"))
            << hintFlags();
        EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

        // The step done, from the notification's button.
        const auto done = std::find(shown->labels.begin(), shown->labels.end(), "I'm done") - shown->labels.begin();
        ASSERT_LT(std::size_t(done), shown->labels.size()) << ::testing::PrintToString(shown->labels);
        ASSERT_TRUE(desktop->invokeUntil(shown->number, shown->actions.at(done), [&] {
            return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        const auto answered = call.get();
        EXPECT_NE(answered.find("The user finished the action."), std::string::npos) << answered;
        EXPECT_TRUE(launcher->waitFor([](const auto& heard) { return !heard.visible && heard.count == 0; }))
            << appLog();
    }
    display->screenshot(artifactPath("after-attention.png"));
}

// A hand-off on a device the window doesn't show, while the user works in
// the app on a desktop with no notification service: nothing draws or says
// it where the user looks, so the app still asks for attention (the urgency
// hint), the device's row in the sidebar says it needs the user, and a
// notification with the request's words turns showing on the bus, which a
// screen reader speaks. The user chooses the device: its banner shows and
// the app asks no more; I'm Done ends the agent's wait.
TEST_F(DesktopAttentionFixture, AHandOffOnADeviceNotShownIsHeardMarkedAndAsksForAttention) {
    desktop.reset();
    ASSERT_NO_FATAL_FAILURE(startShowing("Shown Phone", "Waiting Phone"));
    display->run({"xdotool", "windowfocus", "--sync", window});
    ASSERT_TRUE(access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.role == "frame" && e.name.rfind("Shown Phone — ", 0) == 0 && e.active();
    })) << access->describe();
    EXPECT_TRUE(asksNothing()) << hintFlags();

    const std::string reason = "Unlock the waiting phone";
    const auto& call = callInBackground({"request_human_action", "device=Waiting Phone", "reason=" + reason});
    // Heard: a notification with the request's words turned showing.
    const auto heard = heardNotification(reason);
    ASSERT_TRUE(heard) << access->describeHeard() << appLog();
    EXPECT_EQ(heard->name.rfind("Waiting Phone needs you. ", 0), 0u) << heard->name;
    // The row says so; the shown device's doesn't.
    const auto marked = [](const char* name) {
        return [name](const AccessibilityBus::Element& e) {
            return e.role == "tree item" && e.name == name && e.description.find("Needs you") != std::string::npos;
        };
    };
    EXPECT_TRUE(access->waitForMatch(marked("Waiting Phone"))) << access->describe();
    EXPECT_FALSE(access->waitForMatch(marked("Shown Phone"), std::chrono::milliseconds(0))) << access->describe();
    EXPECT_TRUE(urgent()) << hintFlags() << appLog();
    display->screenshot(artifactPath("handoff-not-shown.png"));

    // The user comes to the device: its banner, and no more asking.
    chooseRow("Waiting Phone");
    const auto banner = waitForHandOffBanner("Waiting Phone needs you", reason);
    ASSERT_TRUE(banner) << access->describe();
    EXPECT_TRUE(urgency(
        false, [&] { return under(*banner, "I'm Done", "push button"); }, "with the banner in view"))
        << hintFlags();
    const auto done = waitUnder(*banner, "I'm Done", "push button");
    ASSERT_TRUE(done) << access->describe();
    ASSERT_TRUE(access->doAction(*done)) << access->describe();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(160)), std::future_status::ready);
    EXPECT_NE(call.get().find("The user finished the action."), std::string::npos) << call.get();
    EXPECT_TRUE(access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.role == "tree item" && e.name == "Waiting Phone" && e.description.find("Needs you") == std::string::npos;
    })) << access->describe();
}

// A second hand-off on a device whose row tells of one already: once the
// first is done, the row's mark takes the second's words and is told
// showing anew, as a screen reader needs to speak it again.
TEST_F(DesktopAttentionFixture, ARowsMarkIsHeardAgainWithTheWordsOfTheNextHandOff) {
    ASSERT_NO_FATAL_FAILURE(startShowing("Shown Phone", "Waiting Phone"));
    const std::string first = "Unlock the waiting phone", next = "Then sign in with the test account";
    const auto& firstCall =
        callInBackground({"request_human_action", "device=Waiting Phone", "reason=" + first});
    const auto mark = heardNotification(first);
    ASSERT_TRUE(mark) << access->describeHeard() << appLog();
    EXPECT_EQ(mark->name.rfind("Waiting Phone needs you. ", 0), 0u) << mark->name;
    const auto markNow = [&] { return access->element(mark->bus, mark->path); };
    const auto toldShowing = [&] {
        const auto& events = access->heard();
        return std::count_if(events.begin(), events.end(), [&](const AccessibilityBus::Event& e) {
            return e.kind == "showing" && e.detail1 == 1 && e.bus == mark->bus && e.path == mark->path;
        });
    };

    callInBackground({"request_human_action", "device=Waiting Phone", "reason=" + next});
    ASSERT_TRUE(desktop->waitForMatchingBody(next)) << appLog();
    EXPECT_NE(markNow().name.find(first), std::string::npos) << "the row tells of the first until it is done";
    const auto before = toldShowing();

    // The first done from its notification: the mark says the second's words.
    const auto notified = desktop->waitForMatchingBody(first);
    ASSERT_TRUE(notified) << appLog();
    const auto done =
        std::find(notified->labels.begin(), notified->labels.end(), "I'm done") - notified->labels.begin();
    ASSERT_LT(std::size_t(done), notified->labels.size()) << ::testing::PrintToString(notified->labels);
    ASSERT_TRUE(desktop->invokeUntil(notified->number, notified->actions.at(done), [&] {
        return firstCall.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_NE(firstCall.get().find("The user finished the action."), std::string::npos) << firstCall.get();
    ASSERT_TRUE(
        waitUntil([&] { return markNow().name.find(next) != std::string::npos; }, std::chrono::seconds(60)))
        << markNow().name;
    EXPECT_EQ(markNow().name.rfind("Waiting Phone needs you. ", 0), 0u) << markNow().name;
    // The mark is told showing as it takes its new words, before the app
    // answers the reader that read them: heard by now, or not at all.
    EXPECT_GT(toldShowing(), before) << "the mark took the second's words unheard; heard:\n"
                                     << access->describeHeard();
}

// An approval asked for while the user types, on the desktop they type on:
// the bare X server, or one that xfwm4 or openbox manages.
struct ApprovalWhileTypingFixture : DesktopAttentionFixture, ::testing::WithParamInterface<const char*> {
    std::unique_ptr<WindowManagerOnDisplay> manager;

    void SetUp() override {
        DesktopAttentionFixture::SetUp();
        if (std::string(GetParam()) != "none") {
            manager = std::make_unique<WindowManagerOnDisplay>(GetParam(), *display, dir / "window-manager");
            ASSERT_TRUE(manager->managing()) << manager->standardError();
        }
    }
    void TearDown() override {
        DesktopAttentionFixture::TearDown();
        manager.reset();
    }
    // The user gives the window the keyboard: through the window manager,
    // as its switcher or a click on the window's frame does, or, with none,
    // straight away.
    void giveKeyboard(const std::string& to) {
        display->run({"xdotool", manager ? "windowactivate" : "windowfocus", "--sync", to});
    }
    // The user goes to the sidebar's Filter field to type in it.
    void goToFilterField() {
        giveKeyboard(window);
        ASSERT_TRUE(mainWindowActive(true)) << access->describe();
        const auto field = access->waitFor("Filter Devices", "text");
        ASSERT_TRUE(field) << access->describe();
        clickAt(field->middleX(), field->middleY());
        ASSERT_TRUE(waitUntil([&] { return inFilterField(); }, std::chrono::seconds(30))) << access->describe();
    }
    bool inFilterField() {
        const auto now = access->focused();
        return now && now->name == "Filter Devices";
    }
    // The frame the window manager drew round the window: its left, right,
    // top and bottom, as it tells them.
    struct Extents {
        int left = 0, right = 0, top = 0, bottom = 0;
    };
    std::optional<Extents> frameExtents(const std::string& id) const {
        const auto told = display->run({"xprop", "-id", id, "_NET_FRAME_EXTENTS"});
        const auto equals = told.find("= ");
        Extents e;
        if (equals == std::string::npos ||
            std::sscanf(told.c_str() + equals + 2, "%d, %d, %d, %d", &e.left, &e.right, &e.top, &e.bottom) != 4) {
            ADD_FAILURE() << told;
            return std::nullopt;
        }
        return e;
    }
    // Whether the saved settings allow setting the clipboard for good.
    bool clipboardAllowedForGood() const {
        const auto file = dir / "config" / "Tolvane" / "defaults.json";
        if (!std::filesystem::exists(file)) return false;
        const auto saved = nlohmann::json::parse(readFile(file), nullptr, false);
        if (!saved.is_object() || !saved.contains("alwaysAllowedTools")) return false;
        const auto& tools = saved["alwaysAllowedTools"];
        return tools.is_array() && std::find(tools.begin(), tools.end(), "set_clipboard") != tools.end();
    }
    // A tap where the pointer is taken to, as a person's on the phone.
    void tapAt(int x, int y) {
        display->run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
        display->run({"xdotool", "click", "1"});
    }
    // Whether the sheet's hint row says `words`, as a screen reader hears
    // it (it is announced as it changes), once it does.
    bool hintSays(const std::string& words) {
        return access->waitFor(words, "notification", std::chrono::seconds(10)).has_value();
    }
    // The app with the main window and the phone's own window open, as the
    // last run left them, mirroring the phone; `window` is the main window.
    // With `other`, another phone is booted as well, for the main window to
    // show, and `phone` is that one. Gives the phone's window; none, and a
    // failure, when either is missing.
    std::string startWithPhoneWindow(const std::string& name, const std::string& other = {}) {
        const auto own = simulators.create(name);
        simulators.boot(own);
        phone = own;
        if (!other.empty()) {
            phone = simulators.create(other);
            simulators.boot(phone);
        }
        startWith({{"autoMirror", true},
                   {"openWindows", nlohmann::json::array({nlohmann::json::array({"main", ""}),
                                                          nlohmann::json::array({"", own})})}},
                  other.empty() ? name : other);
        const auto main = display->waitForWindow("Tolvane");
        EXPECT_TRUE(main) << app->standardError();
        const auto device = display->waitForWindowMatching("^" + name + "( — .*)?$");
        EXPECT_TRUE(device) << app->standardError();
        if (!main || !device) return {};
        window = *main;
        return *device;
    }
};

// A risky call while the user types in another program: no sheet shows over
// it, so the keyboard stays where the user is and the program stays on top,
// and the Return that ends their line reaches that program, the typist's
// pauses between lines included; the app asks for attention instead. The
// user comes to the app: to its window, where the sheet shows beside what
// they do there and they go to it with F6, or through the request's
// notification, which takes them to it. The sheet has the keyboard, and once
// it has armed and they have looked at its buttons Return allows the call,
// which then reaches the device.
TEST_P(ApprovalWhileTypingFixture, AnApprovalWhileTheUserTypesElsewhereLeavesThemTheKeyboardUntilTheyCome) {
    ASSERT_NO_FATAL_FAILURE(startWithPhone("Away Phone"));
    const auto bundle = dir / "Orchard.app";
    std::filesystem::create_directories(bundle);
    writeFile(bundle / "Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
              "<string>com.example.orchard</string><key>CFBundleDisplayName</key><string>Orchard</string>"
              "</dict></plist>");
    const auto installed = [&] {
        return simulators.run({"simctl", "listapps", phone}).find("com.example.orchard") != std::string::npos;
    };

    std::unique_ptr<ChildProcess> typist;
    const auto other = startTypist(typist);
    ASSERT_TRUE(other);
    // A line typed as a person types it, on whatever has the keyboard; gives
    // whether the other program got it whole.
    int lines = 0;
    const auto typeLine = [&] {
        const std::string text = "line" + std::to_string(++lines);
        display->run({"xdotool", "type", text});
        display->run({"xdotool", "key", "Return"});
        return waitUntil(
            [&] { return typist->standardOutput().find("typed " + text + "\n") != std::string::npos; },
            std::chrono::seconds(30));
    };
    const auto armed = [](const AccessibilityBus::Element& e) {
        return e.name == "Allow Once" && e.role == "push button" && e.enabled();
    };

    struct Case {
        const char* way;
        std::function<void()> come;
    };
    const Case cases[] = {
        {"to the window",
         [&] {
             giveKeyboard(window);
             ASSERT_TRUE(goToApprovalSheet()) << access->describe();
         }},
        {"through the notification",
         [&] {
             const auto shown = desktop->waitForShown("An agent wants to: Uninstall an app");
             ASSERT_TRUE(shown) << appLog();
             desktop->invoke(shown->number, "default");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        simulators.run({"simctl", "install", phone, bundle.string()});
        ASSERT_TRUE(installed());
        giveKeyboard(*other);
        ASSERT_TRUE(mainWindowActive(false)) << access->describe();
        ASSERT_TRUE(typeLine()) << typist->standardOutput();

        const auto& call =
            callInBackground({"uninstall_app", "bundle_id=com.example.orchard", "device=Away Phone"});
        ASSERT_TRUE(desktop->waitForShown("An agent wants to: Uninstall an app")) << appLog();
        EXPECT_TRUE(urgent()) << hintFlags() << appLog();

        // The user goes on typing, with a typist's pause between lines, each
        // longer than the sheet's interval: each line, Return and all,
        // reaches the other program, which keeps the keyboard and stays
        // above the app's window: no sheet shows over it meanwhile.
        for (int more = 0; more < 3; ++more) {
            EXPECT_TRUE(typeLine()) << typist->standardOutput();
            EXPECT_TRUE(sameWindow(focused(), *other)) << focused();
            EXPECT_TRUE(stackedAbove(*other, window)) << ::testing::PrintToString(stacking());
            std::this_thread::sleep_for(std::chrono::milliseconds(1050));
        }
        EXPECT_FALSE(sheetShows()) << access->describe();
        EXPECT_TRUE(typeLine()) << typist->standardOutput();
        EXPECT_TRUE(sameWindow(focused(), *other)) << focused();
        EXPECT_TRUE(stackedAbove(*other, window)) << ::testing::PrintToString(stacking());
        EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        EXPECT_TRUE(installed());
        EXPECT_TRUE(hintFlags() & urgencyHint) << hintFlags();

        // Come to the app, the sheet has the keyboard, and the app asks no
        // more.
        ASSERT_NO_FATAL_FAILURE(c.come());
        ASSERT_TRUE(sheetHasKeyboard()) << access->describe();
        const auto sheet = sheetWindow();
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(waitUntil([&] { return sameWindow(focused(), *sheet); }, std::chrono::seconds(30)))
            << focused() << " rather than the sheet " << *sheet;
        EXPECT_TRUE(urgency(
            false, [&] { return sheetActive(); }, "with the user at the sheet"))
            << hintFlags();
        EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        EXPECT_TRUE(installed());
        // Armed and looked at, Return is Allow Once.
        ASSERT_TRUE(access->waitForMatch(armed)) << access->describe();
        ASSERT_TRUE(returnAnswersOnceLookedAt(*sheet, call));
        ASSERT_EQ(call.wait_for(std::chrono::seconds(160)), std::future_status::ready);
        const auto answered = call.get();
        EXPECT_NE(answered.find("Uninstalled"), std::string::npos) << answered;
        EXPECT_FALSE(installed());
        // Those keys went to the sheet alone: the other program has "ready"
        // and the lines typed there.
        const auto output = typist->standardOutput();
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), lines + 1) << output;
        EXPECT_TRUE(access->waitForGone("Allow Once")) << access->describe();
        // The keyboard is back with the window the sheet was over.
        EXPECT_TRUE(waitUntil([&] { return sameWindow(focused(), window); }, std::chrono::seconds(30)))
            << focused() << " rather than the main window " << window;
    }
    display->screenshot(artifactPath("after-approval.png"));
    typist->signal(SIGTERM);
    typist->waitForEnd(std::chrono::seconds(20));
}

// The user types in the app's own Filter field as an agent asks: the sheet
// shows beside it but leaves the field the keyboard, so their letters and
// the Return after them, whatever the pause before it, reach the field, and
// nothing is answered: the device's clipboard keeps what it held.
TEST_P(ApprovalWhileTypingFixture,
       AnApprovalWhileTheUserTypesInTheAppLeavesTheFieldItsKeysAndAnswersNothing) {
    access->listenFor("object:state-changed:showing");
    // Windows coming to have the keyboard, even for a moment.
    access->listenFor("window:activate");
    ASSERT_NO_FATAL_FAILURE(startWithPhone("Typed Phone"));
    const auto before = clipboard();
    ASSERT_NO_FATAL_FAILURE(goToFilterField());
    const auto inField = [&] { return inFilterField(); };
    const auto frame = access->waitForMatch(
        [](const AccessibilityBus::Element& e) { return e.role == "frame" && e.name == "Tolvane" && e.active(); });
    ASSERT_TRUE(frame) << access->describe();
    const auto seenBefore = access->heard().size();
    // No sheet has had the keyboard since the user went to the field, not
    // even for a moment that a hand-back would hide.
    const auto sheetHadKeyboard = [&] {
        const auto& events = access->heard();
        return std::any_of(events.begin() + std::ptrdiff_t(seenBefore), events.end(), [&](const auto& e) {
            return e.member == "StateChanged" && e.kind == "active" && e.detail1 == 1 && e.path != frame->path;
        });
    };

    for (const int pause : {200, 750, 1000, 2000}) {
        SCOPED_TRACE(pause);
        const auto& call = callInBackground({"set_clipboard", "device=Typed Phone", "text=from the agent"});
        const auto shown = desktop->waitForShown("An agent wants to: Replace the device's clipboard");
        ASSERT_TRUE(shown) << appLog();
        ASSERT_TRUE(waitUntil([&] { return sheetShows(); }, std::chrono::seconds(60))) << access->describe();
        // Heard, with the way to it, though it hasn't the keyboard.
        if (pause == 200) {
            EXPECT_TRUE(heardNotification("Replace the device's clipboard. To answer, click here or press F6."))
                << access->describeHeard();
            // What it tells any window manager, beyond the two run here:
            // don't give it the keyboard as it maps, nor at all.
            const auto sheet = sheetWindow();
            ASSERT_TRUE(sheet);
            const auto hints = display->run({"xprop", "-id", *sheet, "WM_HINTS", "_NET_WM_USER_TIME_WINDOW"});
            EXPECT_NE(hints.find("Client accepts input or input focus: False"), std::string::npos) << hints;
            // The time of the user's last act on it (kept on a window of its
            // own where the window manager reads it there) is none.
            std::string timed = *sheet;
            if (const auto at = hints.find("_NET_WM_USER_TIME_WINDOW(WINDOW): window id # "); at != std::string::npos)
                timed = hints.substr(at + 46, hints.find_first_of("\n ", at + 46) - (at + 46));
            const auto time = display->run({"xprop", "-id", timed, "_NET_WM_USER_TIME"});
            EXPECT_NE(time.find("_NET_WM_USER_TIME(CARDINAL) = 0"), std::string::npos) << hints << time;
            display->screenshot(artifactPath("approval-beside-typing.png"));
        }
        // Eight letters as a person types them, then a pause, then Return.
        display->run({"xdotool", "type", "--delay", "200", "abcdefgh"});
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        display->run({"xdotool", "key", "Return"});
        EXPECT_TRUE(waitUntil([&] { return access->textOf(*access->focused()) == "abcdefgh"; },
                              std::chrono::seconds(30)))
            << access->describe();
        EXPECT_TRUE(inField()) << access->describe();
        EXPECT_TRUE(mainWindowActive(true)) << access->describe();
        EXPECT_FALSE(sheetHadKeyboard()) << access->describeHeard();
        EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        EXPECT_EQ(clipboard(), before);

        // Denied from its notification; the field is emptied for the next.
        const auto deny = std::find(shown->labels.begin(), shown->labels.end(), "Deny") - shown->labels.begin();
        ASSERT_LT(std::size_t(deny), shown->labels.size());
        desktop->invoke(shown->number, shown->actions.at(deny));
        ASSERT_EQ(call.wait_for(std::chrono::seconds(160)), std::future_status::ready);
        EXPECT_NE(call.get().find("Declined"), std::string::npos);
        ASSERT_TRUE(waitUntil([&] { return !sheetShows(); }, std::chrono::seconds(60))) << access->describe();
        display->run({"xdotool", "key", "ctrl+a", "BackSpace"});
        ASSERT_TRUE(waitUntil([&] { return inField() && access->textOf(*access->focused()).empty(); },
                              std::chrono::seconds(30)))
            << access->describe();
    }
    EXPECT_EQ(clipboard(), before);
    display->screenshot(artifactPath("after-typing-in-app.png"));
}

// The user types in the app with a request waiting beside the field, turns
// to another program for a moment and comes back: switching back to the
// window, or handed the keyboard by the window manager as that program's
// window closes (to the sheet on top of the app's windows, or straight to
// the window). They come back to the field they typed in, not to the sheet:
// their next letters and Return reach the field, and nothing is answered.
TEST_P(ApprovalWhileTypingFixture, BackFromAnotherProgramTheKeyboardIsInTheFieldNotTheWaitingSheet) {
    ASSERT_NO_FATAL_FAILURE(startWithPhone("Returning Phone"));
    const auto before = clipboard();
    ASSERT_NO_FATAL_FAILURE(goToFilterField());
    const auto inField = [&] { return inFilterField(); };
    const auto& call = callInBackground({"set_clipboard", "device=Returning Phone", "text=from the agent"});
    const auto shown = desktop->waitForShown("An agent wants to: Replace the device's clipboard");
    ASSERT_TRUE(shown) << appLog();
    // However the test ends, the request is denied from its notification.
    struct Deny {
        std::function<void()> now;
        ~Deny() { now(); }
    } denied{[&] {
        const auto deny = std::find(shown->labels.begin(), shown->labels.end(), "Deny") - shown->labels.begin();
        if (std::size_t(deny) < shown->labels.size()) desktop->invoke(shown->number, shown->actions.at(deny));
        call.wait_for(std::chrono::seconds(160));
    }};
    ASSERT_TRUE(waitUntil([&] { return sheetShows(); }, std::chrono::seconds(60))) << access->describe();

    struct Way {
        const char* name;
        bool closes;
    };
    std::string typed;
    for (const Way way : {Way{"switching back to the window", false}, Way{"the other program closing", true}}) {
        SCOPED_TRACE(way.name);
        // With no window manager nobody hands the keyboard on as a window
        // closes.
        if (way.closes && !manager) continue;
        std::unique_ptr<ChildProcess> typist;
        const auto other = startTypist(typist);
        ASSERT_TRUE(other);
        giveKeyboard(*other);
        ASSERT_TRUE(waitUntil([&] { return sameWindow(focused(), *other); }, std::chrono::seconds(30))) << focused();
        // Away long enough for the app to know it.
        ASSERT_TRUE(mainWindowActive(false)) << access->describe();
        if (way.closes) {
            typist->signal(SIGTERM);
            ASSERT_TRUE(typist->waitForEnd(std::chrono::seconds(30)));
            ASSERT_TRUE(waitUntil([&] { return !focused().empty() && focused() != *other; },
                                  std::chrono::seconds(30)));
        } else {
            giveKeyboard(window);
        }
        // The sheet taking the keyboard shows at once on the bus.
        const auto sheetTookKeyboard = [&] { return sheetActive(); };
        const auto back = [&] {
            const auto all = access->elements();
            return std::any_of(all.begin(), all.end(), [](const AccessibilityBus::Element& e) {
                return e.role == "frame" && e.name == "Tolvane" && e.active();
            });
        };
        ASSERT_TRUE(
            waitUnless(back, "the waiting sheet took the keyboard", sheetTookKeyboard, std::chrono::seconds(30)))
            << access->describe();

        const std::string letters = way.closes ? "def" : "abc";
        display->run({"xdotool", "type", "--delay", "200", letters});
        display->run({"xdotool", "key", "Return"});
        typed += letters;
        EXPECT_TRUE(waitUnless([&] { return inField() && access->textOf(*access->focused()) == typed; },
                               "the waiting sheet took the keyboard", sheetTookKeyboard, std::chrono::seconds(30)))
            << access->describe() << " focused X window " << focused() << ", the main window " << window;
        EXPECT_TRUE(sheetShows()) << access->describe();
        EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        EXPECT_EQ(clipboard(), before);
        if (!way.closes) {
            typist->signal(SIGTERM);
            typist->waitForEnd(std::chrono::seconds(30));
        }
    }
}

// The user minimised the window and works in another program as an agent
// asks: the window stays minimised and asks for attention, with no sheet to
// answer; brought up by the user, it shows the sheet beside what it shows,
// waiting for them to go to it; they do (F6), the sheet arms only then, and
// Return allows the call once they have looked at its buttons.
TEST_P(ApprovalWhileTypingFixture, AMinimisedWindowStaysMinimisedUntilTheUserBringsItUp) {
    if (!manager) GTEST_SKIP() << "only a window manager minimises a window";
    ASSERT_NO_FATAL_FAILURE(startWithPhone("Minimised Phone"));
    const auto before = clipboard();
    display->run({"xdotool", "windowminimize", "--sync", window});
    ASSERT_TRUE(waitUntil([&] { return iconic(window) && !sameWindow(focused(), window); },
                          std::chrono::seconds(30)))
        << focused();

    const auto& call = callInBackground({"set_clipboard", "device=Minimised Phone", "text=from the agent"});
    ASSERT_TRUE(desktop->waitForShown("An agent wants to: Replace the device's clipboard")) << appLog();
    EXPECT_TRUE(urgent()) << hintFlags() << appLog();
    // Several of its intervals on, and a Return: still minimised, nothing
    // to answer, nothing answered.
    std::this_thread::sleep_for(4 * ApprovalSheet::armingInterval);
    display->run({"xdotool", "key", "Return"});
    EXPECT_TRUE(iconic(window));
    EXPECT_FALSE(sheetShows()) << access->describe();
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(clipboard(), before);

    // Brought up from the taskbar, as the window manager does it.
    giveKeyboard(window);
    ASSERT_TRUE(goToApprovalSheet()) << access->describe();
    ASSERT_TRUE(sheetHasKeyboard()) << access->describe();
    const auto sheet = sheetWindow();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(waitUntil([&] { return sameWindow(focused(), *sheet); }, std::chrono::seconds(30)))
        << focused() << " rather than the sheet " << *sheet;
    EXPECT_TRUE(urgency(
        false, [&] { return sheetActive(); }, "with the user at the sheet"))
        << hintFlags();
    ASSERT_TRUE(access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.name == "Allow Once" && e.role == "push button" && e.enabled();
    })) << access->describe();
    ASSERT_TRUE(returnAnswersOnceLookedAt(*sheet, call));
    ASSERT_EQ(call.wait_for(std::chrono::seconds(160)), std::future_status::ready);
    EXPECT_EQ(call.get().find("Declined"), std::string::npos);
    EXPECT_EQ(clipboard(), "from the agent");
}

// A hand-off on a device shown only in a window the user minimised, while
// they work in the app's main window on another device: nothing draws it
// where the user looks, so the window they are in asks for attention at
// once, as for a device no window shows.
TEST_P(ApprovalWhileTypingFixture, AHandOffShownOnlyInAMinimisedWindowAsksForAttentionAtOnce) {
    if (!manager) GTEST_SKIP() << "only a window manager minimises a window";
    const auto away = simulators.create("Away Phone");
    simulators.boot(away);
    simulators.boot(simulators.create("Desk Phone"));
    // The main window and the away phone's own, as the last run left them.
    startWith({{"openWindows", nlohmann::json::array({nlohmann::json::array({"main", ""}),
                                                      nlohmann::json::array({"", away})})}},
              "Desk Phone");
    const auto main = display->waitForWindow("Tolvane");
    ASSERT_TRUE(main) << app->standardError();
    window = *main;
    const auto device = display->waitForWindowMatching("^Away Phone( — .*)?$");
    ASSERT_TRUE(device) << app->standardError();
    chooseRow("Desk Phone");
    display->run({"xdotool", "windowminimize", "--sync", *device});
    ASSERT_TRUE(waitUntil([&] { return iconic(*device); }, std::chrono::seconds(30)));
    giveKeyboard(window);
    const auto inMain = [&] {
        const auto all = access->elements();
        return std::any_of(all.begin(), all.end(), [](const AccessibilityBus::Element& e) {
            return e.role == "frame" && e.name.rfind("Desk Phone — ", 0) == 0 && e.active();
        });
    };
    ASSERT_TRUE(waitUntil(inMain, std::chrono::seconds(60))) << access->describe();
    EXPECT_TRUE(asksNothing()) << hintFlags();

    const std::string reason = "Unlock the away phone";
    callInBackground({"request_human_action", "device=Away Phone", "reason=" + reason});
    ASSERT_TRUE(desktop->waitForMatchingBody(reason)) << appLog();
    EXPECT_TRUE(urgency(true, inMain, "with the user in it and the request come")) << hintFlags() << appLog();
    EXPECT_TRUE(iconic(*device));
}

// The windows shown over `id`, as the window manager stacks them, or, with
// none, as the X server does.
std::vector<std::string> shownAbove(const XvfbDisplay& display, const std::string& id) {
    std::vector<unsigned long> topFirst;
    const auto listed = display.run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
    if (const auto hash = listed.find('#'); hash != std::string::npos) {
        std::istringstream each(listed.substr(hash + 1));
        for (std::string one; std::getline(each, one, ',');)
            topFirst.insert(topFirst.begin(), std::stoul(one, nullptr, 16));
    } else {
        // `xwininfo -children` lists them top first.
        std::istringstream lines(display.run({"xwininfo", "-root", "-children"}));
        for (std::string line; std::getline(lines, line);)
            if (const auto at = line.find("0x"); at != std::string::npos &&
                                                 line.find('"') != std::string::npos &&
                                                 line.find_first_not_of(' ') == at)
                topFirst.push_back(std::stoul(line.substr(at), nullptr, 16));
    }
    std::vector<std::string> above;
    for (const unsigned long each : topFirst) {
        if (each == std::stoul(id)) return above;
        const auto one = std::to_string(each);
        if (display.run({"xwininfo", "-id", one}).find("IsViewable") != std::string::npos)
            above.push_back(one);
    }
    return above;
}

// Whether no window shows above the one with that id all through a short
// settle: a window that comes over it, a state that must never appear, fails
// it as soon as it is seen.
::testing::AssertionResult nothingComesAbove(const XvfbDisplay& display, const std::string& id) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    do {
        if (const auto above = shownAbove(display, id); !above.empty())
            return ::testing::AssertionFailure()
                   << "a window came over it while it was to stay on top: " << ::testing::PrintToString(above);
    } while (std::chrono::steady_clock::now() < until);
    return ::testing::AssertionSuccess();
}

// With a request waiting, what a person does in the app that is no going
// to its sheet: Tab on from the Filter field, a click on a device's row, a
// click on the mirror in the device's own window, coming back from another
// program with a click into that window or with the window manager giving it
// the keyboard. Each, followed a second later (past the sheet's interval)
// by Return or by Space, leaves the sheet waiting for the user, or shows
// none over the device's window, and answers nothing: the request is still
// there to deny, and the phone's clipboard keeps what it held.
TEST_P(ApprovalWhileTypingFixture, EverydayActsDontBringTheUserToTheSheetNorLetTheNextKeyAnswer) {
    const std::string name = "Everyday Phone";
    const auto device = startWithPhoneWindow(name);
    ASSERT_FALSE(device.empty());
    // Side by side, as a person sets them to work in both: a click meant
    // for the one lands on it, whichever the window manager stacks on top.
    display->run({"xdotool", "windowsize", "--sync", window, "700", "900"});
    display->run({"xdotool", "windowmove", "--sync", window, "0", "0"});
    const auto main = display->geometry(window);
    display->run({"xdotool", "windowmove", "--sync", device, std::to_string(main.x + main.width + 10), "0"});
    const auto beside = display->geometry(device);
    ASSERT_GE(beside.x, main.x + main.width) << beside.x;
    const auto before = clipboard();
    std::unique_ptr<ChildProcess> typist;
    const auto other = startTypist(typist);
    ASSERT_TRUE(other);

    const auto inside = [](int x, int y, int left, int top, int width, int height) {
        return x > left && x < left + width && y > top && y < top + height;
    };
    // A click on what a person sees of `target`: on a part of it that the
    // waiting sheet, where it shows, doesn't cover.
    const auto clickWhatShows = [&](const AccessibilityBus::Element& target) {
        const auto all = access->elements();
        const auto sheet = std::find_if(all.begin(), all.end(), [](const AccessibilityBus::Element& e) {
            return e.role == "dialog" && e.name.rfind("An agent wants to: ", 0) == 0;
        });
        for (const double across : {0.5, 0.1, 0.9})
            for (const double down : {0.5, 0.1, 0.9}) {
                const int x = target.x + int(target.width * across), y = target.y + int(target.height * down);
                if (sheet != all.end() && inside(x, y, sheet->x, sheet->y, sheet->width, sheet->height))
                    continue;
                clickAt(x, y);
                return;
            }
        FAIL() << "the sheet covers " << target.name << ": " << access->describe();
    };
    // The mirror in the phone's own window, where a person clicks to use
    // the phone.
    const auto clickMirror = [&] {
        const auto frame = display->geometry(device);
        const auto mirror = access->waitForMatch([&](const AccessibilityBus::Element& e) {
            return e.role == "canvas" && e.name == "Mirrored screen of " + name &&
                   inside(e.middleX(), e.middleY(), frame.x, frame.y, frame.width, frame.height);
        });
        ASSERT_TRUE(mirror) << access->describe();
        clickWhatShows(*mirror);
    };
    const auto elsewhere = [&] {
        giveKeyboard(*other);
        ASSERT_TRUE(waitUntil([&] { return sameWindow(focused(), *other); }, std::chrono::seconds(30)))
            << focused();
        ASSERT_TRUE(mainWindowActive(false)) << access->describe();
    };
    struct Act {
        const char* what;
        // Where the user is as the agent asks: the Filter field of the
        // main window, or another program.
        bool inField;
        std::function<void()> act;
    };
    const Act acts[] = {
        {"Tab on from the Filter field", true,
         [&] {
             display->run({"xdotool", "key", "Tab"});
         }},
        {"a click on the device's row", true,
         [&] {
             const auto row = access->waitFor(name, "tree item");
             ASSERT_TRUE(row) << access->describe();
             clickWhatShows(*row);
         }},
        {"a click on the mirror", true, clickMirror},
        {"back from another program by a click into the device's window", false,
         [&] {
             clickMirror();
             // With no window manager a click moves no keyboard: the
             // desktop's click-to-focus does it.
             if (!manager) giveKeyboard(device);
         }},
        {"back from another program, the window manager giving the device's window the keyboard", false,
         [&] { giveKeyboard(device); }},
    };
    for (const char* key : {"Return", "space"}) {
        for (const auto& act : acts) {
            SCOPED_TRACE(std::string(act.what) + ", then " + key);
            if (act.inField) {
                ASSERT_NO_FATAL_FAILURE(goToFilterField());
            } else {
                ASSERT_NO_FATAL_FAILURE(elsewhere());
            }
            const auto& call = callInBackground({"set_clipboard", "device=" + name, "text=from the agent"});
            const auto shown = desktop->waitForShown("An agent wants to: Replace the device's clipboard");
            ASSERT_TRUE(shown) << appLog();
            if (act.inField) {
                ASSERT_TRUE(waitUntil([&] { return sheetShows(); }, std::chrono::seconds(60)));
            }
            ASSERT_NO_FATAL_FAILURE(act.act());
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            // The key, once whatever has the keyboard has taken it.
            const auto keyboard = focused();
            const auto time = userTime(keyboard);
            display->run({"xdotool", "key", key});
            EXPECT_TRUE(waitUntil([&] { return userTime(keyboard) != time; }, std::chrono::seconds(30)))
                << keyboard;
            EXPECT_FALSE(sheetActive()) << access->describe();
            if (act.inField) {
                EXPECT_TRUE(sheetAwaitsUser()) << access->describe();
            } else {
                EXPECT_FALSE(sheetShows()) << access->describe();
            }

            // Still there to deny: nothing was answered.
            ASSERT_TRUE(deniedFromNotification(*shown, call));
            EXPECT_EQ(clipboard(), before);
            ASSERT_TRUE(waitUntil([&] { return !sheetShows(); }, std::chrono::seconds(60)))
                << access->describe();
        }
    }
    typist->signal(SIGTERM);
    typist->waitForEnd(std::chrono::seconds(20));
}

// The user works in the phone's own window, with the main window open behind
// it or closed, as an agent asks: no window comes over theirs, the main
// window with its sheet or the main window opened again, and the keyboard
// stays with them; the app asks for attention instead.
TEST_P(ApprovalWhileTypingFixture, ARequestWhileTheUserIsInADeviceWindowLeavesItOnTopWithTheKeyboard) {
    const std::string name = "Desk Window Phone";
    const auto device = startWithPhoneWindow(name);
    ASSERT_FALSE(device.empty());
    const auto before = clipboard();
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "the main window closed" : "the main window open behind");
        if (closed) {
            press(window, "ctrl+w");
            ASSERT_TRUE(
                waitUntil([&] { return !display->waitForWindow("Tolvane", std::chrono::milliseconds(200)); },
                          std::chrono::seconds(30)));
        }
        giveKeyboard(device);
        ASSERT_TRUE(waitUntil([&] { return sameWindow(focused(), device); }, std::chrono::seconds(30)))
            << focused();
        ASSERT_TRUE(waitUntil([&] { return shownAbove(*display, device).empty(); }, std::chrono::seconds(30)))
            << ::testing::PrintToString(shownAbove(*display, device));
        const auto where = display->geometry(device);
        const auto mainShown = [&] {
            try {
                return !display->run({"xdotool", "search", "--onlyvisible", "--name", "^Tolvane$"}).empty();
            } catch (const std::runtime_error&) {
                return false;
            }
        };

        const auto& call = callInBackground({"set_clipboard", "device=" + name, "text=from the agent"});
        const auto shown = desktop->waitForShown("An agent wants to: Replace the device's clipboard");
        ASSERT_TRUE(shown) << appLog();
        if (!closed) {
            EXPECT_TRUE(urgent()) << hintFlags() << appLog();
        }
        EXPECT_FALSE(sheetShows()) << access->describe();
        EXPECT_TRUE(nothingComesAbove(*display, device));
        // A closed main window stays closed: mapped, a tiling window manager
        // would take its room from the device's window.
        if (closed) {
            EXPECT_FALSE(mainShown()) << "the main window was opened for the request";
        }
        const auto after = display->geometry(device);
        EXPECT_EQ(std::tie(after.x, after.y, after.width, after.height),
                  std::tie(where.x, where.y, where.width, where.height));
        EXPECT_TRUE(sameWindow(focused(), device)) << focused();
        EXPECT_FALSE(sheetShows()) << access->describe();
        if (closed) {
            // Opened from the notification, it comes with the request.
            ASSERT_TRUE(desktop->invokeUntil(shown->number, "default", [&] { return mainShown() && sheetShows(); }))
                << access->describe() << appLog();
        }
        ASSERT_TRUE(deniedFromNotification(*shown, call));
        EXPECT_EQ(clipboard(), before);
    }
}

// The main window mirrors a phone, the pointer rests on the phone's picture
// and the keyboard is in the Filter, as an agent asks. The sheet that comes
// maps where it covers neither the mirror's middle nor the pointer; a click
// there 0.05, 0.25 or 0.6 s after it maps (a person tapping the phone, as
// people do all day here) then Return and keypad Enter a second later answer
// nothing: the request still waits to be denied from its notification, and
// the phone's clipboard keeps what it held.
TEST_P(ApprovalWhileTypingFixture, AClickMeantForTheMirrorAsTheSheetMapsAndTheKeysAfterAnswerNothing) {
    const std::string name = "Plain Sim";
    phone = simulators.create(name);
    simulators.boot(phone);
    startWith({{"autoMirror", true}}, name);
    const auto main = display->waitForWindow("Tolvane");
    ASSERT_TRUE(main) << app->standardError();
    window = *main;
    display->run({"xdotool", "windowsize", "--sync", window, "1280", "900"});
    display->run({"xdotool", "windowmove", "--sync", window, "0", "0"});
    giveKeyboard(window);
    chooseRow(name);
    const auto mirror = access->waitForMatch([&](const AccessibilityBus::Element& e) {
        return e.role == "canvas" && e.name == "Mirrored screen of " + name;
    });
    ASSERT_TRUE(mirror) << access->describe();
    const auto before = clipboard();
    const auto dialog = [&]() -> std::optional<AccessibilityBus::Element> {
        for (const auto& e : access->elements())
            if (e.role == "dialog" && e.name.rfind("An agent wants to: ", 0) == 0) return e;
        return std::nullopt;
    };
    for (const int after : {50, 250, 600}) {
        SCOPED_TRACE(std::to_string(after) + " ms after the sheet maps");
        // The keyboard in the Filter (the window is named after the phone
        // it shows).
        giveKeyboard(window);
        const auto field = access->waitFor("Filter Devices", "text");
        ASSERT_TRUE(field) << access->describe();
        clickAt(field->middleX(), field->middleY());
        ASSERT_TRUE(waitUntil([&] { return inFilterField(); }, std::chrono::seconds(30))) << access->describe();
        // The pointer rests on the phone's picture.
        display->run({"xdotool", "mousemove", "--sync", std::to_string(mirror->middleX()),
                      std::to_string(mirror->middleY())});
        const auto& call = callInBackground({"set_clipboard", "device=" + name, "text=from the agent"});
        const auto shown = desktop->waitForShown("An agent wants to: Replace the device's clipboard");
        ASSERT_TRUE(shown) << appLog();
        ASSERT_TRUE(waitUntil([&] { return sheetShows(); }, std::chrono::seconds(60)));
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
        display->run({"xdotool", "click", "1"});
        const auto sheet = dialog();
        ASSERT_TRUE(sheet) << access->describe();
        const auto covers = [&](int x, int y) {
            return x >= sheet->x && x < sheet->x + sheet->width && y >= sheet->y && y < sheet->y + sheet->height;
        };
        EXPECT_FALSE(covers(mirror->middleX(), mirror->middleY()))
            << "the sheet maps over the pointer on the mirror: " << access->describe();
        for (const char* key : {"Return", "KP_Enter"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            // The key, once whatever has the keyboard has taken it.
            const auto keyboard = focused();
            const auto time = userTime(keyboard);
            display->run({"xdotool", "key", key});
            EXPECT_TRUE(waitUntil([&] { return userTime(keyboard) != time; }, std::chrono::seconds(30)))
                << key << " never reached " << keyboard;
            EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << key;
        }
        ASSERT_TRUE(deniedFromNotification(*shown, call));
        EXPECT_EQ(clipboard(), before);
        ASSERT_TRUE(waitUntil([&] { return !sheetShows(); }, std::chrono::seconds(60))) << access->describe();
    }
}

// A person taps the phone's picture in the main window, the pointer on its
// upper part, as an agent asks; they tap again a second after the sheet maps
// and a second after that, at the same spot, then press Return. The sheet
// maps clear of the phone's drawn screen, so the taps reach the phone, never
// the sheet, and the Return answers nothing: the request waits to be denied
// from its notification, and the clipboard keeps what it held. `size`: the
// main window's, unless a tiling window manager sets it.
void tapsOnThePhoneThenReturnAnswerNothing(ApprovalWhileTypingFixture& test, std::optional<std::pair<int, int>> size) {
    const std::string name = "Plain Sim";
    test.phone = test.simulators.create(name);
    test.simulators.boot(test.phone);
    test.startWith({{"autoMirror", true}}, name);
    const auto main = test.display->waitForWindow("Tolvane");
    ASSERT_TRUE(main) << test.app->standardError();
    test.window = *main;
    if (size) {
        test.display->run({"xdotool", "windowsize", "--sync", test.window, std::to_string(size->first),
                           std::to_string(size->second)});
        test.display->run({"xdotool", "windowmove", "--sync", test.window, "0", "0"});
    }
    test.giveKeyboard(test.window);
    test.chooseRow(name);
    const auto mirror = test.access->waitForMatch([&](const AccessibilityBus::Element& e) {
        return e.role == "canvas" && e.name == "Mirrored screen of " + name;
    });
    ASSERT_TRUE(mirror) << test.access->describe();
    const auto before = test.clipboard();
    // The pointer rests on the phone's middle as the agent asks; then the
    // person moves up the phone's screen to tap a row there.
    test.display->run({"xdotool", "mousemove", "--sync", std::to_string(mirror->middleX()),
                       std::to_string(mirror->middleY())});
    const std::string x = std::to_string(mirror->middleX());
    const std::string y = std::to_string(mirror->y + mirror->height / 5);
    const auto& call = test.callInBackground({"set_clipboard", "device=" + name, "text=from the agent"});
    const auto shown = test.desktop->waitForShown("An agent wants to: Replace the device's clipboard");
    ASSERT_TRUE(shown) << test.appLog();
    ASSERT_TRUE(waitUntil([&] { return test.sheetShows(); }, std::chrono::seconds(60)));
    // The person's own pace, which is what is tried here: a tap a second
    // after the sheet maps, another a second later at the same spot.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    test.display->run({"xdotool", "mousemove", "--sync", x, y});
    for (const int pause : {100, 1000}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        test.display->run({"xdotool", "click", "1"});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto keyboard = test.focused();
    const auto time = test.userTime(keyboard);
    test.display->run({"xdotool", "key", "Return"});
    EXPECT_TRUE(waitUntil([&] { return test.userTime(keyboard) != time; }, std::chrono::seconds(30)))
        << "Return never reached " << keyboard;
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the taps on the phone and the Return answered the request";
    ASSERT_TRUE(test.deniedFromNotification(*shown, call));
    EXPECT_EQ(test.clipboard(), before);
}

TEST_P(ApprovalWhileTypingFixture, TapsOnThePhoneAfterTheSheetMapsThenReturnAnswerNothing) {
    tapsOnThePhoneThenReturnAnswerNothing(*this, std::make_pair(1280, 900));
}

// Under a window manager that tiles, as on the others: the user types in the
// phone's own window, the main window closed, as an agent asks. The main
// window isn't opened for the request (mapped, it would take half the
// device window's room, and the mirror would move under the user's next
// tap); the device window keeps its place, size and the keyboard, and the
// request waits to be answered from its notification.
struct ApprovalUnderTilingFixture : ApprovalWhileTypingFixture {};

TEST_P(ApprovalUnderTilingFixture, AClosedMainWindowStaysClosedAndTheDeviceWindowKeepsItsPlace) {
    const std::string name = "Tiled Phone";
    const auto device = startWithPhoneWindow(name);
    ASSERT_FALSE(device.empty());
    const auto before = clipboard();
    press(window, "ctrl+w");
    ASSERT_TRUE(waitUntil([&] { return !display->waitForWindow("Tolvane", std::chrono::milliseconds(200)); },
                          std::chrono::seconds(30)));
    giveKeyboard(device);
    ASSERT_TRUE(waitUntil([&] { return sameWindow(focused(), device); }, std::chrono::seconds(30))) << focused();
    // The device window alone on the workspace, once the tiling has settled.
    XvfbDisplay::Geometry where{};
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto now = display->geometry(device);
            const bool still = now.x == where.x && now.y == where.y && now.width == where.width &&
                               now.height == where.height;
            where = now;
            return still;
        },
        std::chrono::seconds(30)));
    const auto& call = callInBackground({"set_clipboard", "device=" + name, "text=from the agent"});
    const auto shown = desktop->waitForShown("An agent wants to: Replace the device's clipboard");
    ASSERT_TRUE(shown) << appLog();
    // Over a settle, nothing moves: no main window maps, the device window
    // keeps its frame.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    do {
        ASSERT_FALSE(display->waitForWindow("Tolvane", std::chrono::milliseconds(100)))
            << "the main window was opened for the request";
        const auto now = display->geometry(device);
        ASSERT_EQ(std::tie(now.x, now.y, now.width, now.height), std::tie(where.x, where.y, where.width, where.height))
            << "the device window was moved or resized";
    } while (std::chrono::steady_clock::now() < until);
    EXPECT_TRUE(sameWindow(focused(), device)) << focused();
    ASSERT_TRUE(deniedFromNotification(*shown, call));
    EXPECT_EQ(clipboard(), before);
}

// Tiled, the main window fills the screen.
TEST_P(ApprovalUnderTilingFixture, TapsOnThePhoneAfterTheSheetMapsThenReturnAnswerNothing) {
    tapsOnThePhoneThenReturnAnswerNothing(*this, std::nullopt);
}

// The crowded desk: one phone's own window maximised, the main window on
// top of it mirroring another phone, on a small laptop's 1024×768 screen.
// The main window fills the screen, and no place in it is clear of both
// phones' pictures, so the sheet maps over the phone the person is tapping.
struct ApprovalOverThePhonesFixture : ApprovalWhileTypingFixture {
    std::string device;                               // the other phone's own window
    std::optional<AccessibilityBus::Element> mirror;  // the mirror in the main window

    ApprovalOverThePhonesFixture() { screenSize = "1024x768x24"; }

    static std::optional<AccessibilityBus::Element> shownSheet(
        const std::vector<AccessibilityBus::Element>& all) {
        for (const auto& e : all)
            if (e.role == "dialog" && e.name.rfind("An agent wants to: ", 0) == 0 && e.showing() &&
                e.width > 0)
                return e;
        return std::nullopt;
    }

    // One phone's own window maximised as a person does it, with a double
    // click on its title bar, and the main window on top, mirroring the
    // other, `name` (`phone`).
    void crowdDesk(const std::string& name) {
        device = startWithPhoneWindow("Window Phone", name);
        ASSERT_FALSE(device.empty());
        const auto extents = frameExtents(device);
        ASSERT_TRUE(extents);
        const int top = extents->top;
        std::istringstream info(display->run({"xwininfo", "-id", device}));
        int x = 0, y = 0, width = 0;
        for (std::string line; std::getline(info, line);) {
            const int value = std::atoi(line.c_str() + line.find(':') + 1);
            if (line.find("Absolute upper-left X") != std::string::npos) x = value;
            if (line.find("Absolute upper-left Y") != std::string::npos) y = value;
            if (line.find("Width:") != std::string::npos) width = value;
        }
        clickAt(x + width / 2, y - top / 2, 1, 2);
        const auto maximised = [&] {
            const auto state = display->run({"xprop", "-id", device, "_NET_WM_STATE"});
            return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
                   state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
        };
        ASSERT_TRUE(waitUntil(maximised, std::chrono::seconds(30)))
            << display->run({"xprop", "-id", device, "_NET_WM_STATE"});
        giveKeyboard(window);
        ASSERT_TRUE(waitUntil([&] { return stackedAbove(window, device); }, std::chrono::seconds(30)))
            << ::testing::PrintToString(stacking());
        ASSERT_TRUE(mainWindowActive(true)) << access->describe();
        const auto row = access->waitFor(name, "tree item");
        ASSERT_TRUE(row) << access->describe();
        clickAt(row->middleX(), row->middleY());
        mirror = access->waitForMatch([&](const AccessibilityBus::Element& e) {
            return e.role == "canvas" && e.name == "Mirrored screen of " + name && e.width > 0;
        });
        ASSERT_TRUE(mirror) << access->describe();
        ASSERT_NO_FATAL_FAILURE(findPicture());
    }

    // Where the phone's picture lies in the mirror, as the screen shows it
    // before any sheet: its dark bezel's extent along the mirror's middle
    // row, and down a column just inside the bezel's left edge.
    struct Box {
        int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom past it
    } picture;
    void findPicture() {
        const auto file = artifactPath("crowded-desk.png");
        ASSERT_TRUE(waitUntil(
            [&] {
                display->screenshot(file);
                const auto bytes = readFile(file);
                const auto shot =
                    ImageEncoding::decodePNG(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
                if (!shot) return false;
                constexpr int dark = 90;
                const auto luma = [&](int x, int y) { return lumaAt(*shot, x, y); };
                const int x0 = std::max(0, mirror->x), x1 = std::min(shot->width, mirror->x + mirror->width);
                const int y0 = std::max(0, mirror->y),
                          y1 = std::min(shot->height, mirror->y + mirror->height);
                const int row = (y0 + y1) / 2;
                picture = {};
                for (int x = x0; x < x1; ++x)
                    if (luma(x, row) < dark) {
                        if (picture.right == 0) picture.left = x;
                        picture.right = x + 1;
                    }
                const int column = picture.left + 8;
                if (picture.right - picture.left < 100) return false;
                picture.top = picture.bottom = row;
                while (picture.top > y0 && luma(column, picture.top - 1) < dark) --picture.top;
                while (picture.bottom < y1 && luma(column, picture.bottom) < dark) ++picture.bottom;
                return picture.bottom - picture.top > 200;
            },
            std::chrono::seconds(60)))
            << "no phone drawn in the mirror; see " << file;
    }

    // An agent asks, with the pointer resting low on the phone's picture;
    // a second after the sheet maps the person taps the phone where the
    // sheet now lies over it, on one of its buttons (Allow Once if that one
    // does), which brings them to the sheet. Gives the call, where they
    // tapped and where the sheet stood.
    struct Asked {
        const Aside<std::string>* call = nullptr;
        NotificationServiceOnBus::Shown shown;
        std::chrono::steady_clock::time_point mapped;
        int x = 0, y = 0;
        AccessibilityBus::Element at;  // the sheet as it mapped
        std::string sheet;             // its X window
    };
    std::optional<Asked> askAndTap(const std::string& name, const std::string& text) {
        std::optional<Asked> asked;
        [&] {
            display->run({"xdotool", "mousemove", std::to_string((picture.left + picture.right) / 2),
                          std::to_string(picture.top + (picture.bottom - picture.top) * 4 / 5)});
            Asked a;
            a.call = &callInBackground({"set_clipboard", "device=" + name, "text=" + text});
            const auto shown = desktop->waitForShown("An agent wants to: Replace the device's clipboard");
            ASSERT_TRUE(shown) << appLog();
            a.shown = *shown;
            std::optional<AccessibilityBus::Element> sheet;
            ASSERT_TRUE(waitUntil([&] { return (sheet = shownSheet(access->elements())).has_value(); },
                                  std::chrono::seconds(60)))
                << access->describe();
            a.mapped = std::chrono::steady_clock::now();
            a.at = *sheet;
            // What the sheet and the picture share.
            const int left = std::max(sheet->x, picture.left),
                      right = std::min(sheet->x + sheet->width, picture.right);
            const int top = std::max(sheet->y, picture.top),
                      bottom = std::min(sheet->y + sheet->height, picture.bottom);
            ASSERT_TRUE(left < right && top < bottom)
                << "the sheet found a place clear of the phone's picture: " << access->describe();
            bool onButton = false;
            for (const char* button : {"Deny", "Always Allow", "Allow Once"}) {
                const auto b = access->waitFor(button, "push button");
                ASSERT_TRUE(b) << access->describe();
                if (b->middleX() >= left && b->middleX() < right && b->middleY() >= top &&
                    b->middleY() < bottom) {
                    std::tie(a.x, a.y) = std::make_pair(b->middleX(), b->middleY());
                    onButton = true;
                }
            }
            ASSERT_TRUE(onButton)
                << "none of the sheet's buttons lies over the phone's picture, which runs from "
                << picture.left << "," << picture.top << " to " << picture.right << "," << picture.bottom
                << ": " << access->describe();
            const auto found = sheetWindow();
            ASSERT_TRUE(found);
            a.sheet = *found;
            std::this_thread::sleep_until(a.mapped + std::chrono::seconds(1));
            clickAt(a.x, a.y);
            ASSERT_TRUE(sheetHasKeyboard()) << access->describe();
            asked = a;
        }();
        return asked;
    }
};

// Over the phone, taps are the person using the phone: a tap a second after
// the sheet maps brings them to it, a second tap two seconds later 2, 5 or
// 30 px from the first, and a Return 0.3 s after it, answer nothing: the
// call still waits to be denied from its notification, and the phone's
// clipboard keeps what it held. What does count: the keyboard moved onto
// Allow Once with Tab, then Return; and the pointer taken off the sheet and
// brought back onto Allow Once, then a click there a second later. Each
// allows the call, which reaches the phone.
TEST_P(ApprovalOverThePhonesFixture, TapsOnTheSheetOverThePhoneAnswerNothingButALookAtItsButtonsDoes) {
    const std::string name = "Crowded Phone";
    ASSERT_NO_FATAL_FAILURE(crowdDesk(name));
    const auto before = clipboard();
    for (const int offset : {2, 5, 30}) {
        SCOPED_TRACE(std::to_string(offset) + " px from the tap that brought them");
        const auto asked = askAndTap(name, "tapped " + std::to_string(offset));
        ASSERT_TRUE(asked);
        if (offset == 2) display->screenshot(artifactPath("sheet-over-the-phone.png"));
        std::this_thread::sleep_until(asked->mapped + std::chrono::seconds(3));
        // The sheet stayed where the tap that brought them found it: shown
        // again as the window's own, it didn't jump from under the pointer.
        const auto sheet = shownSheet(access->elements());
        ASSERT_TRUE(sheet) << access->describe();
        EXPECT_TRUE(sheet->x == asked->at.x && sheet->y == asked->at.y)
            << "the sheet moved from " << asked->at.x << "," << asked->at.y << " to " << sheet->x << ","
            << sheet->y;
        // Toward the sheet's middle, as a person tapping round a row does.
        clickAt(asked->x + (asked->x < sheet->middleX() ? offset : -offset), asked->y);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto time = userTime(asked->sheet);
        display->run({"xdotool", "key", "Return"});
        EXPECT_TRUE(waitUntil(
            [&] {
                return userTime(asked->sheet) != time ||
                       asked->call->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            },
            std::chrono::seconds(30)))
            << "the sheet never took the Return";
        ASSERT_TRUE(deniedFromNotification(asked->shown, *asked->call));
        EXPECT_EQ(clipboard(), before);
        ASSERT_TRUE(waitUntil([&] { return !sheetShows(); }, std::chrono::seconds(60))) << access->describe();
    }

    const auto armed = [](const AccessibilityBus::Element& e) {
        return e.name == "Allow Once" && e.role == "push button" && e.enabled();
    };
    {
        SCOPED_TRACE("Tab onto Allow Once, then Return");
        const auto asked = askAndTap(name, "from the keyboard");
        ASSERT_TRUE(asked);
        ASSERT_TRUE(access->waitForMatch(armed)) << access->describe();
        ASSERT_TRUE(returnAnswersOnceLookedAt(asked->sheet, *asked->call));
        ASSERT_EQ(asked->call->wait_for(std::chrono::seconds(160)), std::future_status::ready);
        EXPECT_EQ(asked->call->get().find("Declined"), std::string::npos) << asked->call->get();
        EXPECT_EQ(clipboard(), "from the keyboard");
        ASSERT_TRUE(waitUntil([&] { return !sheetShows(); }, std::chrono::seconds(60))) << access->describe();
    }
    {
        SCOPED_TRACE("off the sheet and back onto Allow Once, a moment there, then a click");
        const auto asked = askAndTap(name, "from the pointer");
        ASSERT_TRUE(asked);
        const auto sheet = shownSheet(access->elements());
        ASSERT_TRUE(sheet) << access->describe();
        // Off the sheet, beside it, then back onto Allow Once, where the
        // person aims and clicks within a second: they answer within about
        // two seconds of coming.
        const int off = sheet->x > 40 ? sheet->x - 30 : sheet->x + sheet->width + 30;
        display->run({"xdotool", "mousemove", "--sync", std::to_string(off), std::to_string(asked->y)});
        const auto allow = access->waitForMatch(armed);
        ASSERT_TRUE(allow) << access->describe();
        display->run({"xdotool", "mousemove", "--sync", std::to_string(allow->middleX()),
                      std::to_string(allow->middleY())});
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        display->run({"xdotool", "click", "1"});
        ASSERT_EQ(asked->call->wait_for(std::chrono::seconds(160)), std::future_status::ready);
        EXPECT_EQ(asked->call->get().find("Declined"), std::string::npos) << asked->call->get();
        EXPECT_EQ(clipboard(), "from the pointer");
    }
}

// A person taps their way down the phone's picture under the sheet, 0.8 s
// apart, along one of its answers' column: a tap brings them to the sheet,
// the next lands 1 px below its frame, on the phone, and the walk comes back
// up over the sheet in steps of 12 to 37 px, the last on the answer. Then
// Return. Nothing answers, whichever answer the walk ends on (Always Allow,
// which is kept, among them): the call waits to be denied from its
// notification, the phone's clipboard keeps what it held, the saved
// settings allow nothing for good, and the hint row says what answers.
TEST_P(ApprovalOverThePhonesFixture, TapsWalkingAcrossTheSheetsEdgeAndBackOntoAnAnswerAnswerNothing) {
    const std::string name = "Walked Phone";
    ASSERT_NO_FATAL_FAILURE(crowdDesk(name));
    const auto before = clipboard();
    for (const std::string answer : {"Always Allow", "Allow Once", "Deny"}) {
        SCOPED_TRACE("the walk ends on " + answer);
        const auto asked = askAndTap(name, "walked onto " + answer);
        ASSERT_TRUE(asked);
        const auto sheet = shownSheet(access->elements());
        ASSERT_TRUE(sheet) << access->describe();
        const auto button = access->waitFor(answer, "push button");
        ASSERT_TRUE(button) << access->describe();
        const auto frame = frameExtents(asked->sheet);
        ASSERT_TRUE(frame);
        const int x = button->middleX();
        const int below = sheet->y + sheet->height + frame->bottom;  // the first row under its frame
        ASSERT_LT(below, picture.bottom) << "the phone's picture ends above the sheet's lower edge";
        // Down to the phone 1 px below the sheet, then back up in steps no
        // longer than 37 px, the first 12 px above the edge.
        std::vector<int> ys{below, below - 13};
        for (int y = below - 13; y - 37 > button->middleY();) ys.push_back(y -= 30);
        ys.push_back(button->middleY());
        for (const int y : ys) {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            tapAt(x, y);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto time = userTime(asked->sheet);
        display->run({"xdotool", "key", "Return"});
        EXPECT_TRUE(waitUntil(
            [&] {
                return userTime(asked->sheet) != time ||
                       asked->call->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            },
            std::chrono::seconds(30)))
            << "the sheet never took the Return";
        if (answer == "Always Allow") display->screenshot(artifactPath("walk-onto-always-allow.png"));
        EXPECT_EQ(asked->call->wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the walk answered: " << asked->call->get();
        EXPECT_TRUE(hintSays(ApprovalSheet::pointText().toStdString())) << access->describe();
        EXPECT_FALSE(clipboardAllowedForGood());
        ASSERT_TRUE(deniedFromNotification(asked->shown, *asked->call));
        EXPECT_EQ(clipboard(), before);
        EXPECT_FALSE(clipboardAllowedForGood());
        ASSERT_TRUE(waitUntil([&] { return !sheetShows(); }, std::chrono::seconds(60))) << access->describe();
    }
}

// The main window mirrors a phone, and the sheet that comes maps clear of
// its picture; the user has come to it with F6, or not yet. Then the sheet
// is moved over the phone (dragged by its title bar, or moved by the window
// manager), or the main window is moved under it so that the phone lies
// under the sheet. A second later the person taps the phone there, twice
// (the first brings them to a sheet that waits for them), and presses
// Return: nothing answers, and nothing is kept for good.
using ApprovalMovedOverThePhoneFixture = ApprovalWhileTypingFixture;

TEST_P(ApprovalMovedOverThePhoneFixture, TapsAndReturnOnASheetMovedOverThePhoneAnswerNothing) {
    const std::string name = "Moved Sim";
    phone = simulators.create(name);
    simulators.boot(phone);
    startWith({{"autoMirror", true}}, name);
    const auto main = display->waitForWindow("Tolvane");
    ASSERT_TRUE(main) << app->standardError();
    window = *main;
    display->run({"xdotool", "windowsize", "--sync", window, "1280", "900"});
    display->run({"xdotool", "windowmove", "--sync", window, "0", "0"});
    giveKeyboard(window);
    chooseRow(name);
    const auto mirrorNow = [&] {
        return access->waitForMatch([&](const AccessibilityBus::Element& e) {
            return e.role == "canvas" && e.name == "Mirrored screen of " + name && e.width > 0;
        });
    };
    ASSERT_TRUE(mirrorNow()) << access->describe();
    const auto before = clipboard();
    const auto sheetNow = [&] {
        std::optional<AccessibilityBus::Element> found;
        waitUntil([&] { return (found = ApprovalOverThePhonesFixture::shownSheet(access->elements())).has_value(); },
                  std::chrono::seconds(60));
        return found;
    };
    // Moves the sheet (X window `id`, shown at `sheet`) so that its middle
    // lies on the phone's middle, or the main window so that the phone's
    // middle lies under the sheet's.
    struct Move {
        const char* what;
        bool cameFirst;  // the user came to the sheet with F6 before it moved
        std::function<void(const std::string& id, const AccessibilityBus::Element& sheet,
                           const AccessibilityBus::Element& mirror)>
            move;
    };
    const std::vector<Move> moves{
        {"the sheet dragged by its title bar", true,
         [&](const std::string& id, const AccessibilityBus::Element& sheet, const AccessibilityBus::Element& mirror) {
             const auto frame = frameExtents(id);
             ASSERT_TRUE(frame);
             const int x = sheet.middleX(), y = sheet.y - frame->top / 2;
             display->run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
             display->run({"xdotool", "mousedown", "1"});
             for (int step = 1; step <= 10; ++step)
                 display->run({"xdotool", "mousemove", "--sync",
                               std::to_string(x + (mirror.middleX() - sheet.middleX()) * step / 10),
                               std::to_string(y + (mirror.middleY() - sheet.middleY()) * step / 10)});
             display->run({"xdotool", "mouseup", "1"});
         }},
        {"the sheet moved by the window manager", false,
         [&](const std::string& id, const AccessibilityBus::Element& sheet, const AccessibilityBus::Element& mirror) {
             const auto at = display->geometry(id);
             display->run({"xdotool", "windowmove", "--sync", id,
                           std::to_string(at.x + mirror.middleX() - sheet.middleX()),
                           std::to_string(at.y + mirror.middleY() - sheet.middleY())});
         }},
        {"the main window moved under the sheet", true,
         [&](const std::string&, const AccessibilityBus::Element& sheet, const AccessibilityBus::Element& mirror) {
             const auto at = display->geometry(window);
             display->run({"xdotool", "windowmove", "--sync", window,
                           std::to_string(at.x + sheet.middleX() - mirror.middleX()),
                           std::to_string(at.y + sheet.middleY() - mirror.middleY())});
         }},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.what);
        display->run({"xdotool", "windowmove", "--sync", window, "0", "0"});
        giveKeyboard(window);
        const auto mirror = mirrorNow();
        ASSERT_TRUE(mirror) << access->describe();
        // The pointer rests on the phone as the agent asks.
        display->run({"xdotool", "mousemove", "--sync", std::to_string(mirror->middleX()),
                      std::to_string(mirror->middleY())});
        const auto& call = callInBackground({"set_clipboard", "device=" + name, "text=from the agent"});
        const auto shown = desktop->waitForShown("An agent wants to: Replace the device's clipboard");
        ASSERT_TRUE(shown) << appLog();
        const auto sheet = sheetNow();
        ASSERT_TRUE(sheet) << access->describe();
        const auto id = sheetWindow();
        ASSERT_TRUE(id);
        const auto covers = [](const AccessibilityBus::Element& a, int x, int y) {
            return x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height;
        };
        ASSERT_FALSE(covers(*sheet, mirror->middleX(), mirror->middleY())) << access->describe();
        if (m.cameFirst) {
            display->run({"xdotool", "key", "F6"});
            ASSERT_TRUE(sheetHasKeyboard()) << access->describe();
        }
        ASSERT_NO_FATAL_FAILURE(m.move(*id, *sheet, *mirror));
        // The phone's middle under the sheet, once both have moved.
        std::optional<AccessibilityBus::Element> movedSheet, movedMirror;
        ASSERT_TRUE(waitUntil(
            [&] {
                movedSheet = ApprovalOverThePhonesFixture::shownSheet(access->elements());
                movedMirror = mirrorNow();
                return movedSheet && movedMirror && covers(*movedSheet, movedMirror->middleX(), movedMirror->middleY());
            },
            std::chrono::seconds(30)))
            << access->describe();
        if (std::string(m.what).find("main window") != std::string::npos)
            display->screenshot(artifactPath(std::string("phone-moved-under-the-sheet-") + GetParam() + ".png"));
        // The person's own pace: a tap a second later, another a second
        // after that, at the same spot, then Return.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        tapAt(movedMirror->middleX(), movedMirror->middleY());
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        display->run({"xdotool", "click", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto keyboard = focused();
        const auto time = userTime(keyboard);
        display->run({"xdotool", "key", "Return"});
        EXPECT_TRUE(waitUntil([&] { return userTime(keyboard) != time; }, std::chrono::seconds(30)))
            << "Return never reached " << keyboard;
        EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the taps and the Return answered: " << call.get();
        ASSERT_TRUE(deniedFromNotification(*shown, call));
        EXPECT_EQ(clipboard(), before);
        EXPECT_FALSE(clipboardAllowedForGood());
        ASSERT_TRUE(waitUntil([&] { return !sheetShows(); }, std::chrono::seconds(60))) << access->describe();
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, ApprovalMovedOverThePhoneFixture, ::testing::Values("xfwm4", "openbox"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(Desktops, ApprovalOverThePhonesFixture, ::testing::Values("xfwm4", "openbox"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(TilingDesktops, ApprovalUnderTilingFixture, ::testing::Values("i3"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(Desktops, ApprovalWhileTypingFixture, ::testing::Values("none", "xfwm4", "openbox"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });
