// The gesture and typing tools called through the tool table on a virtual
// iPhone booted through the stand-in, each judged by what the phone itself
// then reports: the slider's value, the list's rows where they now lie, and
// the text field's text.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/types.h>

#include "EngineTestSupport.h"
#include "LoggedErrors.h"
#include "TestSupport.h"
#include "ToolServerOnAVirtualPhone.h"
#include "foundation/Task.h"
#include "simulator/CoreSimulator.h"
#include "simulator/Simctl.h"
#include "simulator/SimulatorAccessibility.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

class ToolEffectsOnAVirtualPhone : public testing::ToolServerOnAVirtualPhone {
protected:
    ToolEffectsOnAVirtualPhone() : ToolServerOnAVirtualPhone("Gestures") {}

    std::shared_ptr<SimDevice> device;

    // The test app in front, once the phone's own reading shows it.
    void SetUp() override {
        ToolServerOnAVirtualPhone::SetUp();
        if (HasFatalFailure()) return;
        device = CoreSimulator::device(udid);
        sims.run({"simctl", "launch", udid, "com.vantorel.tolvane.testapp"});
        ASSERT_TRUE(testing::waitUntil([&] { return element("volume").has_value(); }, 20s));
    }

    // The element of the phone's own reading with that identifier or label.
    std::optional<SimulatorAccessibility::Element> element(const std::string& name) {
        return testing::findElement([&] { return SimulatorAccessibility::read(*device, false); }, name);
    }

    // The test app's list of rows, 44 points each: opened from its main
    // screen, and waited for until the phone shows its first row.
    void openList() {
        call("tap_text", {{"text", "List"}});
        ASSERT_TRUE(testing::waitUntil([&] { return element("Row 1").has_value(); }, 20s));
    }
    // How far the phone's list is scrolled, as its own reading places the
    // rows: every row lies 44 points below the one before it, the first at
    // the list's top when it isn't scrolled. None when the rows don't agree.
    std::optional<double> listOffset() {
        const auto reading = SimulatorAccessibility::read(*device, false).elements;
        std::optional<double> top, offset;
        for (const auto& e : reading)
            if (e.identifier == "rows" && e.frame) top = e.frame->minY();
        if (!top) return std::nullopt;
        for (const auto& e : reading) {
            if (!e.label || !e.frame || e.label->rfind("Row ", 0) != 0) continue;
            const double row = std::stod(e.label->substr(4));
            const double here = *top + (row - 1) * 44 - e.frame->minY();
            if (offset && std::abs(*offset - here) > 1e-6) return std::nullopt;
            offset = here;
        }
        return offset;
    }

    // Whether the phone's reading comes to the value wanted. The tool's
    // answer follows the last touch it sent; the phone may take those in a
    // moment later on a loaded machine, and a reading that stays wrong says
    // what it was.
    ::testing::AssertionResult settlesAt(const std::function<std::optional<double>()>& reading,
                                         double wanted) {
        std::optional<double> last;
        const bool came = testing::waitUntil(
            [&] {
                last = reading();
                return last && std::abs(*last - wanted) <= 0.01;
            },
            10s);
        if (came) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "wanted " << wanted << ", the phone reads "
                                             << (last ? std::to_string(*last) : std::string("nothing"));
    }

    // Whether the phone has taken every touch sent so far: it takes them in
    // the order they come and logs each as it goes down, so once a tap sent
    // after them is logged, they have all acted. The tap, at the middle of
    // the top edge, touches nothing there.
    ::testing::AssertionResult touchesTaken() {
        const auto log = sims.home() / "devices" / udid / "runtime" / "system-log.ndjson";
        const auto before = std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0;
        call("tap", {{"x", std::round(engine->screenSize().width / 2)}, {"y", 0}});
        if (testing::waitUntil([&] {
                return std::filesystem::exists(log) &&
                       testing::readFile(log).substr(before).find("Touch down at") != std::string::npos;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the phone never felt a tap sent after the touches";
    }

    // The refusal of a call on the simulator that went meanwhile, and the
    // simulator shut down as its list says.
    void expectRefusedAsGone(const MCPCallOutcome& outcome) {
        ASSERT_TRUE(outcome.error) << "answered: "
                                   << (outcome.content.empty() ? "" : outcome.content[0].text);
        EXPECT_EQ(outcome.error->code, ToolErrorCode::deviceNotReady) << outcome.error->message;
        // Whichever it heard, the agent is told what to do next.
        const std::string during = " while this call acted on it, so what the call did there may not have happened\\. ";
        const std::string start = "start_simulator \\(simulator=\"Gestures\"\\)";
        const std::regex refusal("Gestures isn't ready: The (simulator shut down" + during + "Call " + start +
                                 " to start it again, then try again|connection to the simulator closed" + during +
                                 "Call list_devices to see its state: if it shut down, call " + start +
                                 " to start it again; if it still runs, Tolvane connects to it again, so try again "
                                 "in about 10 seconds)\\.");
        EXPECT_TRUE(std::regex_match(outcome.error->message, refusal)) << outcome.error->message;
        const std::regex listed(udid + "\\) \\(Shutdown\\)");
        EXPECT_TRUE(std::regex_search(sims.run({"simctl", "list", "devices"}), listed));
        // Booted again for the fixture to shut down.
        sims.boot(udid);
    }

    // A tool's answer text; a failed call fails the test.
    std::string call(const std::string& tool, const nlohmann::json& arguments) {
        const auto outcome = server->callTool(tool, arguments);
        EXPECT_FALSE(outcome.error) << tool << ": " << outcome.error->message;
        if (outcome.error || outcome.content.empty()) return "";
        return outcome.content[0].text;
    }

    // type_text of `text` into the focused Name field while the simulator's
    // program is killed: the stand-in holds the call at its `write`-th
    // clipboard write (1: the paste, 2: giving the user's clipboard back),
    // and once the field shows `shown` the program is killed and the call let
    // go on. The kill comes at that point of the call and no other.
    MCPCallOutcome typeWhileKilled(const std::string& text, int write, const std::string& shown) {
        call("tap", {{"ref", listedRef("Name")}});
        EXPECT_TRUE(testing::waitUntil([&] { return element("name")->isFocused; }, 10s));
        call("set_clipboard", {{"text", "user text"}});
        const auto released = sims.home() / "released";
        if (write > 1) sims.addFault({{"command", {"simctl", "pbcopy"}}, {"times", write - 1}});
        sims.addFault({{"command", {"simctl", "pbcopy"}}, {"times", 1}, {"holdUntil", released.string()}});
        auto writes = [&] {
            std::size_t count = 0;
            for (const auto& words : sims.invocations())
                count += words.size() > 1 && words[0] == "simctl" && words[1] == "pbcopy";
            return count;
        };
        const auto before = writes();
        auto typing = std::async(std::launch::async, [&] {
            return server->callTool("type_text", {{"text", text}});
        });
        auto going = [&] { return typing.wait_for(0s) != std::future_status::ready; };
        EXPECT_TRUE(testing::waitUntil([&] { return !going() || writes() == before + write; }, 60s));
        EXPECT_TRUE(going()) << "the call ended before its clipboard write";
        EXPECT_TRUE(testing::waitUntil([&] { return !going() || element("name")->value == shown; }, 20s))
            << "the field shows " << element("name")->value.value_or("nothing");
        const auto record = nlohmann::json::parse(
            testing::readFile(sims.home() / "devices" / udid / "runtime" / "simdevice.json"));
        const auto pid = record["pid"].get<pid_t>();
        EXPECT_EQ(::kill(pid, SIGKILL), 0);
        EXPECT_TRUE(testing::waitUntil([&] { return ::kill(pid, 0) != 0; }, 20s));
        testing::writeFile(released, "");
        EXPECT_EQ(typing.wait_for(120s), std::future_status::ready);
        return typing.get();
    }

    // The ref list_elements gives the element with that label, once the
    // listing shows it.
    std::string listedRef(const std::string& label) {
        std::string ref;
        const std::regex row("(e[0-9]+) [A-Za-z]+ \"" + label + "\"");
        EXPECT_TRUE(testing::waitUntil([&] {
            const auto outcome = server->callTool("list_elements", nlohmann::json::object());
            if (outcome.error || outcome.content.empty()) return false;
            std::smatch found;
            if (!std::regex_search(outcome.content[0].text, found, row)) return false;
            ref = found[1];
            return true;
        }, 20s)) << label;
        return ref;
    }
};

// Both ends of the range and a point between, each read back from the
// phone's own slider, and the answer names what the phone reads.
TEST_F(ToolEffectsOnAVirtualPhone, SetSliderReachesBothEndsAndAPositionBetween) {
    const auto slider = listedRef("Volume");
    struct Case {
        double wanted;
        const char* reads;
    };
    const Case cases[] = {{0, "0%"}, {100, "100%"}, {75, "75%"}, {50, "50%"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        const auto answer = call("set_slider", {{"ref", slider}, {"value", c.wanted}});
        EXPECT_EQ(element("volume")->value, c.reads);
        EXPECT_EQ(answer, slider + " reads " + c.reads + ".");
    }
}

// Each scroll moves the phone's list by the points it asked for, in one
// stroke or several, and the answer says so.
TEST_F(ToolEffectsOnAVirtualPhone, ScrollMovesTheListByTheDistanceAsked) {
    openList();
    ASSERT_EQ(listOffset(), 0.0);
    struct Case {
        const char* direction;
        double distance;
        double offset;
        const char* answer;
    };
    const Case cases[] = {
        {"down", 300, 300, "Scrolled down 300 points, or to the end of the content where it ends sooner."},
        {"down", 1200, 1500, "Scrolled down 1200 points in 3 strokes, or to the end of the content where it ends sooner."},
        {"up", 250, 1250, "Scrolled up 250 points, or to the end of the content where it ends sooner."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.direction) + " " + std::to_string(c.distance));
        EXPECT_EQ(call("scroll", {{"direction", c.direction}, {"distance", c.distance}}), c.answer);
        EXPECT_TRUE(settlesAt([&] { return listOffset(); }, c.offset));
    }
}

// A scroll at a point off the phone's screen is refused with the screen's
// size and leaves the list where it was: the same scroll from the screen's
// very edge then moves it by the distance alone.
TEST_F(ToolEffectsOnAVirtualPhone, AScrollOffTheScreenLeavesTheListAndOneFromItsEdgeMovesIt) {
    openList();
    ASSERT_EQ(listOffset(), 0.0);
    const Size screen = engine->screenSize();
    const auto refused = server->callTool("scroll", {{"direction", "down"}, {"distance", 300}, {"x", 5000}});
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(refused.error->message, "Nothing was sent: x 5000 is outside the screen (" +
                                          std::to_string(static_cast<int>(screen.width)) + "\u00D7" +
                                          std::to_string(static_cast<int>(screen.height)) + " points).");
    EXPECT_EQ(call("scroll", {{"direction", "down"}, {"distance", 300}, {"x", screen.width}}),
              "Scrolled down 300 points, or to the end of the content where it ends sooner.");
    EXPECT_TRUE(settlesAt([&] { return listOffset(); }, 300));
}

// A row the list shows only a sliver of, the rest under the navigation bar
// above it, isn't on screen yet: scroll_to scrolls until the phone shows it,
// and the point it answers lies on the row where the list shows it.
TEST_F(ToolEffectsOnAVirtualPhone, ScrollToTakesARowUnderTheBarAsNotYetOnScreen) {
    openList();
    const double top = element("rows")->frame->minY();
    // Row 5 starts 4 rows down: scrolled 42 points past that, 2 of its 44 show.
    call("scroll", {{"direction", "down"}, {"distance", 4 * 44 + 42}});
    ASSERT_TRUE(settlesAt(
        [&]() -> std::optional<double> {
            const auto hidden = element("Row 5");
            if (!hidden || !hidden->frame) return std::nullopt;
            return hidden->frame->maxY() - top;
        },
        2));

    const auto answer = call("scroll_to", {{"text", "Row 5"}, {"direction", "up"}});
    std::smatch at;
    const std::regex said("^\"Row 5\" \\(Cell\\) is on screen at \\(([0-9]+), ([0-9]+)\\) after 1 scroll\\.$");
    ASSERT_TRUE(std::regex_match(answer, at, said)) << answer;
    const Point point{std::stod(at[1]), std::stod(at[2])};
    const auto row = element("Row 5");
    ASSERT_TRUE(row && row->frame);
    EXPECT_GE(row->frame->minY(), top) << "the whole row shows";
    EXPECT_TRUE(row->frame->contains(point)) << point.x << ", " << point.y;
}

// Letters a US keyboard types with Option, alone or as an accent's dead key
// and then the letter, are typed with those keys: the phone's field shows
// the text, and nothing was deleted or pasted over it.
TEST_F(ToolEffectsOnAVirtualPhone, TypeTextTypesWhatTheOptionKeysMake) {
    call("tap", {{"ref", listedRef("Name")}});
    ASSERT_TRUE(testing::waitUntil([&] { return element("name")->isFocused; }, 10s));
    struct Case {
        const char* text;
        const char* answer;
    };
    const Case cases[] = {
        {"Zo\u00EB", "Typed 3 characters."},
        {"fa\u00E7ade cr\u00E8me br\u00FBl\u00E9e \u20AC5", "Cleared the field and typed 22 characters."},
    };
    bool clear = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testing::LoggedInfo info;
        // On a loaded machine the phone may still be describing its screen
        // when the typing begins: then the text is typed without the
        // read-back, as the answer says, and the field below tells.
        const auto answer = call("type_text", {{"text", c.text}, {"clear", clear}});
        const std::string late = std::string(c.answer) +
                                 " Not checked: Gestures was still describing its screen after 3 s, so Tolvane "
                                 "couldn't read the field back. Take a screenshot to check the field.";
        if (answer != late) {
            EXPECT_EQ(answer, c.answer);
        }
        EXPECT_EQ(element("name")->value, c.text);
        for (const auto& line : info.lines()) {
            EXPECT_EQ(line.find("deleting"), std::string::npos) << line;
            EXPECT_EQ(line.find("pasted"), std::string::npos) << line;
        }
        clear = true;
    }
}

// A text the keys can't type is pasted, and the clipboard gets back what the
// user had there before the answer comes: the next call reads the user's
// text, not the last character pasted.
TEST_F(ToolEffectsOnAVirtualPhone, TypeTextAnswersOnceTheClipboardIsBack) {
    call("tap", {{"ref", listedRef("Name")}});
    ASSERT_TRUE(testing::waitUntil([&] { return element("name")->isFocused; }, 10s));
    call("set_clipboard", {{"text", "user text"}});
    const auto answer = call("type_text", {{"text", "\u00E9\u2713"}});
    EXPECT_EQ(Simctl::pasteboard(udid), "user text") << "read right after: " << answer;
    EXPECT_EQ(answer.rfind("Typed 2 characters.", 0), 0u) << answer;
    EXPECT_EQ(element("name")->value, "\u00E9\u2713");
}

// A simulator whose program is killed while type_text acts on it is refused,
// naming what happened, not answered as typed: killed between the keys and
// the paste, and once the whole text is in the field and the call gives the
// user's clipboard back. The simulator is shut down by its own list.
TEST_F(ToolEffectsOnAVirtualPhone, TypeTextOnASimulatorKilledMidTextIsRefused) {
    expectRefusedAsGone(typeWhileKilled("\u00E9\u2713 gone", 1, "\u00E9"));
}

TEST_F(ToolEffectsOnAVirtualPhone, TypeTextOnASimulatorKilledOnceTypedIsRefused) {
    expectRefusedAsGone(typeWhileKilled("gone \u00E9\u2713", 2, "gone \u00E9\u2713"));
}

// A pinch on the screen's edge is made where both fingers stay on the
// screen, and the answer says where; one with room is made where asked.
TEST_F(ToolEffectsOnAVirtualPhone, APinchAtTheEdgeIsMovedInAndSaysWhere) {
    const auto size = engine->screenSize();
    EXPECT_EQ(call("pinch", {{"x", 0}, {"y", 0}, {"scale", 2}}),
              "Pinched around (" + std::to_string(static_cast<int>(size.width * 0.16)) +
                  ", 0): moved in from (0, 0) so that both fingers stay on the screen.");
    EXPECT_EQ(call("pinch", {{"x", size.width / 2}, {"y", 300}, {"scale", 2}}), "Pinched.");
}

// A swipe that starts at an edge, or up to the reach past it, is the edge
// swipe of the phone's system: up from the bottom goes home from the app,
// down from the top's right end opens Control Center. Turned on its side,
// the phone acts on the edges of what it shows, not of its upright panel,
// whether the swipe comes from the tool or from the mirror.
TEST_F(ToolEffectsOnAVirtualPhone, ASwipeFromAnEdgeIsTheSystemsEdgeSwipe) {
    for (const char* orientation : {"portrait", "landscape_left", "landscape_right"}) {
        SCOPED_TRACE(orientation);
        ASSERT_TRUE(testing::waitUntil([&] { return element("volume").has_value(); }, 20s));
        call("rotate", {{"orientation", orientation}});
        const auto size = engine->screenSize();
        ASSERT_EQ(size.width > size.height, std::string(orientation) != "portrait")
            << size.width << "x" << size.height;
        const double middle = std::round(size.width / 2);
        const double up = std::round(size.height / 3);
        // The edge's band is half a percent of the height: 4 points upright,
        // 2 on its side.
        std::vector<double> starts{size.height + 5, size.height, size.height - 1};
        if (size.height > size.width) starts.push_back(size.height - 4);
        for (const double startY : starts) {
            SCOPED_TRACE("from y " + std::to_string(startY));
            ASSERT_TRUE(testing::waitUntil([&] { return element("volume").has_value(); }, 20s));
            EXPECT_EQ(call("swipe", {{"from_x", middle}, {"from_y", startY}, {"to_x", middle}, {"to_y", up}}),
                      "Swiped.");
            ASSERT_TRUE(touchesTaken());
            EXPECT_FALSE(element("volume").has_value())
                << "the app is still in front once the phone took the swipe";
            sims.run({"simctl", "launch", udid, "com.vantorel.tolvane.testapp"});
        }
        ASSERT_TRUE(testing::waitUntil([&] { return element("volume").has_value(); }, 20s));
        EXPECT_EQ(call("swipe", {{"from_x", size.width - 30},
                                 {"from_y", -5},
                                 {"to_x", size.width - 30},
                                 {"to_y", std::round(size.height * 2 / 3)}}),
                  "Swiped.");
        EXPECT_TRUE(testing::waitUntil([&] { return element("Airplane Mode").has_value(); }, 10s))
            << "no Control Center";
        call("press_button", {{"button", "home"}});
        ASSERT_TRUE(testing::waitUntil([&] { return !element("Airplane Mode").has_value(); }, 10s));
        sims.run({"simctl", "launch", udid, "com.vantorel.tolvane.testapp"});

        // The same two from the mirror, a finger pressed at the shown edge.
        auto liveSwipe = [&](NormalizedPoint from, NormalizedPoint to) {
            engine->touch(TouchPhase::began, from, 0);
            for (int step = 1; step <= 4; ++step)
                engine->touch(TouchPhase::moved,
                              {from.x + (to.x - from.x) * step / 4, from.y + (to.y - from.y) * step / 4}, 0);
            engine->touch(TouchPhase::ended, to, 0);
        };
        ASSERT_TRUE(testing::waitUntil([&] { return element("volume").has_value(); }, 20s));
        liveSwipe({0.5, 1}, {0.5, 0.4});
        ASSERT_TRUE(touchesTaken());
        EXPECT_FALSE(element("volume").has_value())
            << "the app is still in front after the mirror's swipe up";
        sims.run({"simctl", "launch", udid, "com.vantorel.tolvane.testapp"});
        ASSERT_TRUE(testing::waitUntil([&] { return element("volume").has_value(); }, 20s));
        liveSwipe({0.97, 0}, {0.97, 0.6});
        EXPECT_TRUE(testing::waitUntil([&] { return element("Airplane Mode").has_value(); }, 10s))
            << "no Control Center from the mirror";
        call("press_button", {{"button", "home"}});
        ASSERT_TRUE(testing::waitUntil([&] { return !element("Airplane Mode").has_value(); }, 10s));
        sims.run({"simctl", "launch", udid, "com.vantorel.tolvane.testapp"});
    }
}

// In every turn Control Center's own elements are listed over the app, and
// Home's gesture closes it back to the app, as the phone then shows.
TEST_F(ToolEffectsOnAVirtualPhone, ControlCenterIsListedInEveryTurn) {
    for (const char* orientation : {"landscape_left", "portrait_upside_down", "landscape_right", "portrait"}) {
        SCOPED_TRACE(orientation);
        call("rotate", {{"orientation", orientation}});
        EXPECT_EQ(call("system_gesture", {{"gesture", "control_center"}}), "Performed Control Center.");
        std::string listing;
        EXPECT_TRUE(testing::waitUntil(
            [&] {
                listing = call("list_elements", nlohmann::json::object());
                return listing.find("Group \"Control Center\"") != std::string::npos;
            },
            20s))
            << listing;
        EXPECT_EQ(call("system_gesture", {{"gesture", "go_home"}}),
                  "Performed Go Home (swipe up), which closed Control Center: what it covered is in front again, "
                  "not the Home Screen. Perform go_home again to go there.");
        EXPECT_TRUE(testing::waitUntil([&] { return element("volume").has_value(); }, 20s))
            << "the app shows again";
    }
}

// Turned, scroll_to strokes on the list itself and finds a row far down.
// Each search is held to its own bound: a search that finds its row only
// after far more strokes, or far more time, than a few screens of rows
// take is a fault even when it ends with the row found. The point it
// answers is in the turned screen, inside the row as the phone's own
// reading places it then.
TEST_F(ToolEffectsOnAVirtualPhone, ScrollToFindsARowOnATurnedPhone) {
    openList();
    auto search = [&](const nlohmann::json& arguments) {
        auto calling = Task<std::string>::spawn([this, arguments] { return call("scroll_to", arguments); });
        if (!calling.waitFor(std::chrono::seconds(40))) {
            // Ended here, so that nothing of it outlives the test.
            calling.cancel();
            calling.waitFor(std::chrono::seconds(20));
            ADD_FAILURE() << "scroll_to " << arguments.dump() << " went on past 40 s";
            return std::string();
        }
        const auto answer = calling.value();
        std::smatch strokes;
        if (std::regex_search(answer, strokes, std::regex(" after ([0-9]+) scrolls?\\."))) {
            EXPECT_LE(std::stoi(strokes[1]), 12) << answer;
        }
        return answer;
    };
    for (const char* orientation : {"landscape_left", "landscape_right"}) {
        SCOPED_TRACE(orientation);
        call("rotate", {{"orientation", orientation}});
        const auto answer = search({{"text", "Row 30"}});
        EXPECT_EQ(answer.rfind("\"Row 30\" (Cell) is on screen at", 0), 0u) << answer;
        std::smatch at;
        const auto row = element("Row 30");
        ASSERT_TRUE(std::regex_search(answer, at, std::regex(" at \\(([0-9]+), ([0-9]+)\\)"))) << answer;
        ASSERT_TRUE(row && row->frame);
        EXPECT_TRUE(row->frame->contains({std::stod(at[1]), std::stod(at[2])}))
            << answer << " of a row the phone places at " << row->frame->minX() << "," << row->frame->minY() << " "
            << row->frame->width() << "x" << row->frame->height();
        const auto back = search({{"text", "Row 1"}, {"direction", "up"}});
        EXPECT_EQ(back.rfind("\"Row 1\" (Cell) is on screen at", 0), 0u) << back;
    }
}

}  // namespace
}  // namespace tolvane
