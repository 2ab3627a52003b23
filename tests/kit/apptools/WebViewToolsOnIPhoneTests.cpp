// list_webviews and inspect_webview_element on the virtual iPhone, through
// the bridge's device tasks and its web-inspector holder, over the phone's
// own usbmuxd socket: the listing names the browser's page and script
// context, and the page measures the elements a selector matches.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "apptools/WebViewTools.h"
#include "devices/DeviceRecord.h"
#include "mcp/MCPCall.h"
#include "support/FakeAgentHost.h"
#include "support/TestSupport.h"
#include "support/VirtualIPhone.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;

// Reports a host without windows: listing and measuring have to work there, unlike opening the Web
// Inspector.
class IPhoneWebHost : public testing::FakeAgentHost {
public:
    bool isHeadless() override { return true; }
};

// EXPECT_EQ lets the test run on after a failure, so the empty case is handled again before
// front(), which is undefined on an empty vector.
std::string onlyText(const std::vector<MCPContent>& contents) {
    EXPECT_EQ(contents.size(), 1u);
    return contents.empty() ? "" : contents.front().text;
}

TEST(WebViewToolsOnIPhone, ListsAndMeasuresTheBrowsersPageThroughTheBridge) {
    tolvane::testing::VirtualIPhone phone;
    // Points usbmuxd clients in this process at the virtual phone's socket. It is declared after
    // the phone and so destroyed before it.
    tolvane::testing::ScopedEnv usbmuxd("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
    DeviceRecord record(phone.udid(), "Virtual iPhone");
    record.usbDeviceID = 1;
    record.deviceClass = "iPhone";
    auto host = std::make_shared<IPhoneWebHost>();
    host->records = {record};
    host->selected = record.udid.text();
    tt::ToolContext context;
    context.host = host;

    // While this call is current, the tool leaves its structured record in it beside the text it
    // returns. The measurement below gets a call of its own, so the two records can't be mixed up.
    auto listing = std::make_shared<MCPCall>(std::nullopt, true);
    const auto listed = MCPCall::withCurrent(listing, [&] { return onlyText(tt::listWebviews(json::object(), context)); });
    EXPECT_TRUE(listed.starts_with("2 web views on Virtual iPhone (inspect_webview_element takes the id):\n")) << listed;
    EXPECT_NE(listed.find("page  Safari (com.apple.mobilesafari)  \"Sheet Demo\""), std::string::npos) << listed;
    const auto views = json::parse(listing->structured.get().value())["webViews"];
    // Has to be an ASSERT: the lines below index into the array.
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0]["kind"], "page");
    EXPECT_EQ(views[1]["kind"], "JSContext");
    // The id is taken from the listing, not written out, so the test also shows that what one tool
    // gives the other accepts.
    const auto page = views[0]["id"].get<std::string>();

    auto measured = std::make_shared<MCPCall>(std::nullopt, true);
    const auto answer = MCPCall::withCurrent(measured, [&] {
        return onlyText(tt::inspectWebviewElement({{"target_id", page}, {"selector", "h1"}}, context));
    });
    // The page's address is shown with its query cut down to an ellipsis.
    EXPECT_TRUE(answer.starts_with("1 element matches \"h1\" in web view " + page +
                                   " (\"Sheet Demo\", https://shop.example.test/sheet?\u2026) on Virtual iPhone."))
        << answer;
    const auto elements = json::parse(measured->structured.get().value());
    EXPECT_EQ(elements["count"], 1);
    ASSERT_EQ(elements["elements"].size(), 1u);
    EXPECT_EQ(elements["elements"][0]["tag"], "h1");
}

}  // namespace
}  // namespace tolvane
