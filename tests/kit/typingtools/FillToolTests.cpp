// fill as the tool table calls it: what it refuses before anything reaches
// the device, the field it taps and types into, and what it answers.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPCall.h"
#include "screentools/ScreenHandlers.h"
#include "support/FakeAgentHost.h"
#include "support/FocusEngine.h"
#include "support/LoggedErrors.h"
#include "support/TypingEngine.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"
#include "typingtools/TypingHandlers.h"

namespace tolvane {
namespace {

using nlohmann::json;
namespace tt = TolvaneTools;
using testing::appScreen;
using testing::screenElement;

// An address form with the cursor in its Search field at the top; Name (e3)
// and two Phone fields below.
AccessibilityTree addressForm() {
    auto search = screenElement("TextField", "Search", Rect(20, 60, 350, 36));
    search.isFocused = true;
    auto phone = screenElement("TextField", "Phone", Rect(20, 360, 350, 44));
    auto otherPhone = screenElement("TextField", "Phone", Rect(20, 420, 350, 44));
    // Tells this field from the other Phone field, which has the same type and label.
    otherPhone.objectID = "other-phone";
    return appScreen({search, screenElement("TextField", "Name", Rect(20, 300, 350, 44)), phone, otherPhone});
}

class FillRefusals : public ::testing::Test {
protected:
    // The device is known to the host and selected, so calls that give no device reach this
    // engine.
    void SetUp() override {
        host->records = {device};
        host->selected = device.udid.text();
        host->engines[device.udid.text()] = engine;
        engine->setScreen(addressForm());
    }
    std::vector<MCPContent> call(const json& arguments) {
        // Runs the handler with an MCPCall set as the current one, as both fixtures of fill in
        // these tests do.
        return MCPCall::withCurrent(mcpCall, [&] { return tt::fill(arguments, context); });
    }

    // The order of the members matters: the engine is built from the device and the context from
    // the host, and members are initialised in the order they are declared.
    DeviceRecord device = testing::bootedPhoneRecord("SIM-FILL", "Test Phone");
    std::shared_ptr<testing::FakeAgentHost> host = std::make_shared<testing::FakeAgentHost>();
    std::shared_ptr<testing::FocusEngine> engine = std::make_shared<testing::FocusEngine>(device);
    tt::ToolContext context{host, std::make_shared<tt::Listings>(), {}};
    std::shared_ptr<MCPCall> mcpCall = std::make_shared<MCPCall>(std::nullopt, false);
};

TEST_F(FillRefusals, SendNothing) {
    const std::string giveTheField =
        "Give the field: ref (from list_elements), both x and y, or field (its label or placeholder)";
    struct Case {
        const char* name;
        json arguments;
        std::string message;
        // None where the error is expected to carry no code, as for a label found nowhere.
        std::optional<ToolErrorCode> code;
        // None where the error says nothing about input, which is not the same as false, where it
        // states that nothing was sent.
        std::optional<bool> inputSent;
    };
    // Together the cases fix which argument decides: a field that isn't empty wins over a ref and
    // over x and y, while an empty one counts as not given. So Coupon is looked for and refused
    // although x and y are both there.
    const std::vector<Case> cases = {
        {"nothing names the field", json::object(), giveTheField, std::nullopt, std::nullopt},
        // Settled before the device is looked up: an unknown device isn't reached.
        {"x without y, an empty field", {{"x", 10}, {"field", ""}, {"device", "Nowhere"}}, giveTheField, std::nullopt,
         std::nullopt},
        {"a ref of the wrong form", {{"ref", "12"}, {"device", "Nowhere"}}, "ref must look like e12 (from list_elements)",
         ToolErrorCode::invalidArguments, false},
        {"an empty field leaves the ref to decide", {{"field", ""}, {"ref", "e3"}},
         "Nothing was sent: no element list for Test Phone yet: call list_elements, then use its refs.",
         ToolErrorCode::noListing, false},
        {"a field wins over the ref", {{"field", "phone"}, {"ref", "e3"}, {"text", "secret"}},
         "\"phone\" matches 2 elements, so nothing was tapped. Give fill the field's ref from list_elements, or its "
         "x/y:\n  TextField \"Phone\" at (195, 382)\n  TextField \"Phone\" at (195, 442)",
         ToolErrorCode::ambiguous, false},
        {"a label found nowhere", {{"field", "Coupon"}, {"x", 1}, {"y", 2}},
         "Couldn't find a field \"Coupon\" on screen. Call list_elements to see what is there.", std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            call(c.arguments);
            // ADD_FAILURE doesn't throw, so a call that wrongly succeeds is reported and the
            // remaining cases still run.
            ADD_FAILURE() << "nothing was refused";
        } catch (const TolvaneError& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.inputSent(), c.inputSent);
        }
    }
    // The cases share one engine and one host, so a single check at the end covers them all.
    EXPECT_TRUE(engine->taps().empty());
    EXPECT_TRUE(host->acted.empty());
}

// The engine has no onTap here, so no tap moves the cursor out of Search and fill has to give up
// after its second try. The refusal still counts as an action of the agent, because taps did reach
// the device.
TEST_F(FillRefusals, AFocusThatStaysCountsAsAnAgentAction) {
    testing::LoggedInfo logged;
    try {
        call({{"field", "Name"}, {"text", "Ada"}});
        ADD_FAILURE() << "nothing was refused";
    } catch (const TolvaneError& e) {
        // The refusal names the place of the last tap: the Name field spans 300…344, its middle is
        // 322, and the lower tap lands 10 points above the bottom, at 334.
        EXPECT_EQ(e.message().rfind("Tapped TextField \"Name\" at (195, 334), but the cursor stayed in TextField "
                                    "\"Search\": ",
                                    0),
                  0u)
            << e.message();
        // The text that was to be typed must not turn up in the error.
        EXPECT_EQ(e.message().find("Ada"), std::string::npos);
    }
    // The tap at the field's middle, then the one lower in it.
    EXPECT_EQ(engine->taps(), (std::vector<NormalizedPoint>{{0.5, 322.0 / 844}, {0.5, 334.0 / 844}}));
    // One entry for the whole call, although it tapped twice.
    EXPECT_EQ(host->acted, std::vector<std::string>{device.udid.text()});
    const std::string tag = "[" + device.logTag() + "] MCP fill: ";
    const auto lines = logged.lines();
    ASSERT_EQ(lines.size(), 3u);
    // The log tells the story in order: where the first tap went, the lower tap, then the refusal
    // with its count of taps.
    EXPECT_EQ(lines[0].rfind(tag + "e3 TextField frame 20,300 350×44, point 195,322 of ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind(tag + "the focus stayed in another field, tapping lower: e3 TextField", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], tag + "the focus stayed in another field after 2 taps: nothing typed");
}

// The typing test engine, counting the taps that reach it.
class TappedTypingEngine : public testing::TypingEngine {
public:
    using TypingEngine::TypingEngine;
    // Only notes the point and doesn't pass the tap on to the base class. The list has its own
    // mutex, so taps can be read while another thread still adds to them.
    void tap(NormalizedPoint point) override {
        std::lock_guard guard(tapsMutex_);
        taps_.push_back(point);
    }
    std::vector<NormalizedPoint> taps() {
        std::lock_guard guard(tapsMutex_);
        return taps_;
    }

private:
    std::mutex tapsMutex_;
    std::vector<NormalizedPoint> taps_;
};

// Runs fill to its end against a field that really changes, and checks the answer, the text left
// in the field, the Return presses and the single tap.
TEST(FillTyping, ReplacesTheFieldsTextWhereverItIsNamedFrom) {
    const DeviceRecord device = testing::bootedPhoneRecord("SIM-FILLED", "Test Phone");
    struct Case {
        const char* name;
        json arguments;
        // The number in it counts characters as they are seen: "Zoë 👍🏽" is Z, o, ë, a space and
        // one emoji, so 5, although the emoji alone is made of two code points. Return isn't
        // counted, and with no text to type the answer says Emptied.
        std::string answer;
        std::string shows;
        // How often Return is pressed, which submit asks for with or without a text.
        int returns;
    };
    // The field "Name" spans 20…370 × 120…160 and holds "Bob".
    const std::vector<Case> cases = {
        {"by its label", {{"field", "name"}, {"text", "Ada"}}, "Filled TextField \"Name\" at (195, 140) with 3 characters.",
         "Ada", 0},
        {"by ref, counting what the user sees", {{"ref", "e2"}, {"text", "Zoë 👍🏽"}},
         "Filled e2 TextField \"Name\" at (195, 140) with 5 characters.", "Zoë 👍🏽", 0},
        {"by point, with Return, which is no character of the field",
         {{"x", 195}, {"y", 140}, {"text", "Ada"}, {"submit", true}}, "Filled (195, 140) with 3 characters.", "Ada", 1},
        {"only Return", {{"field", "Name"}, {"submit", true}}, "Emptied TextField \"Name\" at (195, 140).", "", 1},
        {"without a text", {{"field", "Name"}}, "Emptied TextField \"Name\" at (195, 140).", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh host and engine, so the lists of taps and actions below hold only
        // what this one call did.
        auto host = std::make_shared<testing::FakeAgentHost>();
        auto engine = std::make_shared<TappedTypingEngine>(device);
        testing::TypingEngine::Field bob;
        bob.text = "Bob";
        // No field has the cursor before the tap, so there is none it would have to leave and the
        // focus check has nothing to wait for.
        bob.focused = false;
        engine->setField(bob);
        host->records = {device};
        host->selected = device.udid.text();
        host->engines[device.udid.text()] = engine;
        auto listings = std::make_shared<tt::Listings>();
        // The ref case needs a remembered listing for this device: without one a ref is refused
        // with noListing before anything is sent.
        listings->rememberListing(engine->reading(), device.udid.text());
        const tt::ToolContext context{host, listings, {}};

        const auto contents = MCPCall::withCurrent(std::make_shared<MCPCall>(std::nullopt, false),
                                                   [&] { return tt::fill(c.arguments, context); });
        ASSERT_EQ(contents.size(), 1u);
        EXPECT_EQ(contents[0].text, c.answer);
        EXPECT_EQ(engine->field().text, c.shows);
        EXPECT_EQ(engine->returns, c.returns);
        // Label, ref and point all lead to the same tap: the middle of 20…370 is 195, which is 0.5
        // of the 390 points across, and the middle of 120…160 is 140 of 844 down. A second tap
        // would make the lists differ.
        EXPECT_EQ(engine->taps(), std::vector<NormalizedPoint>{(NormalizedPoint{0.5, 140.0 / 844})});
        EXPECT_EQ(host->acted, std::vector<std::string>{device.udid.text()});
    }
}

}  // namespace
}  // namespace tolvane
