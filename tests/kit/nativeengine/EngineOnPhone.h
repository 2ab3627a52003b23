#pragma once
// The real-device engine toward the virtual iPhone over the phone's own
// usbmuxd, on the recording bridge; stopped and released at the end. The
// device may be of another kind (appleTV(): an Apple TV, which usbmuxd
// knows on the network; an iPad: Options::model), and the engine's record
// one the test builds (as the registry lists the device); remote-pairing
// records stay in a folder of the fixture's own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "RecordingBridge.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "devices/DeviceRecord.h"
#include "engine/TextRecognizer.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane::testing {

// Returns once the process's text recognizer has ended what it was asked
// for. An engine's prompt check may go on reading after its caller gave up
// waiting, and after the engine and its test ended; starting the
// recognizer's helper program hands it the environment, which a fixture
// must not change under it. The recognizer's two queues are serial: a call
// on each that fails at once (no picture) returns once all before it ended.
inline void waitForTextRecognition() {
    for (const bool promptCheck : {true, false}) {
        try {
            TextRecognizer::shared().elements(nullptr, Size{}, promptCheck, {"en"});
        } catch (const std::exception&) {
        }
    }
}

class EngineOnPhone {
public:
    // What kind of device the engine drives: the virtual device's options
    // and what the engine's record says beside its UDID.
    struct Kind {
        tolvane::testing::VirtualIPhone::Options phone;
        std::string name = "Bench iPhone";
        std::optional<std::string> productType;
        std::optional<std::string> deviceClass;
    };
    static Kind withOptions(tolvane::testing::VirtualIPhone::Options options) {
        Kind kind;
        kind.phone = std::move(options);
        return kind;
    }
    static Kind appleTV() {
        Kind kind;
        kind.phone.model = "AppleTV14,1";
        kind.phone.ios = "27.0";
        kind.name = "Bench TV";
        kind.productType = "AppleTV14,1";
        kind.deviceClass = "AppleTV";
        return kind;
    }

    tolvane::testing::VirtualIPhone phone;
    // Before the environment is set: an earlier test's recognition may still run.
    struct RecognitionEnded {
        RecognitionEnded() { waitForTextRecognition(); }
    } recognitionEnded;
    tolvane::testing::ScopedEnv usbmuxd{"USBMUXD_SOCKET_ADDRESS", phone.socketPath()};
    tolvane::testing::ScopedEnv tunnel{"TOLVANE_TUNNEL", nullptr};
    tolvane::testing::TempDir pairingFolder;
    tolvane::testing::ScopedEnv pairings{"TOLVANE_RP_DIR", pairingFolder.path().string()};
    RecordingBridge bridge;
    std::shared_ptr<NativeEngine> engine;

    using RecordOf = std::function<DeviceRecord(const tolvane::testing::VirtualIPhone&)>;

    EngineOnPhone() : EngineOnPhone(Kind{}) {}
    // On a phone started with those options (a model of its own, say).
    explicit EngineOnPhone(tolvane::testing::VirtualIPhone::Options options)
        : EngineOnPhone(withOptions(std::move(options))) {}
    EngineOnPhone(tolvane::testing::VirtualIPhone::Options options, const RecordOf& recordOf)
        : EngineOnPhone(withOptions(std::move(options)), recordOf) {}
    explicit EngineOnPhone(Kind kind, const RecordOf& recordOf = {}) : phone(kind.phone) {
        NativeEngine::Parts parts;
        parts.bridge = bridge.table();
        DeviceRecord record(phone.udid(), kind.name);
        record.productType = kind.productType;
        record.deviceClass = kind.deviceClass;
        if (recordOf) record = recordOf(phone);
        engine = NativeEngine::make(record, NativeTransport::usb, NativeQuality::high, std::move(parts));
        engine->setOnStatusChange([published = published_](const EngineStatus& status) {
            std::lock_guard guard(published->mutex);
            published->statuses.push_back(status);
        });
    }
    ~EngineOnPhone() {
        engine->stop();
        EXPECT_TRUE(engine->released(30));
        // Before the environment is set back.
        waitForTextRecognition();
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
    // for a plain "ok", and (with a failed expectation) for any other answer.
    nlohmann::json controlJson(const std::string& command) const {
        const auto answer = phone.control(command);
        EXPECT_EQ(answer.rfind("ok", 0), 0u) << command << ": " << answer;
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
    // Whether the bridge's own pairing over a network link (a TV's) came
    // to its end: its record is in the fixture's folder and the device's
    // pairing-code prompt is gone.
    bool waitPairedForWiFi() const {
        return waitUntil(
            [&] {
                std::error_code error;
                bool saved = false;
                for (const auto& entry : std::filesystem::directory_iterator(pairingFolder.path(), error))
                    saved = saved || entry.path().extension() == ".rppairing";
                return saved && phone.control("screen").find("\"alert\"") == std::string::npos;
            },
            std::chrono::seconds(60));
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
    // Those statuses as lines, for a failure: their message, and whether
    // input was ready.
    std::string publishedText() const {
        std::string text;
        for (const auto& status : published())
            text += status.message + (status.inputReady ? " (input ready)\n" : "\n");
        return text;
    }

private:
    struct Published {
        std::mutex mutex;
        std::vector<EngineStatus> statuses;
    };
    std::shared_ptr<Published> published_ = std::make_shared<Published>();
};

}  // namespace tolvane::testing
