// A session's HID connection against the virtual iPhone, over the link a
// session opens to it: the link search finds the phone over usbmuxd, opens
// the CoreDevice tunnel and reads RSD, and the HID services are connected by
// name over that link. What the commands do shows in the phone's own
// description of its screen.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "PhoneLink.h"
#include "BridgeHarness.h"
#include "ConnectionAttempt.h"
#include "HidSession.h"
#include "RunAwaitable.h"
#include "StepFailure.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "appledevice/HidServices.h"

namespace tolvane::bridge::session {
namespace {

using quellink::Awaitable;
using tolvane::testing::runAwaitable;

constexpr std::uint32_t consumerPage = 0x0C;
constexpr std::uint32_t homeButton = 0x40;
constexpr std::uint32_t sideButton = 0x30;

struct PhoneInput : testing::PhoneLink {
    nlohmann::json screen() const { return controlJson("screen"); }

    // The description once `shows` holds for it, or the last one read when
    // 20 seconds pass: the device acts on a message after it was sent. The
    // session's runtime (which carries the link) runs on meanwhile.
    // Callers pass named values: g++ 12 destroys the temporaries of a
    // co_await expression twice.
    Awaitable<nlohmann::json> screenOnce(const std::function<bool(const nlohmann::json&)>& shows) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        nlohmann::json now = screen();
        while (!shows(now) && std::chrono::steady_clock::now() < deadline) {
            co_await quellink::sleepFor(std::chrono::milliseconds(5));
            now = screen();
        }
        co_return now;
    }
    Awaitable<nlohmann::json> screenShowing(const char* kind) const {
        std::function<bool(const nlohmann::json&)> shows = [kind](const nlohmann::json& shown) {
            return shown.value("screen", "") == kind;
        };
        co_return co_await screenOnce(shows);
    }
};

// The middle of a described frame, as fractions of the screen 0 to 65535.
std::pair<std::uint16_t, std::uint16_t> middleOf(const nlohmann::json& frame, const nlohmann::json& size) {
    const double x = frame[0][0].get<double>() + frame[1][0].get<double>() / 2;
    const double y = frame[0][1].get<double>() + frame[1][1].get<double>() / 2;
    auto scaled = [](double at, double whole) { return static_cast<std::uint16_t>(std::lround(at / whole * 65535.0)); };
    return {scaled(x, size[0].get<double>()), scaled(y, size[1].get<double>())};
}

nlohmann::json iconFrame(const nlohmann::json& home, const std::string& bundle) {
    for (const auto& icon : home["iconFrames"])
        if (icon["bundle"] == bundle) return icon["frame"];
    ADD_FAILURE() << "no icon for " << bundle << " in " << home.dump();
    return nlohmann::json::array({{0, 0}, {1, 1}});
}

nlohmann::json element(const nlohmann::json& app, const std::string& id) {
    for (const auto& each : app["elements"])
        if (each["id"] == id) return each;
    ADD_FAILURE() << "no element " << id << " in " << app.dump();
    return nlohmann::json::object({{"frame", {{0, 0}, {1, 1}}}, {"value", ""}});
}

// A finger down and up at one place.
Awaitable<void> tapAt(Hid& hid, std::pair<std::uint16_t, std::uint16_t> at) {
    Command down = command::Touch{{Contact{0, 1, at.first, at.second}}};
    Command up = command::Touch{{Contact{0, 0, at.first, at.second}}};
    co_await hid.apply(down);
    co_await hid.apply(up);
}

Awaitable<void> press(Hid& hid, const Command& down, const Command& up) {
    co_await hid.apply(down);
    co_await hid.apply(up);
}

Awaitable<void> typeKey(Hid& hid, std::uint32_t usage) {
    Command down = command::Key{usage, true};
    Command up = command::Key{usage, false};
    co_await press(hid, down, up);
}

Awaitable<void> pressButton(Hid& hid, std::uint32_t usage) {
    Command down = command::Button{consumerPage, usage, true};
    Command up = command::Button{consumerPage, usage, false};
    co_await press(hid, down, up);
}

// The phone's display as the display service lists it; without the unique
// id its touchscreen names, a display that isn't primary takes touches
// through indigo.
displays::Shown shownDisplay(bool primary, bool named = true) {
    displays::Shown display;
    display.displayId = 1;
    display.primary = primary;
    if (named) display.uniqueId = appledevice::mainDisplayUniqueId;
    return display;
}

TEST(HidSessionEndToEnd, TouchesOpenAnAppAndFocusAFieldThatKeysTypeInto) {
    struct Case {
        const char* what;
        bool primary;
        bool named;
        TouchRoute route;
        const char* label;
    };
    // A primary display's touches go as multitouch reports to surface 257,
    // and so do those of a display the touchscreen names; another display's
    // go as digitizer events to indigo.
    for (const Case& c : {Case{"primary", true, true, TouchRoute::surface(257), "display 1"},
                          Case{"named by the touchscreen", false, true, TouchRoute::surface(257), "display 1"},
                          Case{"indigo digitizer", false, false, TouchRoute::indigo(1), "another display"}}) {
        PhoneInput input;
        nlohmann::json home = input.screen();
        ASSERT_EQ(home["screen"], "home") << c.what;
        std::optional<std::string> failed;
        nlohmann::json typed;
        input.withTunnel([&](Tunnel& tunnel, const Callbacks& callbacks) -> Awaitable<void> {
            displays::Shown display = shownDisplay(c.primary, c.named);
            Hid hid = co_await Hid::connect(tunnel, callbacks, display);
            EXPECT_TRUE(hid.hasIndigo());
            EXPECT_TRUE(hid.hasUniversal());
            EXPECT_EQ(hid.route(), c.route);
            try {
                auto onIcon = middleOf(iconFrame(home, "com.vantorel.tolvane.testapp"), home["size"]);
                co_await tapAt(hid, onIcon);
                nlohmann::json app = co_await input.screenShowing("app");
                EXPECT_EQ(app.value("app", ""), "com.vantorel.tolvane.testapp") << app.dump();
                auto onField = middleOf(element(app, "name")["frame"], app["size"]);
                co_await tapAt(hid, onField);
                // Touches and keys travel on connections of their own.
                std::function<bool(const nlohmann::json&)> focused = [](const nlohmann::json& shown) {
                    return shown.value("focused", nlohmann::json()) == "name";
                };
                co_await input.screenOnce(focused);
                // Shift held for the first letter: "Hi".
                Command shiftDown = command::Key{0xE1, true};
                Command shiftUp = command::Key{0xE1, false};
                co_await hid.apply(shiftDown);
                co_await typeKey(hid, 0x0B);
                co_await hid.apply(shiftUp);
                co_await typeKey(hid, 0x0C);
                std::function<bool(const nlohmann::json&)> hasTyped = [](const nlohmann::json& shown) {
                    return shown.value("screen", "") == "app" && element(shown, "name")["value"] == "Hi";
                };
                typed = co_await input.screenOnce(hasTyped);
            } catch (const StepFailure& failure) {
                failed = failure.text();
            }
        });
        ASSERT_FALSE(failed) << c.what << ": " << *failed;
        EXPECT_EQ(typed["focused"], "name") << c.what;
        EXPECT_TRUE(typed["keyboard"].get<bool>()) << c.what;
        EXPECT_EQ(element(typed, "name")["value"], "Hi") << c.what;
        EXPECT_TRUE(input.recorder.events(2).empty()) << c.what;
        const auto logs = input.recorder.events(3);
        const std::string described =
            std::string("0 HID touchscreens: 257 touchscreen(") + c.label +
            "); 2 other services; touches for display 1 go to " + c.route.text();
        EXPECT_NE(std::find(logs.begin(), logs.end(), described), logs.end()) << c.what << ": " << ::testing::PrintToString(logs);
        const bool downLogged = std::any_of(logs.begin(), logs.end(), [&](const std::string& line) {
            return line.rfind("0 touch down (1 finger) to " + c.route.text() + ", written in ", 0) == 0;
        });
        EXPECT_TRUE(downLogged) << c.what << ": " << ::testing::PrintToString(logs);
    }
}

TEST(HidSessionEndToEnd, ButtonsGoHomeAndPutTheScreenToSleep) {
    PhoneInput input;
    nlohmann::json home = input.screen();
    std::optional<std::string> failed;
    std::vector<std::string> seen;
    input.withTunnel([&](Tunnel& tunnel, const Callbacks& callbacks) -> Awaitable<void> {
        displays::Shown display = shownDisplay(false, false);
        auto onIcon = middleOf(iconFrame(home, "com.vantorel.tolvane.testapp"), home["size"]);
        Hid hid = co_await Hid::connect(tunnel, callbacks, display);
        try {
            co_await tapAt(hid, onIcon);
            nlohmann::json now = co_await input.screenShowing("app");
            seen.push_back(now.value("screen", ""));
            co_await pressButton(hid, homeButton);
            now = co_await input.screenShowing("home");
            seen.push_back(now.value("screen", ""));
            co_await pressButton(hid, sideButton);
            now = co_await input.screenShowing("asleep");
            seen.push_back(now.value("screen", ""));
            // A touch on a sleeping screen does nothing, and Home wakes it to
            // what it showed (on the indigo route touches and buttons share
            // one connection, so they arrive in this order).
            co_await tapAt(hid, onIcon);
            co_await pressButton(hid, homeButton);
            now = co_await input.screenShowing("home");
            seen.push_back(now.value("screen", ""));
            // Connected again, the services say input is ready once more.
            Hid again = co_await hid.reconnect(tunnel);
            EXPECT_TRUE(again.hasIndigo() && again.hasUniversal());
            EXPECT_EQ(again.route(), TouchRoute::indigo(1));
        } catch (const StepFailure& failure) {
            failed = failure.text();
        }
    });
    ASSERT_FALSE(failed) << *failed;
    EXPECT_EQ(seen, (std::vector<std::string>{"app", "home", "asleep", "home"}));
    EXPECT_EQ(input.recorder.events(1), std::vector<std::string>{"5 input ready"});
}

TEST(HidSessionEndToEnd, ADeviceWithoutTheHidServicesReportsBothAndRefusesInput) {
    struct Case {
        bool primary;
        TouchRoute route;
    };
    for (const Case& c : {Case{true, TouchRoute::surface(257)}, Case{false, TouchRoute::indigo(1)}}) {
        PhoneInput input;
        std::vector<std::string> failures;
        input.withTunnel([&](Tunnel& tunnel, const Callbacks& callbacks) -> Awaitable<void> {
            Tunnel without = tunnel;
            without.rsd.services.erase("com.apple.coredevice.hid.indigo");
            without.rsd.services.erase("com.apple.coredevice.hid.universalhidservice");
            displays::Shown display = shownDisplay(c.primary);
            Hid hid = co_await Hid::connect(without, callbacks, display);
            EXPECT_FALSE(hid.hasIndigo());
            EXPECT_FALSE(hid.hasUniversal());
            EXPECT_EQ(hid.route(), c.route);
            const Command commands[] = {command::Touch{{Contact{0, 1, 10, 10}}}, command::Button{12, 0x40, true},
                                        command::Key{40, true}, command::Scroll{0, 1, 0, 2},
                                        command::Vendor{0xFF61, 0x5B, {1}}};
            for (const Command& each : commands) {
                try {
                    co_await hid.apply(each);
                    failures.push_back("(sent)");
                } catch (const StepFailure& failure) {
                    failures.push_back(failure.text());
                }
            }
            // Commands that are no input need no service. (Named: g++ 12
            // destroys the temporaries of a co_await expression twice.)
            Command keyFrame = command::KeyFrame{};
            Command request = command::Request{1, "{}"};
            co_await hid.apply(keyFrame);
            co_await hid.apply(request);
        });
        EXPECT_EQ(failures, std::vector<std::string>(5, hidNotConnected));
        EXPECT_EQ(input.recorder.events(2),
                  (std::vector<std::string>{"6 universalhidservice: ServiceNotFound", "6 hid.indigo: ServiceNotFound"}));
        const auto logs = input.recorder.events(3);
        const std::string described = "0 no universal HID service; touches for display 1 go to " + c.route.text();
        EXPECT_NE(std::find(logs.begin(), logs.end(), described), logs.end()) << ::testing::PrintToString(logs);
    }
}

// Through the C interface: once a session streams and says input is
// ready, tb_touch, tb_key and tb_button change what the phone shows.
TEST(HidSessionEndToEnd, ALiveSessionTakesTouchesKeysAndButtons) {
    PhoneInput input;
    nlohmann::json home = input.screen();
    const auto onIcon = middleOf(iconFrame(home, "com.vantorel.tolvane.testapp"), home["size"]);
    HarnessRecorder* recorder = harness_recorder_new();
    TBSession* session = harness_session_new(input.phone.udid().c_str(), recorder);
    tb_session_set_transport(session, 1);
    ASSERT_EQ(tb_session_start(session), 0);
    const bool ready = harness_wait_event(recorder, TB_EVENT_STATE, TB_STATE_INPUT_READY, 90000) >= 0;

    auto tap = [&](std::pair<std::uint16_t, std::uint16_t> at) {
        TBContact down{0, 1, at.first, at.second};
        TBContact up{0, 0, at.first, at.second};
        EXPECT_EQ(tb_touch(session, &down, 1), 0);
        EXPECT_EQ(tb_touch(session, &up, 1), 0);
    };
    // The description once `shows` holds (the commands are queued, then sent).
    auto waitFor = [&](const std::function<bool(const nlohmann::json&)>& shows) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        nlohmann::json now = input.screen();
        while (!shows(now) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            now = input.screen();
        }
        return now;
    };
    nlohmann::json app, typed, back;
    if (ready) {
        tap(onIcon);
        app = waitFor([](const nlohmann::json& shown) { return shown.value("screen", "") == "app"; });
        if (app.contains("elements")) {
            tap(middleOf(element(app, "name")["frame"], app["size"]));
            waitFor([](const nlohmann::json& shown) { return shown.value("focused", nlohmann::json()) == "name"; });
            for (std::uint32_t usage : {0x17u, 0x12u}) {  // "t", "o"
                EXPECT_EQ(tb_key(session, usage, true), 0);
                EXPECT_EQ(tb_key(session, usage, false), 0);
            }
            typed = waitFor([](const nlohmann::json& shown) {
                return shown.value("screen", "") == "app" && element(shown, "name")["value"] == "to";
            });
        }
        EXPECT_EQ(tb_button(session, consumerPage, homeButton, true), 0);
        EXPECT_EQ(tb_button(session, consumerPage, homeButton, false), 0);
        back = waitFor([](const nlohmann::json& shown) { return shown.value("screen", "") == "home"; });
    }
    tb_session_free(session);
    const std::string shown = testing::reportsText(recorder);
    harness_recorder_free(recorder);
    ASSERT_TRUE(ready) << shown;
    EXPECT_EQ(app.value("app", ""), "com.vantorel.tolvane.testapp") << shown;
    EXPECT_EQ(element(typed, "name")["value"], "to") << typed.dump();
    EXPECT_EQ(back.value("screen", ""), "home");
    EXPECT_EQ(shown.find("2 6 "), std::string::npos) << "no input failure:\n" << shown;
}

}  // namespace
}  // namespace tolvane::bridge::session
