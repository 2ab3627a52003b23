/*
 * Each input override turns its arguments into one line of text and hands it to record(), which
 * appends it under the mutex; calls() returns a copy, and waitForCalls() polls such copies, so one
 * thread may feed input while another watches. Listeners sit under the same mutex, keyed by token,
 * and fire() calls them on its caller's thread. The displays, framebuffers and orientations are
 * fixed answers that no input changes.
 */
#pragma once
// A virtual device whose input calls are recorded as lines of text, whose
// displays and answers are set by the test, and whose events the test
// fires: what the services and the socket do can be seen without the core's
// own behaviour in the way.
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "TestSupport.h"
#include "simdevice/VirtualDevice.h"

namespace tolvane::testing {

class RecordingDevice : public simdevice::VirtualDevice {
    // The device notes its state in its runtime folder as a redraw happens,
    // so the folder is there before the first one.
    static std::filesystem::path madeFolder(std::filesystem::path path) {
        // Runs while the base class's arguments are being built, so before any base constructor
        // code. A folder that is already there is no error.
        std::filesystem::create_directories(path);
        return path;
    }

public:
    explicit RecordingDevice(const std::filesystem::path& folder)
        : VirtualDevice(simdevice::DeviceOptions{"5A0C3F4E-1D2B-4C6A-9E8F-0123456789AB", "Recorder", "iPhone18,1",
                                                 "", "", folder / "data", madeFolder(folder / "runtime")}) {}

    std::vector<simdevice::Display> displays() const override {
        // The ids 1 and 7 are not positions in this vector, so code that takes an id for an index
        // goes wrong here.
        return {{1, "main", 1206, 2622, 3, 0, true}, {7, "cover", 400, 300, 2, 1, false}};
    }
    priv::SharedFd framebuffer(std::uint32_t displayId) const override {
        // Display 7 is listed but gets an empty SharedFd. For display 1 each call makes a new
        // memory file of length zero, so two calls share no content.
        if (displayId != 1) return {};
        return priv::SharedFd(::memfd_create("recorded-framebuffer", MFD_CLOEXEC));
    }
    std::uint32_t uiOrientation(std::uint32_t displayId) const override { return displayId == 1 ? 4 : 1; }

    std::uint64_t addListener(std::function<void(const simdevice::DeviceEvent&)> listener) override {
        std::lock_guard guard(mutex_);
        // Tokens count up from 1 and are not reused after a removal; 0 is never the first one
        // given.
        listeners_[next_] = std::move(listener);
        return next_++;
    }
    void removeListener(std::uint64_t token) override {
        std::lock_guard guard(mutex_);
        listeners_.erase(token);
    }
    std::size_t listenerCount() const {
        std::lock_guard guard(mutex_);
        return listeners_.size();
    }
    void fire(simdevice::DeviceEvent event) {
        std::vector<std::function<void(const simdevice::DeviceEvent&)>> listeners;
        {
            // Copied under the lock and called after it is released: mutex_ is not recursive, so a
            // listener that adds or removes listeners, or sends input, would otherwise deadlock.
            // They run in token order.
            std::lock_guard guard(mutex_);
            for (auto& [token, listener] : listeners_) listeners.push_back(listener);
        }
        for (auto& listener : listeners) listener(event);
    }

    void digitizer(const simdevice::DigitizerInput& in) override {
        record(fmt::format("digitizer {} {} {} type {} edge {} target {}", in.x, in.y,
                           in.second ? fmt::format("second {} {}", in.second->first, in.second->second) : "one",
                           in.eventType, in.edge, in.target));
    }
    void button(std::uint32_t page, std::uint32_t usage, bool down) override {
        record(fmt::format("button {} {} {}", page, usage, down ? "down" : "up"));
    }
    void keyboardKey(std::uint32_t usage, bool down) override {
        record(fmt::format("key {} {}", usage, down ? "down" : "up"));
    }
    void scroll(double x, double y, double z, int phase) override {
        record(fmt::format("scroll {} {} {} phase {}", x, y, z, phase));
    }
    void poseControl(const std::string& source, double value) override {
        record(fmt::format("pose {} {}", source, value));
    }
    void setInterfaceOrientation(int code) override { record(fmt::format("orientation {}", code)); }
    priv::XpcValue displayInfo() const override {
        return priv::XpcValue::dictionary(
            {{"displays", priv::XpcValue::array({priv::XpcValue::dictionary(
                              {{"displayId", priv::XpcValue::int64(1)},
                               {"currentOrientation", priv::XpcValue::string("rot90")}})})}});
    }

    std::vector<std::string> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    bool waitForCalls(std::size_t count) const {
        // Each try takes and frees the lock inside calls(), so record() can get in between tries.
        // More calls than asked for also pass.
        return waitUntil([&] { return calls().size() >= count; });
    }

private:
    void record(std::string line) {
        std::lock_guard guard(mutex_);
        calls_.push_back(std::move(line));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::map<std::uint64_t, std::function<void(const simdevice::DeviceEvent&)>> listeners_;
    std::uint64_t next_ = 1;
};

}  // namespace tolvane::testing
