// The agent tools that type, hide the keyboard and perform system gestures,
// on the virtual iPhone through its real-device engine and the real bridge:
// type_text types (what a US keyboard can't type pasted where it stands),
// empties the field first and presses Return when asked, judged by the
// field the device shows; hide_keyboard and system_gesture change what the
// device shows.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "devicetools/DeviceHandlers.h"
#include "EngineOnPhone.h"
#include "EngineTools.h"
#include "support/FakeAgentHost.h"
#include "TestSupport.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"
#include "typingtools/TypingHandlers.h"
#include "VirtualIPhone.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using tolvane::testing::EngineOnPhone;

json toolScreen(const tolvane::testing::VirtualIPhone& phone) {
    const auto answer = phone.control("screen");
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    return json::parse(answer.substr(3), nullptr, false);
}

json toolField(const json& screen) {
    for (const auto& element : screen.value("elements", json::array()))
        if (element.value("id", "") == "name") return element;
    return nullptr;
}

bool toolScreenShows(const tolvane::testing::VirtualIPhone& phone, const std::function<bool(const json&)>& test) {
    return tolvane::testing::waitUntil([&] { return test(toolScreen(phone)); }, std::chrono::seconds(30));
}

std::string firstText(const std::vector<MCPContent>& contents) {
    EXPECT_FALSE(contents.empty());
    return contents.empty() ? "" : contents.front().text;
}

// The virtual iPhone's engine, live, as the one running engine of the
// agent host, with the test app in front and its name field focused.
struct ToolsOnPhone {
    EngineOnPhone on;
    std::shared_ptr<tolvane::testing::FakeAgentHost> host = std::make_shared<tolvane::testing::FakeAgentHost>();
    tt::ToolContext context;

    ToolsOnPhone() {
        on.engine->start();
        EXPECT_TRUE(on.waitLive()) << on.engine->status().message;
        // The tools measure the screen from the picture: the first one is in.
        EXPECT_TRUE(tolvane::testing::waitUntil(
            [&] {
                try {
                    on.engine->screenSize();
                    return true;
                } catch (const TolvaneError&) {
                    return false;
                }
            },
            std::chrono::seconds(30)));
        context = tolvane::testing::engineToolContext(on.engine, host);
        EXPECT_EQ(on.phone.control("launch com.vantorel.tolvane.testapp").rfind("ok", 0), 0u);
        EXPECT_TRUE(toolScreenShows(on.phone, [](const json& s) { return toolField(s).is_object(); }));
        const auto frame = toolField(toolScreen(on.phone))["frame"];
        const double x = frame[0][0].get<double>() + frame[1][0].get<double>() / 2;
        const double y = frame[0][1].get<double>() + frame[1][1].get<double>() / 2;
        on.phone.control("tap " + std::to_string(x) + " " + std::to_string(y));
        EXPECT_TRUE(toolScreenShows(on.phone, [](const json& s) { return s.value("focused", json()) == "name"; }));
    }
};

TEST(NativeTypingTools, TypeTextTypesClearsAndSubmitsInTheDevicesField) {
    ToolsOnPhone t;
    const auto typed = firstText(tt::typeTextTool({{"text", "Hello \u65E5\u672C"}}, t.context));
    EXPECT_TRUE(typed.starts_with("Typed 8 characters.")) << typed;
    // The field was read back from the device's tree: no note says otherwise.
    EXPECT_EQ(typed.find("Not checked"), std::string::npos) << typed;
    EXPECT_TRUE(toolScreenShows(t.on.phone, [](const json& s) {
        return toolField(s).value("value", "") == "Hello \u65E5\u672C";
    })) << toolScreen(t.on.phone).dump();

    const auto cleared = firstText(tt::typeTextTool({{"text", "new"}, {"clear", true}}, t.context));
    EXPECT_TRUE(cleared.starts_with("Cleared the field and typed 3 characters.")) << cleared;
    EXPECT_TRUE(toolScreenShows(t.on.phone, [](const json& s) { return toolField(s).value("value", "") == "new"; }))
        << toolScreen(t.on.phone).dump();

    // Dashes come from the keyboard's Option layer, and the read-back holds
    // them to it.
    const auto dashes = firstText(tt::typeTextTool({{"text", "9\u20135 \u2014 ok"}, {"clear", true}}, t.context));
    EXPECT_TRUE(dashes.starts_with("Cleared the field and typed 8 characters.")) << dashes;
    EXPECT_EQ(dashes.find("Not checked"), std::string::npos) << dashes;
    EXPECT_TRUE(toolScreenShows(t.on.phone, [](const json& s) {
        return toolField(s).value("value", "") == "9\u20135 \u2014 ok";
    })) << toolScreen(t.on.phone).dump();

    firstText(tt::typeTextTool({{"text", "done"}, {"clear", true}, {"submit", true}}, t.context));
    EXPECT_TRUE(toolScreenShows(t.on.phone, [](const json& s) {
        return toolField(s).value("value", "") == "done" && s.value("focused", json()).is_null();
    })) << toolScreen(t.on.phone).dump();
    EXPECT_FALSE(t.host->acted.empty());
}

// What type_text pastes (a letter with no key on the keyboard) leaves the
// user's clipboard as it was, judged by the device's own pasteboard.
TEST(NativeTypingTools, TypeTextPutsTheClipboardBackAfterItPastes) {
    ToolsOnPhone t;
    ASSERT_EQ(t.on.phone.control("pasteboard-text Zo\u00EB").rfind("ok", 0), 0u);
    const auto typed = firstText(tt::typeTextTool({{"text", "\u00EB\u2713"}}, t.context));
    EXPECT_TRUE(typed.starts_with("Typed 2 characters.")) << typed;
    EXPECT_TRUE(toolScreenShows(t.on.phone, [](const json& s) {
        return toolField(s).value("value", "") == "\u00EB\u2713";
    })) << toolScreen(t.on.phone).dump();
    const auto pasteboard = json::parse(t.on.phone.control("pasteboard").substr(3), nullptr, false);
    EXPECT_EQ(pasteboard.value("text", json()), json("Zo\u00EB")) << pasteboard.dump();
}

TEST(NativeTypingTools, HideKeyboardAndSystemGesturesChangeWhatTheDeviceShows) {
    ToolsOnPhone t;
    ASSERT_EQ(toolScreen(t.on.phone).value("keyboard", false), true);
    EXPECT_EQ(firstText(tt::hideKeyboard(json::object(), t.context)), "Hid the keyboard.");
    EXPECT_EQ(toolScreen(t.on.phone).value("keyboard", true), false);

    EXPECT_EQ(firstText(tt::systemGesture({{"gesture", "control_center"}}, t.context)), "Performed Control Center.");
    EXPECT_TRUE(toolScreenShows(t.on.phone, [](const json& s) { return s.value("panel", "") == "Control Center"; }))
        << toolScreen(t.on.phone).dump();
    firstText(tt::systemGesture({{"gesture", "go_home"}}, t.context));
    EXPECT_TRUE(toolScreenShows(t.on.phone, [](const json& s) { return s.value("screen", "") == "app"; }));
    firstText(tt::systemGesture({{"gesture", "go_home"}}, t.context));
    EXPECT_TRUE(toolScreenShows(t.on.phone, [](const json& s) { return s.value("screen", "") == "home"; }));
}

}  // namespace
}  // namespace tolvane
