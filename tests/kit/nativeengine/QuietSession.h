#pragma once
// An engine whose bridge session is made but never run, so that nothing
// reports but the test: it calls the engine's own event and video
// callbacks, with the context the bridge was given, as the session thread
// would. The session's calls (key frames, quality switches) are recorded.
// The test sets up NoDeviceAround once, before its first session: the
// bridge's first session starts a thread that runs a program, and the
// environment must not change under it.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "NativeRecords.h"
#include "RecordingBridge.h"
#include "TestSupport.h"
#include "devices/DeviceRecord.h"
#include "engine/EngineStatus.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane::testing {

class QuietSession {
public:
    // `answer`, when given, answers the engine's requests in place of the
    // session (which would say it isn't connected yet).
    explicit QuietSession(const DeviceRecord& record = nativePhone(), NativeTransport transport = NativeTransport::usb,
                          RecordingBridge::RequestAnswer answer = {}) {
        bridge.answerStart(0);
        if (answer) bridge.answerRequests(std::move(answer));
        NativeBridge table = bridge.table();
        table.create = [captured = captured_, create = table.create](const std::string& udid, void* context,
                                                                     tb_event_callback event, tb_video_callback video,
                                                                     tb_reply_callback reply) {
            {
                std::lock_guard guard(captured->mutex);
                captured->context = context;
                captured->event = event;
                captured->video = video;
            }
            return create(udid, context, event, video, reply);
        };
        NativeEngine::Parts parts;
        parts.bridge = std::move(table);
        parts.decodesFullColour = [] { return true; };
        engine = NativeEngine::make(record, transport, NativeQuality::high, std::move(parts));
        engine->setOnStatusChange([published = published_](const EngineStatus& status) {
            std::lock_guard guard(published->mutex);
            published->statuses.push_back(status);
        });
        engine->start();
    }
    ~QuietSession() {
        engine->stop();
        EXPECT_TRUE(engine->released(30));
    }
    QuietSession(const QuietSession&) = delete;
    QuietSession& operator=(const QuietSession&) = delete;

    // One report, through the callback the bridge was given.
    void event(std::uint32_t kind, std::int64_t code, const char* text) const {
        const auto [context, callback, video] = callbacks();
        callback(context, kind, code, text);
    }
    void event(std::uint32_t kind, std::int64_t code, const std::string& text) const { event(kind, code, text.c_str()); }
    // One access unit, through the video callback.
    void video(const std::vector<std::uint8_t>& unit, std::uint32_t rtpTime, std::uint32_t codec) const {
        const auto [context, event, callback] = callbacks();
        callback(context, unit.data(), unit.size(), rtpTime, codec);
    }

    // The statuses told to onStatusChange so far.
    std::vector<EngineStatus> published() const {
        std::lock_guard guard(published_->mutex);
        return published_->statuses;
    }

    RecordingBridge bridge;
    std::shared_ptr<NativeEngine> engine;

private:
    std::tuple<void*, tb_event_callback, tb_video_callback> callbacks() const {
        std::lock_guard guard(captured_->mutex);
        return {captured_->context, captured_->event, captured_->video};
    }

    struct Captured {
        std::mutex mutex;
        void* context = nullptr;
        tb_event_callback event = nullptr;
        tb_video_callback video = nullptr;
    };
    struct Published {
        std::mutex mutex;
        std::vector<EngineStatus> statuses;
    };
    std::shared_ptr<Captured> captured_ = std::make_shared<Captured>();
    std::shared_ptr<Published> published_ = std::make_shared<Published>();
};

}  // namespace tolvane::testing
