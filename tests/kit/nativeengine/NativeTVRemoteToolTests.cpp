// The agent's tools on the virtual Apple TV through the real-device engine
// and the real bridge: press_key moves the focus, list_elements shows
// where it is, tap walks it onto an element (by its place or by its ref)
// and selects it, press_button menu goes back, swipe moves the focus.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "devicetools/DeviceHandlers.h"
#include "EngineOnPhone.h"
#include "EngineTools.h"
#include "mcp/MCPCall.h"
#include "nativeengine/NativeEngine.h"
#include "screentools/ScreenHandlers.h"
#include "support/FakeAgentHost.h"
#include "TestSupport.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"
#include "typingtools/TypingHandlers.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using tolvane::testing::EngineOnPhone;

json screenOfTV(const tolvane::testing::VirtualIPhone& tv) {
    const auto answer = tv.control("screen");
    return answer.size() > 3 ? json::parse(answer.substr(3), nullptr, false) : json();
}

bool tvShows(const tolvane::testing::VirtualIPhone& tv, const std::function<bool(const json&)>& shows) {
    return tolvane::testing::waitUntil([&] { return shows(screenOfTV(tv)); }, std::chrono::seconds(30));
}

std::string textOf(const std::vector<MCPContent>& contents) {
    std::string text;
    for (const auto& content : contents) text += content.text;
    return text;
}

std::string runTool(tt::ContextHandler handler, const json& arguments, const tt::ToolContext& context) {
    auto call = std::make_shared<MCPCall>(std::nullopt, true);
    return MCPCall::withCurrent(call, [&] { return textOf(handler(arguments, context)); });
}

// The ref list_elements gave the line that names `label`.
std::string refOf(const std::string& listing, const std::string& label) {
    std::smatch found;
    const std::regex line("(e[0-9]+)[^\\n]*\"" + label + "\"");
    if (!std::regex_search(listing, found, line)) {
        ADD_FAILURE() << "no " << label << " in " << listing;
        return "e0";
    }
    return found[1];
}

TEST(NativeTVRemoteTools, TheFocusWalksWhereTheAgentTapsOnTheTV) {
    EngineOnPhone on(EngineOnPhone::appleTV());
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << "the TV's session never went live";
    ASSERT_TRUE(on.waitPairedForWiFi());
    // The tap below is placed in the picture's points.
    ASSERT_TRUE(on.waitPicture()) << "no picture from the TV";
    const auto context = tolvane::testing::engineToolContext(on.engine);
    const DeviceRecord record = on.engine->device();
    const json device = {{"device", record.udid.text()}};

    // press_key right moves the focus to the second icon, and the listing says so.
    json right = device;
    right["key"] = "right";
    runTool(tt::pressKeyTool, right, context);
    ASSERT_TRUE(tvShows(on.phone, [](const json& s) { return s.value("tvFocus", json()) == "Settings"; }));
    const auto listed = runTool(tt::listElements, device, context);
    EXPECT_NE(listed.find("focused"), std::string::npos) << listed;

    // A tap at the first icon's place walks the focus back and selects it.
    const auto home = screenOfTV(on.phone);
    const auto& frame = home["iconFrames"][0]["frame"];
    json tap = device;
    tap["x"] = frame[0][0].get<double>() + frame[1][0].get<double>() / 2;
    tap["y"] = frame[0][1].get<double>() + frame[1][1].get<double>() / 2;
    const auto tapped = runTool(tt::tap, tap, context);
    EXPECT_EQ(tapped.rfind("Tapped", 0), 0u) << tapped;
    ASSERT_TRUE(tvShows(on.phone, [](const json& s) { return s.value("app", "") == "com.vantorel.tolvane.testapp"; }));

    // In the app, a tap on the Wi-Fi switch's ref walks right and flips it.
    const auto inApp = runTool(tt::listElements, device, context);
    json tapRef = device;
    tapRef["ref"] = refOf(inApp, "Wi-Fi");
    runTool(tt::tap, tapRef, context);
    EXPECT_TRUE(tvShows(on.phone, [](const json& s) {
        for (const auto& element : s.value("elements", json::array()))
            if (element.value("label", "") == "Wi-Fi") return element.value("value", "") == "0";
        return false;
    })) << screenOfTV(on.phone).dump();
    EXPECT_EQ(screenOfTV(on.phone).value("tvFocus", json()), "Wi-Fi");

    // press_button menu goes back to the Home Screen.
    json menu = device;
    menu["button"] = "menu";
    runTool(tt::pressButton, menu, context);
    EXPECT_TRUE(tvShows(on.phone, [](const json& s) { return s.value("screen", "") == "home"; }));
    // A swipe a fifth of the screen to the left moves the focus one step right.
    json swipe = device;
    swipe.update({{"from_x", 1000}, {"from_y", 500}, {"to_x", 600}, {"to_y", 500}});
    runTool(tt::swipe, swipe, context);
    EXPECT_TRUE(tvShows(on.phone, [](const json& s) { return s.value("tvFocus", json()) == "Settings"; }));

    EXPECT_EQ(on.bridge.calls("key").front(), "key 79 down");
}

}  // namespace
}  // namespace tolvane
