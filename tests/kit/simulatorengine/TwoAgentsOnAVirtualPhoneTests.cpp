// Two agents on one virtual iPhone booted through the stand-in, each calling
// a tool through the tool table while the other's is under way, started at
// points the phone itself tells of (a finger going down in its log, the
// text its field holds): each answer must be what the phone did, as its own
// reading then shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "TwoAgents.h"
#include "ToolServerOnAVirtualPhone.h"
#include "simulator/CoreSimulator.h"
#include "simulator/SimulatorAccessibility.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

using Offset = tolvane::testing::SecondAgentStarts;
using tolvane::testing::nameOf;
using tolvane::testing::TwoCalls;

class TwoAgentsOnAVirtualPhone : public testing::ToolServerOnAVirtualPhone,
                                 public ::testing::WithParamInterface<Offset> {
protected:
    TwoAgentsOnAVirtualPhone() : ToolServerOnAVirtualPhone("Shared") {}

    std::shared_ptr<SimDevice> device;

    void SetUp() override {
        ToolServerOnAVirtualPhone::SetUp();
        if (HasFatalFailure()) return;
        device = CoreSimulator::device(udid);
    }

    // The test app started afresh (its count 0, its field empty).
    void relaunch() {
        const auto launched = answerOf("launch_app", {{"bundle_id", "com.vantorel.tolvane.testapp"}, {"relaunch", true}});
        ASSERT_FALSE(launched.starts_with("refused")) << launched;
        ASSERT_TRUE(testing::waitUntil([&] { return valueOf("counter") == "0" && valueOf("name").empty(); }, 30s));
    }

    std::optional<SimulatorAccessibility::Element> element(const std::string& name) {
        return testing::findElement([&] { return SimulatorAccessibility::read(*device, false); }, name);
    }
    std::string valueOf(const std::string& name) {
        const auto found = element(name);
        return found ? found->value.value_or("") : "<no " + name + ">";
    }
    bool shows(const std::string& name) { return element(name).has_value(); }

    // How many fingers the phone's log says went down.
    std::size_t touchesDown() {
        const auto log = sims.home() / "devices" / udid / "runtime" / "system-log.ndjson";
        if (!std::filesystem::exists(log)) return 0;
        const auto text = testing::readFile(log);
        std::size_t count = 0;
        for (auto at = text.find("Touch down at"); at != std::string::npos; at = text.find("Touch down at", at + 1))
            ++count;
        return count;
    }

    bool waitFor(Offset offset, std::size_t touchesBefore) {
        switch (offset) {
            case Offset::together: return true;
            case Offset::afterFirstTouch:
                return testing::waitUntil([&] { return touchesDown() > touchesBefore; }, 30s);
            case Offset::whileTyping: return testing::waitUntil([&] { return !valueOf("name").empty(); }, 60s);
        }
        return false;
    }

    // The tool's first text, or the words it was refused with.
    std::string answerOf(const std::string& tool, const nlohmann::json& arguments) {
        const auto outcome = server->callTool(tool, arguments);
        if (outcome.error) return "refused: " + outcome.error->message;
        for (const auto& content : outcome.content)
            if (content.kind == MCPContent::Kind::text) return content.text;
        return "(nothing)";
    }

    // The phone's screen as take_screenshot names it, from the size of the
    // app as the phone's own reading places it.
    std::string screenshotText() {
        for (const auto& e : SimulatorAccessibility::read(*device, false).elements)
            if (e.depth == 0 && e.frame)
                return fmt::format("Shared: {}x{} points", static_cast<std::int64_t>(e.frame->width()),
                                   static_cast<std::int64_t>(e.frame->height()));
        return "<no app>";
    }
};

TEST_P(TwoAgentsOnAVirtualPhone, EachAgentsAnswerIsWhatThePhoneDidWhileTheOtherActs) {
    const std::string text(200, 'x');
    const std::string otherText(40, 'y');
    const auto fieldHolds = [&] {
        // Short of the whole text, the field holds its start: anything else
        // (the other agent's text in it) fails at once.
        std::string field;
        EXPECT_TRUE(testing::waitUnless([&] { return field == text; }, "the field holds other text",
                                        [&] { return !text.starts_with(field = valueOf("name")); }, 10s))
            << field.size() << " characters in the field: " << field;
    };
    const auto counts = [&](const std::string& count) {
        EXPECT_TRUE(testing::waitUntil([&] { return valueOf("counter") == count; }, 10s))
            << "the phone counts " << valueOf("counter");
    };
    const TwoCalls rows[] = {
        {"fill beside tap_text",
         {Offset::together, Offset::afterFirstTouch, Offset::whileTyping},
         [] {},
         [&] { return answerOf("fill", {{"field", "Name"}, {"text", text}}); },
         [&] { return answerOf("tap_text", {{"text", "Count"}}); },
         [&](const std::string& filled, const std::string& tapped) {
             // A busy phone may add that the field couldn't be read back: the
             // phone's own field is what tells what was typed.
             EXPECT_TRUE(filled.starts_with("Filled ") &&
                         filled.find(" with 200 characters.") != std::string::npos) << filled;
             EXPECT_TRUE(tapped.starts_with("Tapped \"Count")) << tapped;
             fieldHolds();
             counts("1");
         }},
        {"type_text beside list_elements",
         {Offset::together, Offset::whileTyping},
         [&] {
             answerOf("tap_text", {{"text", "Name"}});
             ASSERT_TRUE(testing::waitUntil([&] { return element("name") && element("name")->isFocused; }, 30s));
         },
         [&] { return answerOf("type_text", {{"text", text}}); },
         [&] { return answerOf("list_elements", nlohmann::json::object()); },
         [&](const std::string& typed, const std::string& listed) {
             EXPECT_TRUE(typed.starts_with("Typed 200 characters.")) << typed;
             EXPECT_NE(listed.find("\"Count"), std::string::npos) << listed;
             fieldHolds();
         }},
        // Typing is one turn of the phone's input as the fill is: the other
        // agent's text comes before the fill (which empties the field) or
        // after it, never between its characters.
        {"fill beside type_text",
         {Offset::together, Offset::afterFirstTouch, Offset::whileTyping},
         [&] {
             answerOf("tap_text", {{"text", "Name"}});
             ASSERT_TRUE(testing::waitUntil([&] { return element("name") && element("name")->isFocused; }, 30s));
         },
         [&] { return answerOf("fill", {{"field", "Name"}, {"text", text}}); },
         [&] { return answerOf("type_text", {{"text", otherText}}); },
         [&](const std::string& filled, const std::string& typed) {
             EXPECT_TRUE(filled.starts_with("Filled ") &&
                         filled.find(" with 200 characters.") != std::string::npos) << filled;
             EXPECT_TRUE(typed.starts_with("Typed 40 characters.")) << typed;
             const std::string both = text + otherText;
             std::string field;
             EXPECT_TRUE(testing::waitUnless([&] { return field == text || field == both; },
                                             "the texts went into the field mixed",
                                             [&] { return !both.starts_with(field = valueOf("name")); }, 10s))
                 << field;
         }},
        {"swipe beside take_screenshot",
         {Offset::together, Offset::afterFirstTouch},
         [&] {
             answerOf("tap_text", {{"text", "List"}});
             ASSERT_TRUE(testing::waitUntil([&] { return shows("Row 1"); }, 30s));
         },
         [&] {
             return answerOf("swipe", {{"from_x", 200}, {"from_y", 700}, {"to_x", 200}, {"to_y", 300},
                                       {"duration_ms", 1000}});
         },
         [&] { return answerOf("take_screenshot", nlohmann::json::object()); },
         [&](const std::string& swiped, const std::string& shot) {
             EXPECT_TRUE(swiped.starts_with("Swiped")) << swiped;
             EXPECT_EQ(shot, screenshotText());
             EXPECT_TRUE(testing::waitUntil([&] { return !shows("Row 1"); }, 10s)) << "the list didn't move";
         }},
        // The counter's button held resets the count: the tap waits for the
        // press's lift and counts one, rather than moving the press's finger.
        {"long_press beside tap",
         {Offset::afterFirstTouch},
         [] {},
         [&] { return answerOf("long_press", {{"x", 20}, {"y", 800}, {"duration", 2}}); },
         [&] {
             const auto counter = element("counter");
             if (!counter || !counter->frame) return std::string("<no counter>");
             const auto centre = counter->frame->center();
             return answerOf("tap", {{"x", centre.x}, {"y", centre.y}});
         },
         [&](const std::string& pressed, const std::string& tapped) {
             EXPECT_TRUE(pressed.starts_with("Long pressed")) << pressed;
             EXPECT_TRUE(tapped.starts_with("Tapped")) << tapped;
             counts("1");
         }},
    };
    const auto offset = GetParam();
    for (const auto& row : rows) {
        if (std::find(row.offsets.begin(), row.offsets.end(), offset) == row.offsets.end()) continue;
        {
            SCOPED_TRACE(std::string(row.name) + ", " + nameOf(offset));
            relaunch();
            row.prepare();
            const auto touches = touchesDown();
            const auto answers = testing::callTogether(row.first, [&] { return waitFor(offset, touches); },
                                                       row.second);
            EXPECT_TRUE(answers.moment);
            row.judge(answers.first, answers.second);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, TwoAgentsOnAVirtualPhone, ::testing::ValuesIn(testing::everySecondAgentStart),
                         [](const auto& info) { return testing::testNameOf(info.param); });

}  // namespace
}  // namespace tolvane
