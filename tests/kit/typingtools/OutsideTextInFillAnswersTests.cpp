// A field's label, what the field shows and the names of the apps in front,
// in fill's answers: the device's text, written out, so that a direction
// control or a line break in it can neither reorder the answer's words nor
// start a line that reads like another entry.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPErrorInfo.h"
#include "support/FakeAgentHost.h"
#include "support/OutsideText.h"
#include "support/TypingEngine.h"
#include "toolbase/ToolListings.h"
#include "typingtools/TypingHandlers.h"

namespace tolvane {
namespace {

using nlohmann::json;
namespace tt = TolvaneTools;
using testing::hostile;
using testing::rawControlIn;
using testing::writtenOut;

// The answer's texts, a refusal's content included.
std::string answerOf(const json& arguments, const tt::ToolContext& context) {
    std::vector<MCPContent> contents;
    try {
        contents = MCPCall::withCurrent(std::make_shared<MCPCall>(std::nullopt, false),
                                        [&] { return tt::fill(arguments, context); });
    } catch (const MCPToolFailure& failure) {
        contents = failure.content();
        contents.insert(contents.begin(), MCPContent::makeText(failure.message()));
    } catch (const TolvaneError& refusal) {
        return refusal.message();
    }
    std::string text;
    for (const auto& content : contents) text += (text.empty() ? "" : "\n") + content.text;
    return text;
}

TEST(OutsideTextInFillAnswers, NoAnswerQuotesTheDevicesControlCharactersRaw) {
    struct Case {
        const char* name;
        std::function<void(testing::TypingEngine&)> set;
        std::string expected;  // a part of the answer, the device's text written out
    };
    const std::vector<Case> cases = {
        {"the field's label, filled",
         [](testing::TypingEngine&) {},
         "Filled TextField \"" + writtenOut + "\" at (195, 140) with 3 characters."},
        {"what the field shows instead",
         [](testing::TypingEngine& engine) {
             engine.accept = [](const std::string&, const std::string&) { return "Ad" + hostile; };
         },
         "it shows \"Ad" + writtenOut + "\""},
        {"the apps in front before and after the keys",
         [](testing::TypingEngine& engine) {
             engine.appName = hostile;
             engine.accept = [&engine](const std::string& text, const std::string& inserted) {
                 engine.appName = "Home" + hostile;
                 engine.appPid = 43;
                 return text + inserted;
             };
         },
         "but " + writtenOut + " isn't in front anymore (Home" + writtenOut + " is)"},
    };
    int devices = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A device of its own for each row: the keyboard layouts learned are the process's.
        const DeviceRecord device =
            testing::bootedPhoneRecord("SIM-FILL-OUT-" + std::to_string(++devices), "Outside Phone");
        testing::FreshKeyboardMemory memory(device.udid.text());
        auto host = std::make_shared<testing::FakeAgentHost>();
        auto engine = std::make_shared<testing::TypingEngine>(device);
        testing::TypingEngine::Field field;
        field.label = hostile;
        field.focused = false;
        engine->setField(field);
        engine->route = KeyboardRoute{KeyboardRoute::Keys{KeyboardLayout::us(), true, std::nullopt}};
        row.set(*engine);
        host->records = {device};
        host->selected = device.udid.text();
        host->engines[device.udid.text()] = engine;
        const tt::ToolContext context{host, std::make_shared<tt::Listings>(), {}};

        const auto text = answerOf({{"field", "Pay"}, {"text", "Ada"}}, context);
        EXPECT_EQ(rawControlIn(text, true), "") << text;
        EXPECT_NE(text.find(row.expected), std::string::npos) << text;
        EXPECT_EQ(("\n" + text).find("\nOK"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace tolvane
