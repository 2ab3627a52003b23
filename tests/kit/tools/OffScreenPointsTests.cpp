// Every tool that takes a place on the screen, called as an agent calls it
// with a point off the screen: refused with the screen's size in points
// before anything reaches the device. A point on the screen's very edge
// still reaches it.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "StandardDefaults.h"
#include "devices/DeviceRecord.h"
#include "foundation/UserDefaults.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPToolList.h"
#include "support/FakeAgentHost.h"
#include "support/ScriptedEngine.h"
#include "support/TestSupport.h"
#include "tools/ToolTable.h"

using namespace tolvane;
using nlohmann::json;
namespace tst = tolvane::testing;

namespace {

// Counts every input that would reach the device.
class InputCountingEngine : public tst::ScriptedEngine {
  public:
    using ScriptedEngine::ScriptedEngine;
    int inputs = 0;

    Size screenSize() override { return {402, 874}; }
    void touch(TouchPhase, NormalizedPoint, double) override { ++inputs; }
    void scroll(NormalizedPoint, Vector, ScrollPhase) override { ++inputs; }
    void tap(NormalizedPoint) override { ++inputs; }
    void doubleTap(NormalizedPoint) override { ++inputs; }
    void longPress(NormalizedPoint, double) override { ++inputs; }
    void swipe(const std::vector<NormalizedPoint>&, double, double) override { ++inputs; }
    void drag(NormalizedPoint, NormalizedPoint, double, double, double) override { ++inputs; }
    void pinch(NormalizedPoint, double, double) override { ++inputs; }
    void twoFingers(const std::vector<NormalizedPoint>&, const std::vector<NormalizedPoint>&, double) override {
        ++inputs;
    }
    void type(const std::string&) override { ++inputs; }
};

class OffScreenPoints : public ::testing::Test {
  protected:
    const tolvane::testing::StandardDefaults standardDefaults;
    void SetUp() override {
        host->records = {device};
        host->selected = device.udid.text();
        host->engines[device.udid.text()] = engine;
        engine->tree = [] { return tst::treeWith("Row 1"); };
        server->toolGate = [](const ApprovalQuestion&) -> std::optional<std::string> { return std::nullopt; };
        TolvaneTools::registerTools(server, host);
    }

    DeviceRecord device = tst::bootedPhoneRecord("SIM-1", "Test Phone");
    std::shared_ptr<InputCountingEngine> engine = std::make_shared<InputCountingEngine>(device);
    std::shared_ptr<tst::FakeAgentHost> host = std::make_shared<tst::FakeAgentHost>();
    std::shared_ptr<MCPServer> server = MCPServer::create(0, "token", "tolvane", "1.0", "");
};

struct OffScreenCase {
    const char* tool;
    json arguments;
    std::string refusal;  // off the screen; empty: the call acts
};

const std::string offScreenEnd = " is outside the screen (402\u00D7874 points).";

// One case per coordinate argument form, each with a point off the screen,
// and the same tools at the screen's corners and edges.
const std::vector<OffScreenCase>& offScreenCases() {
    static const std::vector<OffScreenCase> cases{
        {"tap", {{"x", 5000}, {"y", 10}}, "Nothing was sent: (5000, 10)" + offScreenEnd},
        {"tap", {{"x", 100}, {"y", -3}}, "Nothing was sent: (100, -3)" + offScreenEnd},
        // Named as given: (402, 500) is on the screen's edge and acts.
        {"tap", {{"x", 402.5}, {"y", 500}}, "Nothing was sent: (402.5, 500)" + offScreenEnd},
        {"double_tap", {{"x", 403}, {"y", 400}}, "Nothing was sent: (403, 400)" + offScreenEnd},
        {"long_press", {{"x", 200}, {"y", 875}}, "Nothing was sent: (200, 875)" + offScreenEnd},
        {"fill", {{"x", -1}, {"y", 400}, {"text", "a"}}, "Nothing was sent: (-1, 400)" + offScreenEnd},
        {"scroll", {{"direction", "down"}, {"x", 5000}}, "Nothing was sent: x 5000" + offScreenEnd},
        {"scroll", {{"direction", "down"}, {"x", 200}, {"y", 900}}, "Nothing was sent: (200, 900)" + offScreenEnd},
        {"scroll_to", {{"text", "Row 45"}, {"y", 2000}}, "Nothing was sent: y 2000" + offScreenEnd},
        {"swipe", {{"from_x", 5000}, {"from_y", 10}, {"to_x", 200}, {"to_y", 10}},
         "Nothing was sent: (5000, 10)" + offScreenEnd},
        // An edge swipe starts a little way off the screen, not further.
        {"swipe", {{"from_x", -21}, {"from_y", 400}, {"to_x", 200}, {"to_y", 400}},
         "Nothing was sent: (-21, 400)" + offScreenEnd},
        {"drag", {{"from_x", 100}, {"from_y", 100}, {"to_x", 100}, {"to_y", 5000}},
         "Nothing was sent: (100, 5000)" + offScreenEnd},
        {"pinch", {{"x", 5000}, {"y", 10}, {"scale", 2}}, "Nothing was sent: (5000, 10)" + offScreenEnd},
        {"two_finger_gesture", {{"kind", "tap"}, {"x", 5000}, {"y", 10}},
         "Nothing was sent: a finger would go outside the screen, at (4980, 10): move (x, y) or make radius "
         "smaller."},
        // The first point sampled off the screen is named.
        {"draw", {{"path", "M 100 100 L 5000 10"}},
         "The path leaves the screen (402\u00D7874 points) at (404, 94): nothing was drawn."},
        {"draw", {{"path", "M 0 0 L 1 1"}, {"view_box", {0, 0, 1, 1}}, {"frame", {0, 0, 5000, 5000}}},
         "The path leaves the screen (402\u00D7874 points) at (403, 403): nothing was drawn."},

        {"tap", {{"x", 402}, {"y", 874}}, ""},
        {"tap", {{"x", 0}, {"y", 0}}, ""},
        {"double_tap", {{"x", 402}, {"y", 0}}, ""},
        {"long_press", {{"x", 0}, {"y", 874}, {"duration", 0}}, ""},
        {"fill", {{"x", 402}, {"y", 874}, {"text", "a"}}, ""},
        {"scroll", {{"direction", "up"}, {"x", 402}, {"y", 874}}, ""},
        {"scroll_to", {{"text", "Row 45"}, {"x", 0}, {"y", 874}, {"max_scrolls", 1}}, ""},
        {"swipe", {{"from_x", -5}, {"from_y", 400}, {"to_x", 402}, {"to_y", 400}}, ""},
        {"drag", {{"from_x", 0}, {"from_y", 0}, {"to_x", 402}, {"to_y", 874}, {"hold_seconds", 0}}, ""},
        {"pinch", {{"x", 402}, {"y", 874}, {"scale", 2}}, ""},
        {"two_finger_gesture", {{"kind", "tap"}, {"x", 382}, {"y", 874}}, ""},
        {"draw", {{"path", "M 0 0 L 402 874"}}, ""},
    };
    return cases;
}

TEST_F(OffScreenPoints, APointOffTheScreenIsRefusedBeforeTheDeviceIsTouchedAndOneOnItsEdgeActs) {
    for (const auto& c : offScreenCases()) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        engine->inputs = 0;
        const auto outcome = server->callTool(c.tool, c.arguments);
        if (c.refusal.empty()) {
            EXPECT_GT(engine->inputs, 0) << (outcome.error ? outcome.error->message : "");
            continue;
        }
        if (!outcome.error) {
            ADD_FAILURE() << "answered: " << (outcome.content.empty() ? "" : outcome.content[0].text)
                          << "; inputs sent: " << engine->inputs;
            continue;
        }
        EXPECT_EQ(outcome.error->message, c.refusal);
        EXPECT_EQ(engine->inputs, 0);
        if (c.refusal.starts_with("Nothing was sent: ")) {
            EXPECT_EQ(outcome.error->code, ToolErrorCode::offScreen);
            EXPECT_EQ(outcome.error->inputSent, false);
        }
    }
}

// A tool that takes a place on the screen (a point, a stroke's ends, a
// drawing's frame) and isn't in the cases above would go unchecked.
TEST_F(OffScreenPoints, EveryToolThatTakesAPlaceOnTheScreenHasItsCases) {
    std::set<std::string> placed;
    for (const auto& tool : server->toolList().tools) {
        const auto& properties = tool["inputSchema"]["properties"];
        for (const auto* name : {"x", "y", "from_x", "to_x", "frame"})
            if (properties.contains(name)) placed.insert(tool["name"].get<std::string>());
    }
    std::set<std::string> refused, accepted;
    for (const auto& c : offScreenCases()) (c.refusal.empty() ? accepted : refused).insert(c.tool);
    EXPECT_EQ(refused, placed);
    EXPECT_EQ(accepted, placed);
}

}  // namespace
