// The real-device engine driving the virtual iPhone over its usbmuxd: the
// session goes live and answers the engine's requests, a request that
// outlasts its time-out fails with it, and stop ends the waiting ones and
// lets the device go.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "GrayBuffers.h"
#include "RecordingBridge.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "devices/DeviceRecord.h"
#include "foundation/Task.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane {
namespace {

using tolvane::testing::RecordingBridge;

struct EngineOnPhone {
    tolvane::testing::VirtualIPhone phone;
    tolvane::testing::ScopedEnv usbmuxd{"USBMUXD_SOCKET_ADDRESS", phone.socketPath()};
    tolvane::testing::ScopedEnv tunnel{"TOLVANE_TUNNEL", nullptr};
    RecordingBridge bridge;
    std::shared_ptr<NativeEngine> engine;

    EngineOnPhone() {
        NativeEngine::Parts parts;
        parts.bridge = bridge.table();
        engine = NativeEngine::make(DeviceRecord(phone.udid(), "Bench iPhone"), NativeTransport::usb,
                                    NativeQuality::high, std::move(parts));
    }
    ~EngineOnPhone() {
        engine->stop();
        EXPECT_TRUE(engine->released(30));
    }

    // The first answer to `body` once the session is live (until then the
    // session answers that it isn't connected yet); none when it never is.
    std::optional<NativeEngine::BridgeReply> whenLive(const nlohmann::json& body) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                return engine->request(body, 30);
            } catch (const NotLiveYetError&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        return std::nullopt;
    }
};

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
    // The session's own reports bring the engine live, over the cable, with
    // the stream it started.
    ASSERT_TRUE(tolvane::testing::waitUntil(
        [&] {
            const auto status = on.engine->status();
            return status.phase == EngineStatus::Phase::streaming && status.inputReady;
        },
        std::chrono::seconds(120)))
        << on.engine->status().message;
    EXPECT_EQ(on.engine->currentLink(), "USB");
    const auto stream = on.engine->streamInfo();
    ASSERT_TRUE(stream);
    EXPECT_GT(stream->width, 0);
    const auto live = on.engine->status();
    EXPECT_EQ(live.message, "Live");
    EXPECT_EQ(live.mirrorQuality, stream->summary());
    EXPECT_EQ(live.mirrorPath, "CoreDevice " + live.codec + " \u00B7 USB");

    const auto processes = on.whenLive({{"op", "processes"}});
    ASSERT_TRUE(processes) << "the session never went live";
    ASSERT_TRUE(processes->json.contains("processes"));
    bool springBoard = false;
    for (const auto& process : processes->json["processes"]) springBoard |= process.value("name", "") == "SpringBoard";
    EXPECT_TRUE(springBoard) << processes->json.dump();

    const auto display = on.engine->request({{"op", "display_info"}}, 30);
    EXPECT_TRUE(display.json.is_object()) << display.json.dump();

    // The device's screen reaches the picture surface.
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return on.engine->video()->frameSerial() > 0; },
                                            std::chrono::seconds(60)));
    EXPECT_TRUE(on.engine->waitForPicture(0, 30));
    EXPECT_LT(on.engine->pictureAge(), 60);
    const auto size = on.engine->video()->frameSize();
    EXPECT_GT(size.width, 0);
    // The device's display report names the display shown and its scale.
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return on.engine->displayInfo().pixels.width > 0; },
                                            std::chrono::seconds(30)));
    EXPECT_TRUE(on.engine->pointScale().has_value());
    EXPECT_EQ(on.engine->orientationTurns(), 0);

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
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return on.engine->status().inputReady; }, std::chrono::seconds(120)))
        << on.engine->status().message;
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

    const auto sentBefore = on.bridge.calls("request").size();
    std::vector<Task<std::string>> waiting;
    const nlohmann::json slower{{"op", "ax_tree"}, {"wait_ms", 60000}, {"newer_than", 1'000'000'000}};
    for (int i = 0; i < 3; ++i)
        waiting.push_back(Task<std::string>::spawn([&] { return outcome([&] { on.engine->request(slower, 120); }); }));
    ASSERT_TRUE(on.bridge.waitFor("request", sentBefore + 3));
    on.engine->stop();
    for (auto& request : waiting) EXPECT_EQ(request.value(), "The session with Bench iPhone ended");
    EXPECT_EQ(on.engine->status().phase, EngineStatus::Phase::stopped);
    EXPECT_TRUE(on.engine->released(30));
    EXPECT_EQ(on.bridge.calls("free").size(), 1u);
}

}  // namespace
}  // namespace tolvane
