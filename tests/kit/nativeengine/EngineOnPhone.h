#pragma once
// The real-device engine toward the virtual iPhone over the phone's own
// usbmuxd, on the recording bridge; stopped and released at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "RecordingBridge.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "devices/DeviceRecord.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane::testing {

class EngineOnPhone {
public:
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
        engine->setOnStatusChange([published = published_](const EngineStatus& status) {
            std::lock_guard guard(published->mutex);
            published->statuses.push_back(status);
        });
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

    // The JSON of the phone's "ok <JSON>" answer to a control command; null
    // (and a failed expectation) for any other answer.
    nlohmann::json controlJson(const std::string& command) const {
        const auto answer = phone.control(command);
        EXPECT_EQ(answer.rfind("ok ", 0), 0u) << command << ": " << answer;
        return answer.size() > 3 ? nlohmann::json::parse(answer.substr(3), nullptr, false) : nlohmann::json();
    }

    // Whether the status comes to streaming with input ready.
    bool waitLive() const {
        return waitUntil(
            [&] {
                const auto status = engine->status();
                return status.phase == EngineStatus::Phase::streaming && status.inputReady;
            },
            std::chrono::seconds(120));
    }
    // Whether the mirror comes to show a decoded picture.
    bool waitPicture() const {
        return waitUntil([&] { return engine->video()->frameSerial() > 0; }, std::chrono::seconds(60));
    }
    // The statuses told to onStatusChange so far.
    std::vector<EngineStatus> published() const {
        std::lock_guard guard(published_->mutex);
        return published_->statuses;
    }

private:
    struct Published {
        std::mutex mutex;
        std::vector<EngineStatus> statuses;
    };
    std::shared_ptr<Published> published_ = std::make_shared<Published>();
};

}  // namespace tolvane::testing
