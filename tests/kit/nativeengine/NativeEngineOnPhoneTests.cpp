// The real-device engine driving the virtual iPhone over its usbmuxd: the
// session goes live and answers the engine's requests, a tap and the home
// button move the device's screen, a request that outlasts its time-out
// fails with it, and stop ends the waiting ones and lets the device go.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "GrayBuffers.h"
#include "EngineOnPhone.h"
#include "RecordingBridge.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "devices/DeviceRecord.h"
#include "foundation/Task.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using tolvane::testing::RecordingBridge;

using tolvane::testing::EngineOnPhone;

std::string outcome(const std::function<void()>& body) {
    try {
        body();
        return "answered";
    } catch (const NotLiveYetError& error) {
        return "not live: " + error.message();
    } catch (const TolvaneError& error) {
        return error.message();
    }
}

TEST(NativeEngineOnPhone, TheSessionGoesLiveAndAnswersRequests) {
    EngineOnPhone on;
    on.engine->start();
    EXPECT_EQ(on.bridge.calls("setTransport"), std::vector<std::string>{"setTransport 1"});

    const auto processes = on.whenLive({{"op", "processes"}});
    ASSERT_TRUE(processes) << "the session never went live";
    ASSERT_TRUE(processes->json.contains("processes"));
    bool springBoard = false;
    for (const auto& process : processes->json["processes"]) springBoard |= process.value("name", "") == "SpringBoard";
    EXPECT_TRUE(springBoard) << processes->json.dump();

    const auto display = on.engine->request({{"op", "display_info"}}, 30);
    EXPECT_TRUE(display.json.is_object()) << display.json.dump();

    // A picture of a new size has the engine ask the device for its display.
    auto displayAsks = [&] {
        std::size_t asks = 0;
        for (const auto& call : on.bridge.calls("request"))
            asks += call.find(R"({"op":"display_info"})") != std::string::npos ? 1 : 0;
        return asks;
    };
    const auto asked = displayAsks();
    on.engine->video()->enqueue(tolvane::testing::grayBuffer(118, 256, 128), std::nullopt);
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return displayAsks() > asked; }, std::chrono::seconds(30)));

    // The device's own refusal comes back as the request's error.
    EXPECT_EQ(outcome([&] { on.engine->request({{"op", "process"}}, 30); }), "missing 'pid'");
}

nlohmann::json shownOn(const tolvane::testing::VirtualIPhone& phone) {
    const auto answer = phone.control("screen");
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    return nlohmann::json::parse(answer.substr(3));
}

TEST(NativeEngineOnPhone, ATapOnAnIconOpensItsAppAndHomeLeavesIt) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << on.engine->status().message;
    const auto home = shownOn(on.phone);
    ASSERT_EQ(home.value("screen", ""), "home") << home.dump();
    std::optional<NormalizedPoint> icon;
    for (const auto& each : home["iconFrames"])
        if (each["bundle"] == "com.vantorel.tolvane.testapp") {
            const auto& frame = each["frame"];
            icon = NormalizedPoint{(frame[0][0].get<double>() + frame[1][0].get<double>() / 2) / home["size"][0].get<double>(),
                                   (frame[0][1].get<double>() + frame[1][1].get<double>() / 2) / home["size"][1].get<double>()};
        }
    ASSERT_TRUE(icon) << home.dump();
    on.engine->tap(*icon);
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return shownOn(on.phone).value("screen", "") == "app"; },
                                            std::chrono::seconds(30)))
        << shownOn(on.phone).dump();
    on.engine->press(HardwareButton::home);
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return shownOn(on.phone).value("screen", "") == "home"; },
                                            std::chrono::seconds(30)))
        << shownOn(on.phone).dump();
}

TEST(NativeEngineOnPhone, AWaitThatRunsOutAndAStopEndTheRequests) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.whenLive({{"op", "lock_state"}})) << "the session never went live";

    // The device waits five seconds for a newer tree than it can have; the
    // engine gives up long before, and the late answer is dropped.
    const nlohmann::json slow{{"op", "ax_tree"}, {"wait_ms", 5000}, {"newer_than", 1'000'000'000}};
    EXPECT_EQ(outcome([&] { on.engine->request(slow, 0.3); }), "ax_tree timed out on Bench iPhone");
    EXPECT_EQ(outcome([&] { on.engine->request({{"op", "lock_state"}}, 30); }), "answered");

    std::vector<Task<std::string>> waiting;
    const nlohmann::json slower{{"op", "ax_tree"}, {"wait_ms", 60000}, {"newer_than", 1'000'000'000}};
    for (int i = 0; i < 3; ++i)
        waiting.push_back(Task<std::string>::spawn([&] { return outcome([&] { on.engine->request(slower, 120); }); }));
    // Only these three count: the engine's own requests (the display's size
    // once the first picture comes) may be sent meanwhile.
    const auto sentSlower = [text = slower.dump()](const std::string& call) {
        return call.starts_with("request ") && call.ends_with(" " + text);
    };
    ASSERT_TRUE(on.bridge.waitFor(sentSlower, 3));
    on.engine->stop();
    for (auto& request : waiting) EXPECT_EQ(tolvane::testing::within(request), "The session with Bench iPhone ended");
    EXPECT_EQ(on.engine->status().phase, EngineStatus::Phase::stopped);
    EXPECT_TRUE(on.engine->released(30));
    EXPECT_EQ(on.bridge.calls("free").size(), 1u);
}

}  // namespace
}  // namespace tolvane
