// The tools that act on a real device and the picture they take, on the
// virtual iPhone killed under a live engine: right after the kill, before
// the session has told of the loss, a tap and a screenshot are refused as a
// device that isn't connected, not answered as done from the session's
// queue and the mirror's last picture.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "EngineOnPhone.h"
#include "EngineTools.h"
#include "foundation/TolvaneError.h"
#include "screentools/ScreenHandlers.h"
#include "TestSupport.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using tolvane::testing::EngineOnPhone;

using Tool = std::function<std::vector<MCPContent>(const json&, const tt::ToolContext&)>;

// The tool's first text ("(a picture)" when its answer starts with one),
// or the text it was refused with.
std::string answerOf(const Tool& tool, const json& arguments, const tt::ToolContext& context) {
    try {
        const auto contents = tool(arguments, context);
        if (contents.empty()) return "(nothing)";
        return contents.front().kind == MCPContent::Kind::image ? "(a picture)" : contents.front().text;
    } catch (const TolvaneError& error) {
        return "refused: " + error.message();
    }
}

TEST(NativeToolsOnAKilledPhone, ATapAndAScreenshotAfterTheKillAreRefused) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << on.engine->status().message;
    ASSERT_TRUE(on.waitPicture());
    const auto context = tolvane::testing::engineToolContext(on.engine);

    struct Case {
        const char* name;
        Tool tool;
        json arguments;
        std::string whileAlive;
        bool needsInput;  // refused before it acts once input isn't ready
    };
    const Case cases[] = {
        {"tap", tt::tap, {{"x", 100}, {"y", 200}}, "Tapped (100, 200).", true},
        {"take_screenshot", tt::takeScreenshot, json::object(), "(a picture)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answerOf(c.tool, c.arguments, context), c.whileAlive);
    }

    on.phone.process().signal(SIGKILL);
    ASSERT_TRUE(on.phone.process().waitForEnd());
    // A tool that came before the session told of the loss finds the link
    // closed; one after it finds input not ready; a tap during which the
    // loss is told says its gesture was cut short. Whichever: no success.
    const std::string notConnected =
        "refused: Bench iPhone isn't ready: device is not connected. Ask the user to connect it to this computer "
        "(with a cable, or on the same Wi-Fi), then try again.";
    // (with what to do when the session is starting its stream again)
    const std::string inputNotReady = "refused: Input isn't ready on Bench iPhone yet";
    const std::string cutShort = "refused: Input to Bench iPhone stopped during the gesture (the link dropped or "
                                 "reconnected): it may have done only part of it. Check the screen before trying "
                                 "again; a finger left down is lifted once input is back.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = answerOf(c.tool, c.arguments, context);
        EXPECT_TRUE(answer == notConnected || (c.needsInput && (answer.starts_with(inputNotReady) || answer == cutShort)))
            << answer;
    }
}

// A phone whose touchscreen service can't be reached (the universal HID
// service gone from its listing; the other HID service there, so input
// counts as ready): the session drops every touch report, and a tap is
// refused saying why, not answered as done while the phone counts no finger.
TEST(NativeToolsOnAKilledPhone, ATapWhoseTouchesTheSessionCouldNotSendIsRefused) {
    EngineOnPhone on;
    ASSERT_EQ(on.phone.control("rsd-hide com.apple.coredevice.hid.universalhidservice"), "ok");
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << on.engine->status().message;
    ASSERT_TRUE(on.waitPicture());
    const auto context = tolvane::testing::engineToolContext(on.engine);

    const auto answer = answerOf(tt::tap, {{"x", 100}, {"y", 200}}, context);
    EXPECT_EQ(answer,
              "refused: Input didn't reach Bench iPhone (the device's HID service isn't connected): the gesture "
              "may have done only part of it, or nothing. Check the screen before trying again.");
    EXPECT_EQ(on.phone.control("touches"), "ok 0");
}

}  // namespace
}  // namespace tolvane
