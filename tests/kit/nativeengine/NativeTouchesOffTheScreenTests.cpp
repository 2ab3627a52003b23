// Touches the agent tools send to a real iPhone, on the virtual iPhone:
// one at a point off the phone's screen is refused with the screen's size in
// points and sends nothing to the phone, while one on the screen's very edge
// reaches it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "EngineOnPhone.h"
#include "EngineTools.h"
#include "foundation/TolvaneError.h"
#include "screentools/ScreenHandlers.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using tolvane::testing::EngineOnPhone;

TEST(NativeTouchesOffTheScreen, APointOffThePhonesScreenSendsNothingAndItsEdgeIsTouched) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << on.engine->status().message;
    // The size read below comes from the picture, so asking for it before the first one has
    // arrived can throw.
    ASSERT_TRUE(on.waitPicture());
    const auto context = tolvane::testing::engineToolContext(on.engine);
    const Size screen = on.engine->screenSize();
    const std::string size = std::to_string(static_cast<int>(screen.width)) + "\u00D7" +
                             std::to_string(static_cast<int>(screen.height)) + " points";
    // Counts what the bridge has recorded so far, so each check compares a count from before the
    // call with one from after it.
    auto sentToThePhone = [&] { return on.bridge.calls("touch").size() + on.bridge.calls("button").size(); };

    struct Case {
        const char* name;
        std::function<std::vector<MCPContent>(const json&, const tt::ToolContext&)> tool;
        json arguments;
        std::string refusal;
    };
    // Each case has one coordinate out of range. The swipe starts on the screen at (100, 100) and
    // only its end is off, so the refusal has to name the end point.
    const Case cases[] = {
        {"tap", tt::tap, {{"x", 5000}, {"y", 10}}, "Nothing was sent: (5000, 10) is outside the screen (" + size + ")."},
        {"swipe", tt::swipe, {{"from_x", 100}, {"from_y", 100}, {"to_x", 100}, {"to_y", 5000}},
         "Nothing was sent: (100, 5000) is outside the screen (" + size + ")."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = sentToThePhone();
        try {
            c.tool(c.arguments, context);
            ADD_FAILURE() << "not refused";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), c.refusal);
            EXPECT_EQ(error.code(), ToolErrorCode::offScreen);
        }
        // For the swipe this also shows that no finger went down at its valid start before the end
        // was refused.
        EXPECT_EQ(sentToThePhone(), before);
    }

    const auto before = sentToThePhone();
    // x equal to the width still counts as on the screen: at 390 by 844 this taps (390, 422).
    const auto tapped = tt::tap({{"x", screen.width}, {"y", screen.height / 2}}, context);
    ASSERT_FALSE(tapped.empty());
    EXPECT_EQ(tapped.front().text, "Tapped (" + std::to_string(static_cast<int>(screen.width)) + ", " +
                                       std::to_string(static_cast<int>(screen.height / 2)) + ").");
    // The answer's text alone would not prove that anything was sent; the grown count does.
    EXPECT_GT(sentToThePhone(), before);
}

}  // namespace
}  // namespace tolvane
