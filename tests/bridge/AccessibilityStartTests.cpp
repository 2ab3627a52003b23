#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "AccessibilityStart.h"
#include "BridgeRecorder.h"
#include "RunAwaitable.h"
#include "SessionTestTunnel.h"

namespace tolvane::bridge::session {
namespace {

using namespace std::chrono_literals;
using bridge::testing::BridgeRecorder;
using bridge::testing::endedTunnel;
using bridge::testing::handshakeWith;
using tolvane::testing::runAwaitable;

std::vector<std::string> replies(const BridgeRecorder& recorder) {
    std::vector<std::string> texts;
    for (const auto& report : recorder.reports())
        if (report.isReply) texts.push_back(std::to_string(report.code) + " " + report.text);
    return texts;
}

quellink::Awaitable<void> untilReplies(const BridgeRecorder& recorder, std::size_t count) {
    while (replies(recorder).size() < count) co_await quellink::sleepFor(2ms);
}

TEST(Accessibility, ConnectsThroughTheLinkToTheServiceTheDeviceLists) {
    struct Case {
        std::vector<std::string> services;
        std::string answer;
    };
    const Case cases[] = {
        {{}, R"x({"error":"the device has no remote accessibility service (needs iOS/iPadOS 27)"})x"},
        {{remoteAxService}, R"x({"error":"remoteAXService: Socket(Custom { kind: Other, error: \"adapter closed\" })"})x"},
    };
    for (const auto& c : cases) {
        BridgeRecorder recorder;
        Callbacks callbacks = recorder.callbacks();
        quellink::rsd::RsdHandshake rsd = handshakeWith(c.services);
        runAwaitable([&]() -> quellink::Awaitable<void> {
            Tunnel tunnel = co_await endedTunnel(rsd);
            asio::any_io_executor executor = co_await asio::this_coro::executor;
            ax::Restarter restarter = accessibilityRestarter(tunnel);
            ax::AxHandle handle = startAccessibility(executor, tunnel, restarter, callbacks);
            ax::ReplyFunction reply = replyFunction(callbacks);
            nlohmann::json tree{{"op", "ax_tree"}};
            handle.request(1, tree, reply);
            handle.request(2, tree, reply);
            co_await untilReplies(recorder, 2);
            // Both went to the one task, which ends with its connection;
            // a request after that finds it gone.
            co_await handle.task.join();
            EXPECT_TRUE(handle.finished());
            EXPECT_TRUE(handle.pending->empty());
            handle.request(3, tree, reply);
            EXPECT_TRUE(handle.pending->empty());
        }());
        EXPECT_EQ(replies(recorder), (std::vector<std::string>{"1 " + c.answer, "2 " + c.answer,
                                                               R"(3 {"error":"the accessibility service stopped"})"}));
    }
}

TEST(Accessibility, ThePressWithoutItsElementIsAnsweredAtOnce) {
    BridgeRecorder recorder;
    Callbacks callbacks = recorder.callbacks();
    quellink::rsd::RsdHandshake rsd = handshakeWith({remoteAxService});
    runAwaitable([&]() -> quellink::Awaitable<void> {
        Tunnel tunnel = co_await endedTunnel(rsd);
        asio::any_io_executor executor = co_await asio::this_coro::executor;
        ax::AxHandle handle = startAccessibility(executor, tunnel, accessibilityRestarter(tunnel), callbacks);
        ax::ReplyFunction reply = replyFunction(callbacks);
        nlohmann::json press{{"op", "ax_press"}, {"pid", 812}};
        handle.request(9, press, reply);
        EXPECT_TRUE(handle.pending->empty());
        EXPECT_EQ(replies(recorder), std::vector<std::string>{R"(9 {"error":"ax_press needs the element's pid and object ID"})"});
        handle.close();
        co_await handle.task.join();
    }());
}

TEST(Accessibility, TheRestarterIsDueOnceEveryFiveMinutesForAllItsCopies) {
    ax::Restarter restarter;
    ax::Restarter copy = restarter;
    auto now = std::chrono::steady_clock::now();
    EXPECT_TRUE(copy.due(now));
    *restarter.lastRestart = now;
    EXPECT_FALSE(copy.due(now + 299s));
    EXPECT_TRUE(copy.due(now + 300s));
}

TEST(Accessibility, TheRestartNamesTheProcessesItEnded) {
    EXPECT_EQ(restartedText({812, 815}), "axauditd [812, 815]");
    EXPECT_EQ(restartedText({3}), "axauditd [3]");
    EXPECT_EQ(restartedText({}), "it wasn't running");
}

}  // namespace
}  // namespace tolvane::bridge::session
