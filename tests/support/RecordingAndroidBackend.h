#pragma once
// A transport for the Android engine that keeps every control message it is
// handed, stamped with the process clock's media time, and can refuse them
// the way a lost mirror does. `describe` reads a message back field by
// field, so that tables of expected messages stay readable and exact.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "android/AndroidBackend.h"
#include "androidengine/AndroidEngine.h"
#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/TolvaneError.h"
#include "scrcpy/ScrcpyProtocol.h"
#include "Deadlines.h"

namespace tolvane::testing {

// "key down 224 meta 0x0", "touch up #1 540,1212 of 1080x2424", "panel 6";
// anything else the engine must never send is spelt out so that it shows.
inline std::string describe(const std::vector<std::uint8_t>& m) {
    using ScrcpyProtocol::readUInt16;
    using ScrcpyProtocol::readUInt32;
    using ScrcpyProtocol::readUInt64;
    if (m.empty()) return "empty";
    static const char* const actions[] = {"down", "up", "move"};
    auto action = [&](std::uint8_t a) { return a < 3 ? std::string(actions[a]) : fmt::format("action {}", a); };
    switch (m[0]) {
        case 0:
            if (m.size() != ScrcpyProtocol::keyMessageSize) break;
            return fmt::format("key {} {} meta {:#x}{}", action(m[1]), std::int32_t(readUInt32(m, 2)),
                               std::int32_t(readUInt32(m, 10)),
                               readUInt32(m, 6) ? fmt::format(" repeat {}", readUInt32(m, 6)) : "");
        case 2: {
            if (m.size() != ScrcpyProtocol::touchMessageSize) break;
            std::string text = fmt::format("touch {} #{} {},{} of {}x{}", action(m[1]), readUInt64(m, 2),
                                           std::int32_t(readUInt32(m, 10)), std::int32_t(readUInt32(m, 14)),
                                           readUInt16(m, 18), readUInt16(m, 20));
            if (readUInt16(m, 22) != 0xFFFF) text += fmt::format(" pressure {}", readUInt16(m, 22));
            if (readUInt32(m, 24) || readUInt32(m, 28)) text += " buttons";
            return text;
        }
        case 5:
        case 6:
            if (m.size() == 1) return fmt::format("panel {}", m[0]);
            break;
        default:
            break;
    }
    return fmt::format("{} bytes of type {}", m.size(), m[0]);
}

class RecordingAndroidBackend : public AndroidBackend {
public:
    struct Sent {
        double at = 0;  // media time
        std::vector<std::uint8_t> bytes;
    };

    void start(const std::string&, bool, ScrcpyHandlers) override {}
    void send(std::vector<std::uint8_t> message) override {
        std::function<void(const std::vector<std::uint8_t>&)> answer;
        {
            std::lock_guard lock(mutex_);
            if (refusing_) throw TolvaneError(std::string("The mirror isn't connected"));
            sent_.push_back({hostMediaTime(), message});
            answer = answer_;
            changed_.notify_all();
        }
        if (answer) answer(message);
    }
    void stop() override {}

    void setRefusing(bool refusing) {
        std::lock_guard lock(mutex_);
        refusing_ = refusing;
    }
    // Called, outside the lock, with every message taken: how the device
    // answers (through the engine's device messages) in a test.
    void setAnswer(std::function<void(const std::vector<std::uint8_t>&)> answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<std::vector<std::uint8_t>> messages() const {
        std::vector<std::vector<std::uint8_t>> out;
        for (auto& s : sent()) out.push_back(std::move(s.bytes));
        return out;
    }
    std::vector<std::string> described() const {
        std::vector<std::string> out;
        for (const auto& s : sent()) out.push_back(describe(s.bytes));
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }
    // Real time, at most `limit`: until at least n messages were sent.
    bool waitForCount(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return sent_.size() >= n; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Sent> sent_;
    std::function<void(const std::vector<std::uint8_t>&)> answer_;
    bool refusing_ = false;
};

// Each message with its time after the first one in whole milliseconds:
// "50 touch up #0 540,1212 of 1080x2424".
inline std::vector<std::string> timeline(const RecordingAndroidBackend& backend) {
    const auto sent = backend.sent();
    std::vector<std::string> out;
    for (const auto& s : sent)
        out.push_back(fmt::format("{:.0f} {}", std::round((s.at - sent.front().at) * 1000), describe(s.bytes)));
    return out;
}

// A phone on USB (serial "PHONE1") and a running emulator ("emulator-5554"),
// of the API level given (none: the engine asks the device).
inline DeviceRecord androidPhoneRecord(const std::string& name = "Pixel 9",
                                       std::optional<std::int64_t> apiLevel = std::nullopt) {
    AndroidPhone phone("phone-1", {AndroidPhone::Link{true, std::string("PHONE1"), AndroidPhone::State::online}});
    phone.apiLevel = apiLevel;
    DeviceRecord record(phone);
    record.name = name;
    return record;
}

inline DeviceRecord androidEmulatorRecord(const std::string& name = "Pixel 9 emulator",
                                          std::optional<std::int64_t> apiLevel = std::nullopt) {
    AndroidEmulator emulator;
    emulator.avdName = "Pixel_9";
    emulator.name = name;
    emulator.apiLevel = apiLevel;
    emulator.serial = "emulator-5554";
    emulator.state = AndroidEmulator::State::booted;
    DeviceRecord record(emulator);
    record.name = name;
    return record;
}

// An engine on the recording transport and the given tools, its input
// ready, its video of the given size (none when zero).
inline std::shared_ptr<AndroidEngine> engineOnRecorder(const DeviceRecord& record,
                                                       std::shared_ptr<RecordingAndroidBackend> backend,
                                                       AndroidSDK sdk, Size video = {1080, 2424},
                                                       std::shared_ptr<const AndroidCommands> commands = nullptr) {
    AndroidEngine::Parts parts;
    parts.backend = std::move(backend);
    parts.sdk = std::move(sdk);
    parts.commands = std::move(commands);
    auto engine = AndroidEngine::make(record, parts);
    engine->setStatus(EngineStatus::Phase::streaming, "Streaming", true);
    if (video.width > 0) engine->displayFacts().videoSizeChanged(video.width, video.height);
    return engine;
}

// Runs the body on a thread of its own and moves the manual clock on by
// `step` whenever that thread sleeps, calling `beforeStep` first (with the
// body asleep); rethrows what the body threw. Answers the seconds advanced.
inline double driveClock(ManualClock& clock, const std::function<void()>& body,
                         std::chrono::milliseconds step = std::chrono::milliseconds(1),
                         const std::function<void()>& beforeStep = {}) {
    std::atomic<bool> done{false};
    std::exception_ptr error;
    EndingThread thread([&] {
        try {
            body();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    });
    const auto id = thread.get_id();
    long long advanced = 0;
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        if (!clock.waitForSleeper(id, std::chrono::milliseconds(20))) continue;
        if (beforeStep) beforeStep();
        clock.advance(step);
        advanced += step.count();
    }
    thread.join();
    if (error) std::rethrow_exception(error);
    return double(advanced) / 1000;
}

}  // namespace tolvane::testing
