// Two agents on one virtual Android phone through Debian's adb, each calling
// a tool while the other's is under way, started at points the phone itself
// tells of (a finger going down in its log, the text its field holds): each
// answer must be what the phone did, as its own state then shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AndroidEngineThroughAdb.h"
#include "LoggedTouches.h"
#include "TestSupport.h"
#include "TwoAgents.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "screentools/ScreenHandlers.h"
#include "toolbase/ToolRows.h"
#include "typingtools/TypingHandlers.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using namespace std::chrono_literals;
using Offset = tolvane::testing::SecondAgentStarts;
using tolvane::testing::agentAnswerOf;
using tolvane::testing::nameOf;
using tolvane::testing::TwoCalls;
using tolvane::testing::waitUntil;

class TwoAgentsOnAnAndroidPhone : public tolvane::testing::AndroidEngineOnTestApp {
protected:
    // Each agent with a host of its own, both with the mirrored phone.
    tt::ToolContext first;
    tt::ToolContext second;

    void SetUp() override {
        AndroidEngineOnTestApp::SetUp();
        if (HasFatalFailure()) return;
        first = toolContext();
        second = toolContext();
    }
    // The hosts let the engine go, for the fixture to see it end.
    void TearDown() override {
        first = {};
        second = {};
        AndroidEngineOnTestApp::TearDown();
    }

    // The test app started afresh: its count 0, its field empty.
    void relaunch() {
        shell("am force-stop " + app + "; am start -n " + app + "/.MainActivity");
        ASSERT_TRUE(waitUntil([&] { return node("counter")["text"] == "Count 0" && fieldText().empty(); }, 30s));
    }
    std::string fieldText() {
        const auto screen = phoneState().at("screen");
        const auto states = screen.value("states", json::object());
        return states.contains(app) ? states.at(app).value("name", "") : "";
    }
    std::string focus() { return phoneState().at("screen").value("focus", ""); }
    std::string count() { return node("counter")["text"]; }
    bool showsFirstRow() {
        const auto out = adb.run({"-s", phone.serial(), "exec-out", "uiautomator dump /dev/tty"}).out;
        return out.find("text=\"Row 1\"") != std::string::npos;
    }
    // A tap of the phone's own shell at the middle of the app's node.
    void tapOnPhone(const std::string& id) {
        const Point at = bounds(node(id)["bounds"]).center();
        shell("input tap " + std::to_string(int(at.x)) + " " + std::to_string(int(at.y)));
    }

    // The screen in points as the phone's window manager gives its size
    // and density.
    Size screenPoints() {
        int width = 0, height = 0, dpi = 0;
        EXPECT_EQ(std::sscanf(shell("wm size").c_str(), "Physical size: %dx%d", &width, &height), 2);
        EXPECT_EQ(std::sscanf(shell("wm density").c_str(), "Physical density: %d", &dpi), 1);
        const double scale = dpi > 0 ? dpi / 160.0 : 1;
        return {width / scale, height / scale};
    }
    // The middle of the app's node in points.
    json pointsOf(const std::string& id) {
        const Point middle = bounds(node(id)["bounds"]).center();
        const Size pixels = mirror->displayFacts().videoSize();
        const Size points = screenPoints();
        return {{"x", middle.x * points.width / pixels.width}, {"y", middle.y * points.height / pixels.height}};
    }

    // When each finger went down, by the phone's log, in seconds.
    std::vector<double> touchesDown() { return testing::touchesDownIn(shell(testing::touchLogCommand)); }

    bool waitFor(Offset offset, std::size_t touchesBefore) {
        switch (offset) {
            case Offset::together: return true;
            case Offset::afterFirstTouch: return waitUntil([&] { return touchesDown().size() > touchesBefore; }, 30s);
            case Offset::whileTyping: return waitUntil([&] { return !fieldText().empty(); }, 60s);
        }
        return false;
    }
};

TEST_F(TwoAgentsOnAnAndroidPhone, EachAgentsAnswerIsWhatThePhoneDidWhileTheOtherActs) {
    const std::string text(300, 'x');
    const std::string otherText(40, 'y');
    const auto fieldHolds = [&] {
        // Short of the whole text, the field holds its start: anything else
        // (the other agent's text in it) fails at once.
        std::string field;
        EXPECT_TRUE(testing::waitUnless([&] { return field == text; }, "the field holds other text",
                                        [&] { return !text.starts_with(field = fieldText()); }, 10s))
            << field.size() << " characters in the field: " << field;
    };
    const auto counts = [&](const std::string& expected) {
        EXPECT_TRUE(waitUntil([&] { return count() == expected; }, 10s)) << "the phone reads " << count();
    };
    const double pressFor = 3;
    std::size_t touchesBefore = 0;
    const TwoCalls rows[] = {
        {"fill beside tap_text",
         {Offset::together, Offset::afterFirstTouch, Offset::whileTyping},
         [] {},
         [&] { return agentAnswerOf([&] { return tt::fill({{"field", "Name"}, {"text", text}}, first); }); },
         [&] { return agentAnswerOf([&] { return tt::tapText({{"text", "Count"}}, second); }); },
         [&](const std::string& filled, const std::string& tapped) {
             EXPECT_TRUE(tapped.starts_with("Tapped \"Count 0\"")) << tapped;
             counts("Count 1");
             // The fill's tap and its text are one turn of the phone's
             // input: the other agent's tap comes before or after both,
             // never between, so the field holds the whole text.
             EXPECT_TRUE(filled.starts_with("Filled ") && filled.find(" with 300 characters.") != std::string::npos)
                 << filled;
             fieldHolds();
         }},
        {"type_text beside list_elements",
         {Offset::together, Offset::whileTyping},
         [&] {
             tapOnPhone("name");
             ASSERT_TRUE(waitUntil([&] { return focus() == "name"; }, 30s));
         },
         [&] { return agentAnswerOf([&] { return tt::typeTextTool({{"text", text}}, first); }); },
         [&] { return agentAnswerOf([&] { return tt::listElements(json::object(), second); }); },
         [&](const std::string& typed, const std::string& listed) {
             EXPECT_EQ(typed, "Typed 300 characters.");
             EXPECT_NE(listed.find("\"Count"), std::string::npos) << listed;
             fieldHolds();
         }},
        // Typing is one turn of the phone's input as the fill is: the other
        // agent's text comes before the fill (which empties the field) or
        // after it, never between its characters.
        {"fill beside type_text",
         {Offset::together, Offset::afterFirstTouch, Offset::whileTyping},
         [&] {
             tapOnPhone("name");
             ASSERT_TRUE(waitUntil([&] { return focus() == "name"; }, 30s));
         },
         [&] { return agentAnswerOf([&] { return tt::fill({{"field", "Name"}, {"text", text}}, first); }); },
         [&] { return agentAnswerOf([&] { return tt::typeTextTool({{"text", otherText}}, second); }); },
         [&](const std::string& filled, const std::string& typed) {
             EXPECT_TRUE(filled.starts_with("Filled ") && filled.find(" with 300 characters.") != std::string::npos)
                 << filled;
             EXPECT_TRUE(typed.starts_with("Typed 40 characters.")) << typed;
             const std::string both = text + otherText;
             std::string field;
             EXPECT_TRUE(testing::waitUnless([&] { return field == text || field == both; },
                                             "the texts went into the field mixed",
                                             [&] { return !both.starts_with(field = fieldText()); }, 10s))
                 << field;
         }},
        {"swipe beside take_screenshot",
         {Offset::together, Offset::afterFirstTouch},
         [&] {
             tapOnPhone("list");
             ASSERT_TRUE(waitUntil([&] { return showsFirstRow(); }, 30s));
         },
         [&] {
             const Size screen = screenPoints();
             return agentAnswerOf([&] {
                 return tt::swipe({{"from_x", screen.width / 2}, {"from_y", screen.height * 0.75},
                                   {"to_x", screen.width / 2}, {"to_y", screen.height * 0.35}, {"duration_ms", 1000}},
                                  first);
             });
         },
         [&] { return agentAnswerOf([&] { return tt::takeScreenshot(json::object(), second); }); },
         [&](const std::string& swiped, const std::string& shot) {
             EXPECT_TRUE(swiped.starts_with("Swiped")) << swiped;
             std::smatch size;
             ASSERT_TRUE(std::regex_match(shot, size, std::regex("Test Pixel: ([0-9.]+)x([0-9.]+) points"))) << shot;
             const Size screen = screenPoints();
             EXPECT_NEAR(std::stod(size[1]), screen.width, 1) << shot;
             EXPECT_NEAR(std::stod(size[2]), screen.height, 1) << shot;
             EXPECT_TRUE(waitUntil([&] { return !showsFirstRow(); }, 10s)) << "the list didn't move";
         }},
        // The phone has one pointer for the tools: a tap sent while the
        // press holds it waits for the press's lift, and lands as a tap of
        // its own, the phone feeling its finger go down after the press's
        // time.
        {"long_press beside tap",
         {Offset::afterFirstTouch},
         [] {},
         [&] {
             return agentAnswerOf([&] { return tt::longPress({{"x", 10}, {"y", 10}, {"duration", pressFor}}, first); });
         },
         [&] { return agentAnswerOf([&] { return tt::tap(pointsOf("counter"), second); }); },
         [&](const std::string& pressed, const std::string& tapped) {
             EXPECT_TRUE(pressed.starts_with("Long pressed")) << pressed;
             EXPECT_TRUE(tapped.starts_with("Tapped")) << tapped;
             counts("Count 1");
             const auto downs = touchesDown();
             ASSERT_EQ(downs.size(), touchesBefore + 2);
             // Leeway for the press's first touch held up on its way.
             EXPECT_GE(downs.back() - downs[touchesBefore], pressFor - 0.5)
                 << "the tap went down while the press still held the pointer";
         }},
    };
    for (const auto& row : rows) {
        for (const auto offset : row.offsets) {
            SCOPED_TRACE(std::string(row.name) + ", " + nameOf(offset));
            relaunch();
            row.prepare();
            touchesBefore = touchesDown().size();
            const auto answers = testing::callTogether(
                row.first, [&] { return waitFor(offset, touchesBefore); }, row.second);
            EXPECT_TRUE(answers.moment);
            SCOPED_TRACE("the first agent heard: " + answers.first.substr(0, 300));
            SCOPED_TRACE("the second agent heard: " + answers.second.substr(0, 300));
            row.judge(answers.first, answers.second);
        }
    }
}

}  // namespace
}  // namespace tolvane
