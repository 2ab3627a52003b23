#pragma once
// The windowed app with the desktop's accessibility bus beside it, for the
// tests that find its controls by their accessible names and roles, as an
// assistive tool finds them. The bus starts before the app, which joins it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "AccessibilityBus.h"
#include "Deadlines.h"
#include "WindowedAppFixture.h"

namespace tolvane::testing {

struct AccessibleAppFixture : WindowedAppFixture {
    std::unique_ptr<AccessibilityBus> access;

    void SetUp() override {
        WindowedAppFixture::SetUp();
        access = std::make_unique<AccessibilityBus>(dir / "a11y");
    }
    void TearDown() override {
        WindowedAppFixture::TearDown();
        access.reset();
    }

    // An agent's call run beside the test that ends with the app (its
    // `tolvane-cli` waits for the app's answer): its output once it ends.
    // Held until the app has gone, so that a test that fails before the
    // answer ends the call with the app rather than waiting for it.
    const Aside<std::string>& besideTheApp(std::function<std::string()> call) {
        return callsBeside.emplace_back(std::move(call));
    }
    std::deque<Aside<std::string>> callsBeside;

    // The object of `role` named `name` that shows under `parent` now, at
    // any depth below it; none when none does.
    std::optional<AccessibilityBus::Element> findUnder(const AccessibilityBus::Element& parent,
                                                       const std::string& name, const std::string& role) {
        return findUnder(
            parent, [&](const AccessibilityBus::Element& e) { return e.name == name && e.role == role; });
    }
    std::optional<AccessibilityBus::Element> findUnder(
        const AccessibilityBus::Element& parent,
        const std::function<bool(const AccessibilityBus::Element&)>& wanted) {
        const auto all = access->elements();
        auto at = std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.path == parent.path; });
        if (at == all.end()) return std::nullopt;
        for (auto e = std::next(at); e != all.end() && e->depth > at->depth; ++e)
            if (wanted(*e)) return *e;
        return std::nullopt;
    }
    bool under(const AccessibilityBus::Element& parent, const std::string& name, const std::string& role) {
        return findUnder(parent, name, role).has_value();
    }
    // The same once it shows, within the timeout: what a test expects to be
    // there is asked for again, since a read of the bus can come back before
    // the application has told it all.
    std::optional<AccessibilityBus::Element> waitUnder(
        const AccessibilityBus::Element& parent,
        const std::function<bool(const AccessibilityBus::Element&)>& wanted,
        std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::optional<AccessibilityBus::Element> found;
        waitUntil(
            [&] {
                found = findUnder(parent, wanted);
                return found.has_value();
            },
            timeout);
        return found;
    }
    std::optional<AccessibilityBus::Element> waitUnder(const AccessibilityBus::Element& parent,
                                                       const std::string& name, const std::string& role) {
        return waitUnder(
            parent, [&](const AccessibilityBus::Element& e) { return e.name == name && e.role == role; });
    }

    // The notification named `name` (a line that tells of a failure), once
    // it shows; none as soon as a label of that name shows, which a screen
    // reader doesn't speak as it comes.
    std::optional<AccessibilityBus::Element> waitForNotification(const std::string& name) {
        std::optional<AccessibilityBus::Element> heard, unheard;
        const auto look = [&] {
            for (const auto& e : access->elements())
                if (e.name == name && e.width > 0 && e.height > 0) {
                    if (e.role == "notification") heard = e;
                    if (e.role == "label") unheard = e;
                }
            return unheard.has_value();
        };
        const auto result = waitUnless([&] { return heard.has_value(); },
                                       "the line shows as a label, not a notification", look);
        if (!result) ADD_FAILURE() << result.message() << ": " << name;
        return heard;
    }

    // The hand-off banner named by its title and reason, as a screen reader
    // hears it: a notification named "<title>. <reason>", once it shows.
    // None as soon as the banner (what holds an "I'm Done") of that title or
    // reason shows otherwise: under other words, or as no notification.
    std::optional<AccessibilityBus::Element> waitForHandOffBanner(const std::string& title,
                                                                  const std::string& reason) {
        const std::string name = title + ". " + reason;
        std::optional<AccessibilityBus::Element> banner, wrong;
        const auto look = [&] {
            const auto all = access->elements();
            for (auto done = all.begin(); done != all.end(); ++done) {
                if (done->name != "I'm Done" || done->role != "push button") continue;
                // What holds the button: the object before it one level up.
                const auto holder = std::find_if(std::make_reverse_iterator(done), all.rend(),
                                                 [&](const auto& e) { return e.depth == done->depth - 1; });
                if (holder == all.rend()) continue;
                // Who asks may come between them.
                const bool named = holder->name == name ||
                                   (holder->name.rfind(title + ". Asked by ", 0) == 0 &&
                                    holder->name.size() > name.size() &&
                                    holder->name.compare(holder->name.size() - reason.size() - 2, std::string::npos,
                                                         ". " + reason) == 0);
                if (named && holder->role == "notification")
                    banner = *holder;
                else if (holder->name.find(title) != std::string::npos ||
                         holder->name.find(reason) != std::string::npos)
                    wrong = *holder;
            }
            return wrong.has_value();
        };
        const auto result = waitUnless([&] { return banner.has_value(); },
                                       "the banner shows under other words or as no notification", look);
        if (!result)
            ADD_FAILURE() << result.message()
                          << (wrong ? ": [" + wrong->role + "] \"" + wrong->name + "\"" : "");
        return banner;
    }

    // The user goes to the approval sheet that shows beside what they do in
    // the app, with the key that takes the keyboard there (F6), once it
    // shows: the sheet has the keyboard then, as the bus tells it. It fails
    // as soon as the sheet shows waiting for the user still once the app
    // has taken the key: the window that had the keyboard has the key's
    // time as its user's last, and the bus has answered since.
    ::testing::AssertionResult goToApprovalSheet() {
        const auto asking = [](const AccessibilityBus::Element& e) {
            return e.role == "dialog" && e.name.rfind("An agent wants to: ", 0) == 0;
        };
        if (!access->waitForMatch(asking)) return ::testing::AssertionFailure() << "no approval sheet showed";
        auto keyboard = display->run({"xdotool", "getwindowfocus"});
        while (!keyboard.empty() && (keyboard.back() == '\n' || keyboard.back() == ' ')) keyboard.pop_back();
        const auto before = userTime(keyboard);
        display->run({"xdotool", "key", "F6"});
        bool taken = false;  // as of an earlier look
        return waitUnless([&] { return sheetActive(); },
                          "the app took the F6 and the sheet shows waiting for the user to go to it",
                          [&] {
                              const bool takenBefore = taken;
                              taken = taken || userTime(keyboard) != before;
                              return takenBefore && sheetAwaitsUser();
                          });
    }
    // Whether a sheet shows still waiting for the user to go to it, its line
    // telling how: the contrary of the user having come to it.
    bool sheetAwaitsUser() {
        const auto all = access->elements();
        return std::any_of(all.begin(), all.end(), [](const AccessibilityBus::Element& e) {
            const std::string line = "To answer, click here or press F6.";
            return e.showing() && e.name.size() >= line.size() &&
                   e.name.compare(e.name.size() - line.size(), line.size(), line) == 0;
        });
    }
    // Whether an approval sheet has the keyboard now, as the bus tells it.
    bool sheetActive() {
        const auto all = access->elements();
        return std::any_of(all.begin(), all.end(), [](const AccessibilityBus::Element& e) {
            return e.role == "dialog" && e.name.rfind("An agent wants to: ", 0) == 0 && e.active();
        });
    }
    // The X time of the last key or click the app took in the X window, as
    // it tells the window manager (on a window of its own where it names
    // one); 0 before any, or for what is no window of the app's (the
    // keyboard at the root).
    std::uint32_t userTime(const std::string& window) {
        try {
            std::string timed = window;
            const auto named = display->run({"xprop", "-id", window, "_NET_WM_USER_TIME_WINDOW"});
            const std::string id = "window id # ";
            if (const auto at = named.find(id); at != std::string::npos)
                timed = named.substr(at + id.size(),
                                     named.find_first_of("\n ", at + id.size()) - (at + id.size()));
            const auto time = display->run({"xprop", "-id", timed, "_NET_WM_USER_TIME"});
            const auto equals = time.find("= ");
            return equals == std::string::npos
                       ? 0
                       : static_cast<std::uint32_t>(std::stoul(time.substr(equals + 2)));
        } catch (const std::exception&) {
            return 0;
        }
    }

    // The focus after a key, once it has moved off `from` (none: any focus),
    // or as it is when the timeout has passed.
    std::optional<AccessibilityBus::Element> focusAfter(
        const std::string& key, const std::optional<AccessibilityBus::Element>& from,
        std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        display->run({"xdotool", "key", key});
        std::optional<AccessibilityBus::Element> now;
        waitUntil(
            [&] {
                now = access->focused();
                return now && (!from || now->path != from->path);
            },
            timeout);
        return now;
    }
    // The key that moves the focus on from `e`: the mirror keeps Tab for
    // the device, and says which key leaves it.
    static const char* keyOff(const AccessibilityBus::Element& e) {
        return e.description.find("Keys go to the device") != std::string::npos ? "ctrl+Tab" : "Tab";
    }

    // Chooses the device's row in the sidebar, once it shows.
    void chooseRow(const std::string& name) {
        const auto row = access->waitFor(name, "tree item");
        ASSERT_TRUE(row) << access->describe() << app->standardError();
        clickAt(row->middleX(), row->middleY());
    }
};

}  // namespace tolvane::testing
