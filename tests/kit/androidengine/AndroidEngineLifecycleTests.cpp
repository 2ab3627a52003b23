// The Android engine's lifecycle: the status rule over sequences of what the
// connection reports, start and stop against a scripted transport, the
// restore of remembered settings through a scripted adb, and the whole
// session end to end through Debian's adb server against the virtual phone.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "LoggedErrors.h"
#include "ScopedManualClock.h"
#include "ScriptedADB.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "android/AndroidSettingsMemory.h"
#include "androidengine/AndroidEngine.h"
#include "foundation/UserDefaults.h"
#include "mirror/SampleBufferSurface.h"
#include "Deadlines.h"

using namespace tolvane;
using tolvane::testing::callsMatching;
using tolvane::testing::scriptedADB;
using tolvane::testing::TempDir;
using tolvane::testing::waitUntil;
using Phase = EngineStatus::Phase;

namespace {

// A transport that starts as told and records what it is sent and stopped.
class ScriptedBackend final : public AndroidBackend {
  public:
    // Runs inside start(), with the handlers; throwing fails the start.
    std::function<void(const ScrcpyHandlers&)> onStart;

    void start(const std::string& serial, bool video, ScrcpyHandlers handlers) override {
        {
            std::lock_guard lock(mutex_);
            serial_ = serial;
            video_ = video;
            handlers_ = handlers;
        }
        if (onStart) onStart(handlers);
        std::lock_guard lock(mutex_);
        connected_ = true;
        changed_.notify_all();
    }
    void send(std::vector<std::uint8_t> message) override {
        std::lock_guard lock(mutex_);
        if (!connected_) throw TolvaneError("The mirror isn't connected");
        sent_.push_back(std::move(message));
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        connected_ = false;
        ++stops_;
        changed_.notify_all();
    }

    bool connected() const {
        std::lock_guard lock(mutex_);
        return connected_;
    }
    int stops() const {
        std::lock_guard lock(mutex_);
        return stops_;
    }
    std::string serial() const {
        std::lock_guard lock(mutex_);
        return serial_;
    }
    std::vector<std::vector<std::uint8_t>> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    void waitForStop() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return stops_ > 0; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string serial_;
    bool video_ = false;
    bool connected_ = false;
    int stops_ = 0;
    ScrcpyHandlers handlers_;
    std::vector<std::vector<std::uint8_t>> sent_;
};

// Every status the engine published, in order.
struct Published {
    std::mutex mutex;
    std::vector<EngineStatus> statuses;

    void attach(AndroidEngine& engine) {
        engine.setOnStatusChange([this](const EngineStatus& status) {
            std::lock_guard lock(mutex);
            statuses.push_back(status);
        });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return statuses.size();
    }
};

AndroidPhone phoneOn(bool usb, std::string serial = "R58M12345") {
    AndroidPhone phone;
    phone.id = "R58M12345";
    phone.deviceName = "Kim's Pixel";
    phone.links = {AndroidPhone::Link{usb, serial, AndroidPhone::State::online}};
    return phone;
}

DeviceRecord emulatorRecord() {
    AndroidEmulator emulator;
    emulator.avdName = "Pixel_9_API_36";
    emulator.name = "Pixel 9";
    emulator.serial = "emulator-5554";
    emulator.state = AndroidEmulator::State::booted;
    return DeviceRecord(emulator);
}

// Memories in an in-memory store for as long as the object lives.
struct MemoryDefaults {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults guard{defaults};
};

std::optional<AnimationScales> rememberedScales(const std::string& udid) {
    std::optional<AnimationScales> scales;
    AndroidAnimationScaleMemory::withShared(
        [&](AndroidAnimationScaleMemory& memory) { scales = memory.recall(udid); });
    return scales;
}

std::optional<std::pair<std::int64_t, std::int64_t>> rememberedRotation(const std::string& udid) {
    std::optional<std::pair<std::int64_t, std::int64_t>> rotation;
    AndroidRotationMemory::withShared([&](AndroidRotationMemory& memory) { rotation = memory.recall(udid); });
    return rotation;
}

class AndroidEngineStatus : public ::testing::Test {
  protected:
    MemoryDefaults memories;
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    Published published;

    // An engine whose adb is missing, so that its display reads find nothing.
    std::shared_ptr<AndroidEngine> engineFor(const DeviceRecord& record,
                                             std::shared_ptr<EmulatorScreenSource> screen = nullptr) {
        auto engine = AndroidEngine::make(
            record, AndroidEngine::Parts{backend, nullptr, std::move(screen), AndroidSDK{}});
        published.attach(*engine);
        return engine;
    }
};

TEST_F(AndroidEngineStatus, TheMirrorPathAndSerialFollowTheRecord) {
    struct Case {
        const char* name;
        DeviceRecord record;
        const char* path;
        const char* serial;
        std::optional<int> bitRate;
    };
    auto usbIdOverWiFi = DeviceRecord(phoneOn(false, "192.168.1.20:5555"));
    usbIdOverWiFi.usbDeviceID = 7;
    const std::vector<Case> cases = {
        {"phone on USB", DeviceRecord(phoneOn(true)), "scrcpy over USB", "R58M12345", 16'000'000},
        {"phone over Wi-Fi", DeviceRecord(phoneOn(false, "192.168.1.20:5555")), "scrcpy over Wi-Fi",
         "192.168.1.20:5555", std::nullopt},
        {"USB device id, Wi-Fi link", usbIdOverWiFi, "scrcpy over USB", "192.168.1.20:5555", 16'000'000},
        {"emulator", emulatorRecord(), "scrcpy over adb", "emulator-5554", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend = std::make_shared<ScriptedBackend>();
        auto engine = engineFor(c.record);
        engine->start();
        const auto status = engine->status();
        EXPECT_EQ(status.phase, Phase::streaming);
        EXPECT_EQ(status.message, "Live");
        EXPECT_TRUE(status.inputReady);
        EXPECT_EQ(status.mirrorPath, c.path);
        EXPECT_EQ(status.codec, "H.264");
        EXPECT_EQ(status.mirrorQuality, "");
        EXPECT_EQ(backend->serial(), c.serial);
        EXPECT_EQ(AndroidEngine::bitRateFor(c.record), c.bitRate);
        engine->videoSizeChanged(1080, 2400);
        EXPECT_EQ(engine->status().mirrorQuality, "H.264 · 1080×2400");
        engine->stop();
    }
    EXPECT_EQ(AndroidEngine::maxSizeFor(emulatorRecord()), 2048);
    EXPECT_EQ(AndroidEngine::maxSizeFor(DeviceRecord(phoneOn(true))), std::nullopt);
    EXPECT_TRUE(AndroidEngine::keepActiveFor(DeviceRecord(phoneOn(false))));
    EXPECT_FALSE(AndroidEngine::keepActiveFor(emulatorRecord()));
}

// One step of a sequence the engine is put through.
struct Step {
    enum Kind { status, videoSize, end, serverLine, stop } kind;
    Phase phase = Phase::streaming;
    std::string text;
    std::optional<bool> inputReady;
    std::optional<DeviceIssue> issue;
};

Step otherStep(Step::Kind kind, std::string text = {}) {
    return Step{kind, Phase::streaming, std::move(text), std::nullopt, std::nullopt};
}

Step statusStep(Phase phase, std::string text, std::optional<bool> input = std::nullopt,
                std::optional<DeviceIssue> issue = std::nullopt) {
    return Step{Step::status, phase, std::move(text), input, std::move(issue)};
}

TEST_F(AndroidEngineStatus, TheStatusRuleOverSequences) {
    const auto blocked = DeviceIssue(DeviceIssue::Case::androidInputBlocked);
    const auto other = DeviceIssue::unknown("cable");
    const std::string refusal = "Kim's Pixel refuses touches and keys from this computer";
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Phase phase;
        std::string message;
        bool inputReady;
        std::optional<DeviceIssue> issue;
        std::string quality;
        std::size_t publishes;
    };
    const std::vector<Case> cases = {
        {"the same status twice is published once",
         {statusStep(Phase::connecting, "Connecting", false),
          statusStep(Phase::connecting, "Connecting", false)},
         Phase::connecting,
         "Connecting",
         false,
         std::nullopt,
         "",
         1},
        {"streaming without readiness keeps an issue",
         {statusStep(Phase::needsAttention, "Look", false, other), statusStep(Phase::streaming, "Picture")},
         Phase::streaming,
         "Picture",
         false,
         other,
         "",
         2},
        {"Live clears the issue",
         {statusStep(Phase::needsAttention, "Look", false, other), statusStep(Phase::streaming, "Picture"),
          statusStep(Phase::streaming, "Live", true)},
         Phase::streaming,
         "Live",
         true,
         std::nullopt,
         "",
         3},
        {"a failure keeps the issue of the failure before it",
         {statusStep(Phase::failed, "First", false, other), statusStep(Phase::failed, "Second", false)},
         Phase::failed,
         "Second",
         false,
         other,
         "",
         2},
        {"another phase drops the issue",
         {statusStep(Phase::failed, "First", false, other), statusStep(Phase::needsAttention, "Look", false)},
         Phase::needsAttention,
         "Look",
         false,
         std::nullopt,
         "",
         2},
        {"a video size keeps the message and shows the quality",
         {statusStep(Phase::connecting, "Connecting", false), otherStep(Step::videoSize)},
         Phase::streaming,
         "Connecting",
         false,
         std::nullopt,
         "H.264 · 1080×2400",
         2},
        {"late reports after stop change nothing",
         {statusStep(Phase::streaming, "Live", true), otherStep(Step::stop),
          statusStep(Phase::streaming, "Live", true), otherStep(Step::videoSize),
          otherStep(Step::end, "The mirror ended")},
         Phase::stopped,
         "Stopped",
         false,
         std::nullopt,
         "",
         2},
        {"a video size after the end leaves it failed",
         {statusStep(Phase::streaming, "Live", true), otherStep(Step::end, "The mirror ended"),
          otherStep(Step::videoSize), statusStep(Phase::streaming, "Live", true)},
         Phase::failed,
         "The mirror ended",
         false,
         std::nullopt,
         "",
         2},
        {"a second end replaces the text",
         {otherStep(Step::end, "The mirror ended"), otherStep(Step::end, "The stream ended")},
         Phase::failed,
         "The stream ended",
         false,
         std::nullopt,
         "",
         2},
        {"a refusal of injected input turns every later streaming status",
         {statusStep(Phase::streaming, "Live", true),
          otherStep(Step::serverLine, "[server] ERROR: Injecting input needs INJECT_EVENTS permission"),
          otherStep(Step::serverLine, "INJECT_EVENTS again"), statusStep(Phase::streaming, "Live", true),
          otherStep(Step::videoSize)},
         Phase::needsAttention,
         refusal,
         false,
         blocked,
         "",
         3},
        {"lines without the permission are only logged",
         {statusStep(Phase::streaming, "Live", true), otherStep(Step::serverLine, "WARN: slow encoder")},
         Phase::streaming,
         "Live",
         true,
         std::nullopt,
         "",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        published.statuses.clear();
        auto engine = engineFor(DeviceRecord(phoneOn(true)));
        tolvane::testing::LoggedErrors errors;
        for (const auto& step : c.steps) {
            switch (step.kind) {
                case Step::status:
                    engine->setStatus(step.phase, step.text, step.inputReady, step.issue);
                    break;
                case Step::videoSize:
                    engine->videoSizeChanged(1080, 2400);
                    break;
                case Step::end:
                    engine->mirrorEnded(step.text);
                    break;
                case Step::serverLine:
                    engine->serverLogLine(step.text);
                    break;
                case Step::stop:
                    engine->stop();
                    break;
            }
        }
        const auto status = engine->status();
        EXPECT_EQ(status.phase, c.phase);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(status.inputReady, c.inputReady);
        EXPECT_EQ(status.issue, c.issue);
        // The quality shows only while streaming is asked for.
        if (c.phase != Phase::needsAttention) {
            EXPECT_EQ(status.mirrorQuality, c.quality);
        }
        EXPECT_EQ(published.count(), c.publishes);
        EXPECT_EQ(published.statuses.back(), status);
        engine->stop();
    }
}

TEST_F(AndroidEngineStatus, ARefusalDuringTheStartShowsInsteadOfLive) {
    backend->onStart = [](const ScrcpyHandlers& handlers) {
        handlers.onServerLog("java.lang.SecurityException: Injecting input events requires INJECT_EVENTS");
    };
    auto engine = engineFor(DeviceRecord(phoneOn(true)));
    tolvane::testing::LoggedErrors errors;
    engine->start();
    const auto status = engine->status();
    EXPECT_EQ(status.phase, Phase::needsAttention);
    EXPECT_EQ(status.message, "Kim's Pixel refuses touches and keys from this computer");
    EXPECT_FALSE(status.inputReady);
    EXPECT_EQ(status.issue, DeviceIssue(DeviceIssue::Case::androidInputBlocked));
    ASSERT_FALSE(published.statuses.empty());
    EXPECT_EQ(published.statuses.front().message, "Connecting to Kim's Pixel…");
    EXPECT_EQ(published.statuses.front().phase, Phase::connecting);
    engine->stop();
}

TEST_F(AndroidEngineStatus, AStartThatFailsShowsTheErrorAndReturns) {
    backend->onStart = [](const ScrcpyHandlers&) {
        throw TolvaneError("The mirroring server quit: no encoder");
    };
    auto engine = engineFor(DeviceRecord(phoneOn(true)));
    tolvane::testing::LoggedErrors errors;
    engine->start();
    EXPECT_EQ(engine->status().phase, Phase::failed);
    EXPECT_EQ(engine->status().message, "The mirroring server quit: no encoder");
    EXPECT_FALSE(engine->status().inputReady);
    // A cancelled start shows nothing of its own.
    backend->onStart = [](const ScrcpyHandlers&) { throw CancellationError(); };
    auto cancelled = engineFor(DeviceRecord(phoneOn(true)));
    cancelled->start();
    EXPECT_EQ(cancelled->status().phase, Phase::connecting);
    cancelled->stop();
    engine->stop();
}

TEST_F(AndroidEngineStatus, AStopDuringTheStartLeavesNoConnection) {
    std::shared_ptr<AndroidEngine> engine;
    // The stop comes while the server is still starting; the start then succeeds.
    backend->onStart = [&](const ScrcpyHandlers&) { engine->stop(); };
    engine = engineFor(DeviceRecord(phoneOn(true)));
    engine->start();
    EXPECT_FALSE(backend->connected());
    EXPECT_GE(backend->stops(), 2);
    EXPECT_EQ(engine->status().phase, Phase::stopped);
    EXPECT_EQ(engine->status().message, "Stopped");
}

TEST_F(AndroidEngineStatus, ADecodeFailureAsksForAFreshPictureOnceASecond) {
    tolvane::testing::ScopedManualClock clock;
    clock->advance(std::chrono::seconds(100));
    auto engine = engineFor(DeviceRecord(phoneOn(true)));
    // Without a connection the request fails quietly.
    engine->refreshPicture();
    engine->start();
    engine->pictureNeeded();
    clock->advance(std::chrono::milliseconds(900));
    engine->pictureNeeded();
    EXPECT_EQ(backend->sent().size(), 1u);
    clock->advance(std::chrono::milliseconds(100));
    engine->pictureNeeded();
    EXPECT_EQ(backend->sent().size(), 2u);
    // Asked for by the app, without the limit.
    engine->refreshPicture();
    engine->refreshPicture();
    const auto sent = backend->sent();
    ASSERT_EQ(sent.size(), 4u);
    for (const auto& message : sent) EXPECT_EQ(message, ScrcpyProtocol::resetVideo());
    engine->stop();
}

// The engine with pending clipboard reads and writes put in by hand, as the
// clipboard operations leave them while they wait.
class WaitingEngine : public AndroidEngine {
  public:
    WaitingEngine(const DeviceRecord& record, Parts parts) : AndroidEngine(record, std::move(parts)) {}
    Waiter<std::string> read(std::uint64_t number) {
        return lock_.around([&] { return clipboardReaders_[number]; });
    }
    Waiter<bool> write(std::uint64_t sequence) {
        return lock_.around([&] { return clipboardWaiters_[sequence]; });
    }
};

std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

TEST_F(AndroidEngineStatus, DeviceMessagesAnswerTheClipboardWaitsAndTheEndFailsTheRest) {
    auto engine = std::make_shared<WaitingEngine>(
        DeviceRecord(phoneOn(true)), AndroidEngine::Parts{backend, nullptr, nullptr, AndroidSDK{}});
    const auto first = engine->read(1), second = engine->read(2);
    const auto confirmed = engine->write(7), other = engine->write(8);
    engine->deviceMessage(ScrcpyProtocol::Clipboard{"Grüße"});
    EXPECT_EQ(tolvane::testing::within(first, "the first read"), "Grüße");
    EXPECT_EQ(tolvane::testing::within(second, "the second read"), "Grüße");
    engine->deviceMessage(ScrcpyProtocol::ClipboardSet{7});
    engine->deviceMessage(ScrcpyProtocol::ClipboardSet{9});
    engine->deviceMessage(ScrcpyProtocol::UhidOutput{});
    EXPECT_TRUE(confirmed.isResolved());
    EXPECT_FALSE(other.isResolved());

    const auto late = engine->read(3);
    tolvane::testing::LoggedErrors errors;
    engine->mirrorEnded("The mirror ended: the phone went away");
    EXPECT_EQ(failure([&] { tolvane::testing::within(other, "the unconfirmed write"); }), "The mirror ended: the phone went away");
    EXPECT_EQ(failure([&] { tolvane::testing::within(late, "the late read"); }), "The mirror ended: the phone went away");
    // Stopping fails what still waits with a cancellation.
    const auto pending = engine->read(4);
    engine->stop();
    EXPECT_EQ(failure([&] { tolvane::testing::within(pending, "the pending read"); }), "cancelled");
}

// An emulator stream that starts at once and hands its frames over by hand.
class HandFedScreen final : public EmulatorScreenSource {
  public:
    void start(const std::string&, FrameHandler onFrame, EndHandler onEnd) override {
        frame = std::move(onFrame);
        end = std::move(onEnd);
    }
    void stop() override { stopped = true; }
    FrameHandler frame;
    EndHandler end;
    bool stopped = false;
};

std::shared_ptr<const PixelBuffer> picture(int width, int height) {
    auto buffer = std::make_shared<PixelBuffer>();
    buffer->width = width;
    buffer->height = height;
    buffer->pixelFormat = pixelFormatBGRA;
    buffer->bytesPerRow = std::size_t(width) * 4;
    buffer->bytes.assign(buffer->bytesPerRow * height, 0x80);
    return buffer;
}

TEST_F(AndroidEngineStatus, AnEmulatorsOwnStreamShowsItsPictureTurned) {
    auto screen = std::make_shared<HandFedScreen>();
    auto engine = engineFor(emulatorRecord(), screen);
    engine->start();
    ASSERT_TRUE(screen->frame);
    EXPECT_EQ(engine->status().mirrorPath, "emulator gRPC");
    EXPECT_EQ(engine->status().codec, "RGB");
    // A frame without a picture only counts its bytes.
    screen->frame(EmulatorFrame{nullptr, 0, 500, std::nullopt});
    EXPECT_EQ(engine->video()->frameSerial(), 0u);
    screen->frame(EmulatorFrame{picture(1080, 1920), 0, 1000, std::nullopt});
    EXPECT_EQ(engine->status().mirrorQuality, "RGB · 1080×1920");
    // Turned a quarter by the emulator, with the display unturned: three
    // quarter turns back, and the video size follows.
    screen->frame(EmulatorFrame{picture(1920, 1080), 1, 1000, std::nullopt});
    EXPECT_EQ(engine->video()->quarterTurns(), 3);
    EXPECT_EQ(engine->status().mirrorQuality, "RGB · 1080×1920");
    EXPECT_TRUE(waitUntil([&] { return engine->video()->frameSerial() >= 2; }));
    // The end of the stream fails the engine like the connection's.
    tolvane::testing::LoggedErrors errors;
    screen->end("The emulator's screen stream ended");
    EXPECT_EQ(engine->status().phase, Phase::failed);
    EXPECT_EQ(engine->status().message, "The emulator's screen stream ended");
    engine->stop();
    EXPECT_TRUE(screen->stopped);
}

// ---- Remembered settings at stop ------------------------------------------------

class AndroidEngineRestore : public ::testing::Test {
  protected:
    MemoryDefaults memories;
    TempDir folder;

    // An adb that answers scale reads with `scales` and records every call.
    AndroidSDK adbAnswering(const std::string& scales) {
        return scriptedADB(folder, "case \"$*\" in *'settings get global'*) printf '" + scales + "' ;; esac");
    }
    void remember(const std::string& udid, AnimationScales scales,
                  std::optional<std::pair<std::int64_t, std::int64_t>> rotation = std::nullopt) {
        AndroidAnimationScaleMemory::withShared(
            [&](AndroidAnimationScaleMemory& memory) { memory.remember(scales, udid); });
        if (rotation)
            AndroidRotationMemory::withShared([&](AndroidRotationMemory& memory) {
                memory.remember(rotation->first, rotation->second, udid);
            });
    }
    std::shared_ptr<AndroidEngine> engine(const DeviceRecord& record, const AndroidSDK& sdk) {
        return AndroidEngine::make(
            record, AndroidEngine::Parts{std::make_shared<ScriptedBackend>(), nullptr, nullptr, sdk});
    }
};

TEST_F(AndroidEngineRestore, OnlyScalesStillSlowAreSetBack) {
    const auto sdk = adbAnswering("5\\n5\\n0.5\\n");
    remember("R58M12345", {1, 1, 1}, std::pair<std::int64_t, std::int64_t>{0, 1});
    auto phone = engine(DeviceRecord(phoneOn(true)), sdk);
    phone->stop();
    ASSERT_TRUE(phone->released(30));
    EXPECT_EQ(callsMatching(folder,
                            "settings put global window_animation_scale 1; settings put global "
                            "transition_animation_scale 1"),
              1u);
    EXPECT_EQ(callsMatching(folder, "animator_duration_scale 1"), 0u);
    EXPECT_EQ(
        callsMatching(folder,
                      "settings put system user_rotation 1; settings put system accelerometer_rotation 0"),
        1u);
    EXPECT_EQ(rememberedScales("R58M12345"), std::nullopt);
    EXPECT_EQ(rememberedRotation("R58M12345"), std::nullopt);
}

TEST_F(AndroidEngineRestore, NothingToSetForgetsWithoutSetting) {
    const auto sdk = adbAnswering("5\\n5\\n5\\n");
    remember("Pixel_9_API_36", {5, 5, 5}, std::pair<std::int64_t, std::int64_t>{0, 1});
    auto emulator = engine(emulatorRecord(), sdk);
    emulator->stop();
    ASSERT_TRUE(emulator->released(30));
    EXPECT_EQ(callsMatching(folder, "settings put"), 0u);
    EXPECT_EQ(rememberedScales("Pixel_9_API_36"), std::nullopt);
    // An emulator's rotation is never put back, and its entry stays.
    EXPECT_NE(rememberedRotation("Pixel_9_API_36"), std::nullopt);
}

TEST_F(AndroidEngineRestore, AFailedRestoreKeepsTheMemoriesForTheNextStop) {
    const auto failing = scriptedADB(folder, "echo 'error: device offline' >&2; exit 1");
    remember("R58M12345", {1, 1, 1}, std::pair<std::int64_t, std::int64_t>{1, 0});
    auto first = engine(DeviceRecord(phoneOn(true)), failing);
    first->stop();
    ASSERT_TRUE(first->released(30));
    EXPECT_NE(rememberedScales("R58M12345"), std::nullopt);
    EXPECT_NE(rememberedRotation("R58M12345"), std::nullopt);

    TempDir working;
    auto next =
        engine(DeviceRecord(phoneOn(true)),
               scriptedADB(working, "case \"$*\" in *'settings get global'*) printf '5\\n5\\n5\\n' ;; esac"));
    next->stop();
    ASSERT_TRUE(next->released(30));
    EXPECT_EQ(rememberedScales("R58M12345"), std::nullopt);
    EXPECT_EQ(rememberedRotation("R58M12345"), std::nullopt);
}

TEST_F(AndroidEngineRestore, AHandedOverSessionLeavesEverything) {
    const auto sdk = adbAnswering("5\\n5\\n5\\n");
    remember("R58M12345", {1, 1, 1}, std::pair<std::int64_t, std::int64_t>{1, 0});
    auto phone = engine(DeviceRecord(phoneOn(true)), sdk);
    phone->handOver();
    phone->stop();
    EXPECT_TRUE(phone->released(0));
    EXPECT_EQ(callsMatching(folder, "shell"), 0u);
    EXPECT_NE(rememberedScales("R58M12345"), std::nullopt);
    EXPECT_NE(rememberedRotation("R58M12345"), std::nullopt);
}

TEST_F(AndroidEngineRestore, ReleasedWaitsOnlyAsLongAsAsked) {
    // An adb that answers only once the test lets it.
    const auto gate = folder / "gate";
    const auto sdk = scriptedADB(
        folder, "while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done; printf '5\\n5\\n5\\n'");
    remember("R58M12345", {1, 1, 1});
    auto phone = engine(DeviceRecord(phoneOn(true)), sdk);
    phone->stop();
    EXPECT_FALSE(phone->released(0));
    tolvane::testing::writeFile(gate, "");
    EXPECT_TRUE(phone->released(30));
    EXPECT_EQ(rememberedScales("R58M12345"), std::nullopt);
    // An engine that took nothing at stop is released at once.
    auto idle = engine(DeviceRecord(phoneOn(true, "other")), sdk);
    idle->stop();
    EXPECT_TRUE(idle->released(0));
}

}  // namespace
