#pragma once
// What a simulator back end told its owner, in order: pictures of the
// mirrored display, turns and the end, with waits on each.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simulator/SimulatorScreenEvents.h"

namespace tolvane::testing {

// What the back end reported, in order.
class BackendLog {
public:
    SimulatorScreenEvents events() {
        SimulatorScreenEvents events;
        events.frame = [this](std::shared_ptr<const PixelBuffer> buffer, std::optional<double>) {
            record([&] { frames_.push_back(std::move(buffer)); });
        };
        events.orientation = [this](int turns) { record([&] { turns_.push_back(turns); }); };
        events.ended = [this](const std::string& why) { record([&] { ended_.push_back(why); }); };
        return events;
    }

    // The newest picture, waiting for one when none came yet.
    std::shared_ptr<const PixelBuffer> latest() {
        std::unique_lock guard(mutex_);
        if (!changed_.wait_for(guard, std::chrono::seconds(60), [&] { return !frames_.empty(); })) return nullptr;
        return frames_.back();
    }
    // Forgets every picture so far: what comes next is what the device drew
    // after this.
    void forgetFrames() {
        std::lock_guard guard(mutex_);
        frames_.clear();
    }
    // The next picture not yet taken, in order of delivery.
    std::shared_ptr<const PixelBuffer> nextFrame() {
        std::unique_lock guard(mutex_);
        if (!changed_.wait_for(guard, std::chrono::seconds(60), [&] { return !frames_.empty(); })) return nullptr;
        auto frame = frames_.front();
        frames_.pop_front();
        return frame;
    }
    bool waitForTurns(int turns) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return !turns_.empty() && turns_.back() == turns; });
    }
    std::vector<std::string> waitForEnd() {
        std::unique_lock guard(mutex_);
        changed_.wait_for(guard, std::chrono::seconds(60), [&] { return !ended_.empty(); });
        return ended_;
    }
    // Waits until the newest picture is `width` pixels wide.
    bool waitForWidth(int width) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return !frames_.empty() && frames_.back()->width == width; });
    }
    std::vector<int> turns() {
        std::lock_guard guard(mutex_);
        return turns_;
    }

private:
    template <class Change>
    void record(Change change) {
        std::lock_guard guard(mutex_);
        change();
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<const PixelBuffer>> frames_;
    std::vector<int> turns_;
    std::vector<std::string> ended_;
};

}  // namespace tolvane::testing
