// The web inspector of the virtual iPhone: its lockdown service reached
// over usbmuxd by the holder's device tasks, and its twin behind the
// CoreDevice tunnel after the RSD check-in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PhoneLink.h"
#include "StepFailure.h"
#include "WebDebugConnect.h"
#include "WebDebugSession.h"
#include "WebDebugTasks.h"
#include "protocols/quellink/Quellink.h"

namespace tolvane::bridge {
namespace {

using Json = nlohmann::json;
using testing::PhoneLink;
using testing::WebViewTasks;

TEST(WebInspectorPhone, ListsEvaluatesAndRelaysAWindowOverUsbmuxd) {
    PhoneLink link;
    const auto udid = link.phone.udid();
    WebViewTasks tasks;
    auto listed = tasks.run(udid, 2001, {{"op", "webview_list"}, {"transport", 1}});
    ASSERT_EQ(listed.kind, TB_TASK_FINISHED) << listed.json;
    ASSERT_EQ(listed.json["apps"].size(), 1u);
    EXPECT_EQ(listed.json["apps"][0]["bundle_id"], "com.apple.mobilesafari");
    ASSERT_EQ(listed.json["pages"].size(), 2u);
    const auto app = listed.json["apps"][0]["id"].get<std::string>();

    auto title = tasks.run(udid, 2002, {{"op", "webview_evaluate"}, {"transport", 1}, {"app", app}, {"page", 1},
                                        {"expression", "document.title"}});
    EXPECT_EQ(title.json, Json({{"thrown", false}, {"type", "string"}, {"value", "Sheet Demo"}}));

    // A window opened, sent to and closed by cancelling it, on the
    // connection the other tasks use: its page isn't in use to them.
    tasks.start(udid, 2003, {{"op", "webview_inspect"}, {"transport", 1}, {"app", app}, {"page", 2}});
    ASSERT_EQ(tasks.events(2003, 1).front().json, Json({{"attached", true}}));
    const Json command{{"id", 7}, {"method", "Runtime.evaluate"}, {"params", {{"expression", "1"}}}};
    EXPECT_EQ(tasks.run(udid, 2004, {{"op", "webview_inspect_send"}, {"session", 2003}, {"message", command.dump()}}).json,
              Json::object());
    auto relayed = tasks.events(2003, 2);
    ASSERT_EQ(relayed.size(), 2u);
    EXPECT_EQ(Json::parse(relayed[1].json["message"].get<std::string>())["id"], 7);
    auto again = tasks.run(udid, 2005, {{"op", "webview_list"}, {"transport", 1}});
    EXPECT_EQ(again.json["pages"][1]["in_use"], false) << again.json;
    EXPECT_EQ(tb_device_task_cancel(2003), 1);
    EXPECT_EQ(tasks.final(2003).json, Json({{"error", "cancelled"}}));

    // Another transport choice is another holder with a connection of its
    // own, to which the first connection's page was in use until the close.
    auto other = tasks.run(udid, 2006, {{"op", "webview_list"}, {"transport", 0}});
    EXPECT_EQ(other.json["pages"][1]["in_use"], false) << other.json;
}

TEST(WebInspectorPhone, TheServiceAnswersBehindTheTunnelAfterTheCheckIn) {
    PhoneLink link;
    link.withTunnel([](session::Tunnel& tunnel) -> quellink::Awaitable<void> {
        auto service = tunnel.rsd.services.find(std::string(webinspector::WebInspectorService::rsdName));
        EXPECT_NE(service, tunnel.rsd.services.end());
        if (service == tunnel.rsd.services.end()) co_return;
        quellink::Quellink connection(co_await tunnel.link.connectToServicePort(service->second.port),
                                      "tolvane-webinspector");
        co_await connection.rsdCheckin();
        auto session = co_await webinspector::Session::open(std::move(connection).getSocket());
        EXPECT_EQ(session->apps.size(), 1u);
        EXPECT_EQ(session->automation, "WIRAutomationAvailabilityNotAvailable");
        std::vector<webinspector::App> apps;
        for (const auto& [id, app] : session->apps) apps.push_back(app);
        auto listed = co_await session->listings(webinspector::Clock::now() + std::chrono::seconds(4), apps);
        EXPECT_EQ(listed.pages.size(), 2u);
        EXPECT_TRUE(listed.silent.empty());
    });
}

}  // namespace
}  // namespace tolvane::bridge
