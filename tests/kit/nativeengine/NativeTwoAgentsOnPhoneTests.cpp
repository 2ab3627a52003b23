// Two agents on one real device (the virtual iPhone through the real
// bridge), each calling a tool while the other's is under way, started at
// points the device itself tells of (its count of fingers that went down,
// the text its field holds): each answer must be what the device did, as
// its own screen then shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "EngineOnPhone.h"
#include "EngineTools.h"
#include "foundation/Geometry.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "screentools/ScreenHandlers.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "TwoAgents.h"
#include "toolbase/ToolRows.h"
#include "typingtools/TypingHandlers.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using tolvane::testing::EngineOnPhone;

json shown(const tolvane::testing::VirtualIPhone& phone) {
    const auto answer = phone.control("screen");
    return answer.rfind("ok ", 0) == 0 ? json::parse(answer.substr(3), nullptr, false) : json();
}

std::string valueOf(const tolvane::testing::VirtualIPhone& phone, const std::string& id) {
    for (const auto& element : shown(phone).value("elements", json::array()))
        if (element.value("id", "") == id) return element.value("value", "");
    return "<no " + id + ">";
}

// The middle of the element's frame on the app's screen, in points.
json middleOf(const tolvane::testing::VirtualIPhone& phone, const std::string& id) {
    for (const auto& element : shown(phone).value("elements", json::array())) {
        if (element.value("id", "") != id) continue;
        const auto& frame = element["frame"];
        return {{"x", frame[0][0].get<double>() + frame[1][0].get<double>() / 2},
                {"y", frame[0][1].get<double>() + frame[1][1].get<double>() / 2}};
    }
    return json::object();
}

// Whether the point an answer names, "at (x, y)", lies in the element's
// frame on the phone's screen.
bool inFrameOf(const tolvane::testing::VirtualIPhone& phone, const std::string& id, const std::string& answer) {
    std::smatch at;
    if (!std::regex_search(answer, at, std::regex(" at \\((-?[0-9.]+), (-?[0-9.]+)\\)"))) return false;
    for (const auto& element : shown(phone).value("elements", json::array())) {
        if (element.value("id", "") != id) continue;
        const auto& frame = element["frame"];
        const Rect rect(frame[0][0].get<double>(), frame[0][1].get<double>(), frame[1][0].get<double>(),
                        frame[1][1].get<double>());
        return rect.contains(Point{std::stod(at[1]), std::stod(at[2])});
    }
    return false;
}

std::uint64_t touchesOf(const tolvane::testing::VirtualIPhone& phone) {
    const auto answer = phone.control("touches");
    return answer.rfind("ok ", 0) == 0 ? std::stoull(answer.substr(3)) : 0;
}

// The tool's first text, or the words it was refused with.
std::string answerOf(const std::function<std::vector<MCPContent>()>& call) {
    try {
        const auto contents = call();
        for (const auto& content : contents)
            if (content.kind == MCPContent::Kind::text) return content.text;
        return contents.empty() ? "(nothing)" : "(a picture)";
    } catch (const TolvaneError& error) {
        return "refused: " + error.message();
    }
}

using Offset = tolvane::testing::SecondAgentStarts;
using tolvane::testing::nameOf;

// The engine live on the virtual iPhone with the test app in front, as the
// one device of two agents' hosts.
struct SharedPhone {
    EngineOnPhone on;
    tt::ToolContext first;
    tt::ToolContext second;

    SharedPhone() {
        on.engine->start();
        EXPECT_TRUE(on.waitLive()) << on.engine->status().message;
        EXPECT_TRUE(on.waitPicture());
        first = tolvane::testing::engineToolContext(on.engine);
        second = tolvane::testing::engineToolContext(on.engine);
        EXPECT_EQ(on.phone.control("launch com.vantorel.tolvane.testapp").rfind("ok", 0), 0u);
        EXPECT_TRUE(tolvane::testing::waitUntil([&] { return valueOf(on.phone, "counter") == "0"; },
                                                std::chrono::seconds(30)));
    }

    // A tap of the phone's own at the middle of an element, and the wait
    // until `done` says the phone took it.
    bool tapOnPhone(const std::string& id, const std::function<bool()>& done) const {
        const auto at = middleOf(on.phone, id);
        if (at.empty()) return false;
        on.phone.control("tap " + std::to_string(at["x"].get<double>()) + " " + std::to_string(at["y"].get<double>()));
        return tolvane::testing::waitUntil(done, std::chrono::seconds(30));
    }

    // Waits for the device to tell of the offset's moment; false when it never did.
    bool waitFor(Offset offset, std::uint64_t touchesBefore) const {
        switch (offset) {
            case Offset::together: return true;
            case Offset::afterFirstTouch:
                return tolvane::testing::waitUntil([&] { return touchesOf(on.phone) > touchesBefore; },
                                                   std::chrono::seconds(30));
            case Offset::whileTyping:
                return tolvane::testing::waitUntil([&] { return !valueOf(on.phone, "name").empty(); },
                                                   std::chrono::seconds(60));
        }
        return false;
    }
};

// Whether the phone's picture shows the list's first row, as its mirror
// reads.
bool firstRowShown(const SharedPhone& p) {
    const auto lines = p.on.engine->elements();
    return std::any_of(lines.begin(), lines.end(), [](const UIElementInfo& line) { return line.label == "Row 1"; });
}

// The phone's screen as take_screenshot names it, from the phone's own size.
std::string screenshotText(const tolvane::testing::VirtualIPhone& phone) {
    const auto size = shown(phone)["size"];
    return fmt::format("Bench iPhone: {}x{} points", static_cast<std::int64_t>(size[0].get<double>()),
                       static_cast<std::int64_t>(size[1].get<double>()));
}

// Two agents' calls on the one phone: the first agent's, the second's
// started at each of the offsets, and what each must answer and the phone
// must show once both have answered.
struct TwoCalls {
    const char* name;
    std::vector<Offset> offsets;
    std::function<void(SharedPhone&)> prepare;  // before either call
    std::function<std::string(SharedPhone&)> first;
    std::function<std::string(SharedPhone&)> second;
    std::function<void(SharedPhone&, const std::string& first, const std::string& second)> judge;
};

class NativeTwoAgentsAtAMoment : public ::testing::TestWithParam<Offset> {};

TEST_P(NativeTwoAgentsAtAMoment, EachAgentsAnswerIsWhatThePhoneDidWhileTheOtherActs) {
    const tolvane::testing::StandardDefaults standardDefaults;
    const std::string text(300, 'x');
    const std::string otherText(40, 'y');
    const auto fieldHolds = [&](SharedPhone& p) {
        EXPECT_TRUE(tolvane::testing::waitUntil([&] { return valueOf(p.on.phone, "name") == text; },
                                                std::chrono::seconds(10)))
            << valueOf(p.on.phone, "name").size() << " characters in the field";
    };
    const TwoCalls rows[] = {
        {"fill beside tap_text",
         {Offset::together, Offset::afterFirstTouch, Offset::whileTyping},
         [](SharedPhone&) {},
         [&](SharedPhone& p) { return answerOf([&] { return tt::fill({{"field", "Name"}, {"text", text}}, p.first); }); },
         [](SharedPhone& p) { return answerOf([&] { return tt::tapText({{"text", "Count"}}, p.second); }); },
         [&](SharedPhone& p, const std::string& filled, const std::string& tapped) {
             // Named by the tree, or by what the screen shows of it when the
             // tree is late: either way at a point of the field.
             // A busy phone may add that the field couldn't be read back: the
             // phone's own field is what tells what was typed.
             EXPECT_TRUE(filled.starts_with("Filled ") &&
                         filled.find(" with 300 characters.") != std::string::npos) << filled;
             EXPECT_TRUE(inFrameOf(p.on.phone, "name", filled)) << filled;
             EXPECT_TRUE(tapped.starts_with("Tapped \"Count")) << tapped;
             fieldHolds(p);
             EXPECT_TRUE(tolvane::testing::waitUntil([&] { return valueOf(p.on.phone, "counter") == "1"; },
                                                     std::chrono::seconds(10)))
                 << "the phone counts " << valueOf(p.on.phone, "counter");
         }},
        {"type_text beside list_elements",
         {Offset::together, Offset::whileTyping},
         [](SharedPhone& p) {
             EXPECT_TRUE(p.tapOnPhone("name", [&] { return shown(p.on.phone).value("focused", json()) == "name"; }));
         },
         [&](SharedPhone& p) { return answerOf([&] { return tt::typeTextTool({{"text", text}}, p.first); }); },
         [](SharedPhone& p) { return answerOf([&] { return tt::listElements(json::object(), p.second); }); },
         [&](SharedPhone& p, const std::string& typed, const std::string& listed) {
             EXPECT_EQ(typed, "Typed 300 characters.");
             // The tree, or the text on the screen with why the tree isn't
             // there: a screen that changes with every key is still being
             // described.
             EXPECT_NE(listed.find("\"Count"), std::string::npos) << listed;
             EXPECT_TRUE(listed.find("\"Name\"") != std::string::npos ||
                         listed.starts_with("Text read off the screen (OCR; no accessibility tree: the device is "
                                            "still describing the screen"))
                 << listed;
             fieldHolds(p);
         }},
        // Typing is one turn of the phone's input as the fill is: the other
        // agent's text comes before the fill (which empties the field) or
        // after it, never between its characters.
        {"fill beside type_text",
         {Offset::together, Offset::afterFirstTouch, Offset::whileTyping},
         [](SharedPhone& p) {
             EXPECT_TRUE(p.tapOnPhone("name", [&] { return shown(p.on.phone).value("focused", json()) == "name"; }));
         },
         [&](SharedPhone& p) { return answerOf([&] { return tt::fill({{"field", "Name"}, {"text", text}}, p.first); }); },
         [&](SharedPhone& p) { return answerOf([&] { return tt::typeTextTool({{"text", otherText}}, p.second); }); },
         [&](SharedPhone& p, const std::string& filled, const std::string& typed) {
             EXPECT_TRUE(filled.starts_with("Filled ") &&
                         filled.find(" with 300 characters.") != std::string::npos) << filled;
             EXPECT_TRUE(typed.starts_with("Typed 40 characters.")) << typed;
             const auto field = [&] { return valueOf(p.on.phone, "name"); };
             EXPECT_TRUE(tolvane::testing::waitUntil([&] { return field() == text || field() == text + otherText; },
                                                     std::chrono::seconds(10)))
                 << field();
         }},
        {"swipe beside take_screenshot",
         {Offset::together, Offset::afterFirstTouch},
         [](SharedPhone& p) {
             EXPECT_TRUE(p.tapOnPhone("list", [&] { return !middleOf(p.on.phone, "rows").empty(); }));
             EXPECT_TRUE(tolvane::testing::waitUntil([&] { return firstRowShown(p); }, std::chrono::seconds(30)));
         },
         [](SharedPhone& p) {
             return answerOf([&] {
                 return tt::swipe({{"from_x", 200}, {"from_y", 700}, {"to_x", 200}, {"to_y", 300}, {"duration_ms", 1000}},
                                  p.first);
             });
         },
         [](SharedPhone& p) { return answerOf([&] { return tt::takeScreenshot(json::object(), p.second); }); },
         [](SharedPhone& p, const std::string& swiped, const std::string& shot) {
             EXPECT_TRUE(swiped.starts_with("Swiped")) << swiped;
             EXPECT_EQ(shot, screenshotText(p.on.phone));
             // The list moved up under the finger, its first row out of sight.
             EXPECT_TRUE(tolvane::testing::waitUntil([&] { return !firstRowShown(p); }, std::chrono::seconds(10)));
         }},
    };
    const auto offset = GetParam();
    for (const auto& row : rows) {
        if (std::find(row.offsets.begin(), row.offsets.end(), offset) == row.offsets.end()) continue;
        {
            SCOPED_TRACE(std::string(row.name) + ", " + nameOf(offset));
            SharedPhone p;
            row.prepare(p);
            const auto touches = touchesOf(p.on.phone);
            const auto answers = tolvane::testing::callTogether([&] { return row.first(p); },
                                                                [&] { return p.waitFor(offset, touches); },
                                                                [&] { return row.second(p); });
            EXPECT_TRUE(answers.moment);
            row.judge(p, answers.first, answers.second);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, NativeTwoAgentsAtAMoment,
                         ::testing::ValuesIn(tolvane::testing::everySecondAgentStart),
                         [](const auto& info) { return tolvane::testing::testNameOf(info.param); });

// A long press held while another agent taps the counter's button: the tap
// waits for the press's lift, so the phone feels two gestures, each where
// it was meant, and the counter goes up by one.
TEST(NativeTwoAgentsOnPhone, ATapDuringAnotherAgentsLongPressLandsAfterIt) {
    const tolvane::testing::StandardDefaults standardDefaults;
    SharedPhone p;
    const auto touches = touchesOf(p.on.phone);
    std::string pressed;
    std::thread agentA([&] {
        pressed = answerOf([&] { return tt::longPress({{"x", 20}, {"y", 800}, {"duration", 2}}, p.first); });
    });
    ASSERT_TRUE(p.waitFor(Offset::afterFirstTouch, touches));
    const auto tapped = answerOf([&] { return tt::tap(middleOf(p.on.phone, "counter"), p.second); });
    agentA.join();
    EXPECT_TRUE(pressed.starts_with("Long pressed")) << pressed;
    EXPECT_TRUE(tapped.starts_with("Tapped")) << tapped;
    // The phone tells of a touch once it has handled it, a moment after the
    // tap's answer on a busy machine.
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return touchesOf(p.on.phone) == touches + 2; },
                                            std::chrono::seconds(10)))
        << touchesOf(p.on.phone) - touches << " touches";
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return valueOf(p.on.phone, "counter") == "1"; },
                                            std::chrono::seconds(10)))
        << "the phone counts " << valueOf(p.on.phone, "counter");
}

}  // namespace
}  // namespace tolvane
