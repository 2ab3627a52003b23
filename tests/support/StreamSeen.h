#pragma once
// What the handlers of a screen stream saw (gRPC messages, emulator frames,
// end texts), kept alive by the reader thread that calls them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Deadlines.h"
#include "androidengine/EmulatorScreenSource.h"

namespace tolvane::testing {

struct StreamSeen : std::enable_shared_from_this<StreamSeen> {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::uint8_t>> messages;
    std::vector<EmulatorFrame> frames;
    std::vector<std::string> ends;

    std::function<void(std::span<const std::uint8_t>)> onMessage() {
        return [self = shared_from_this()](std::span<const std::uint8_t> bytes) {
            self->note([&] { self->messages.emplace_back(bytes.begin(), bytes.end()); });
        };
    }
    EmulatorScreenSource::FrameHandler onFrame() {
        return [self = shared_from_this()](const EmulatorFrame& frame) { self->note([&] { self->frames.push_back(frame); }); };
    }
    EmulatorScreenSource::EndHandler onEnd() {
        return [self = shared_from_this()](const std::string& text) { self->note([&] { self->ends.push_back(text); }); };
    }
    // Whether the condition (checked under the lock) held within the time.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds within = waitLimit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, within, condition);
    }
    // Whether the condition holds now, checked under the lock.
    bool holds(const std::function<bool()>& condition) {
        std::lock_guard lock(mutex);
        return condition();
    }
    // The first end text, once there is one ("" when none came in time).
    std::string end() {
        waitFor([&] { return !ends.empty(); });
        std::lock_guard lock(mutex);
        return ends.empty() ? "" : ends.front();
    }

private:
    template <class F>
    void note(F&& change) {
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }
};

}  // namespace tolvane::testing
