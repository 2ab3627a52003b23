#pragma once
// Stand-ins for the device sources of the registry: simulator and Android
// listings, the CoreDevice listing and the usbmuxd listener. Each listing
// call blocks until the test answers it, so tests decide the order in which
// listings finish.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "android/AndroidSource.h"
#include "foundation/Waiter.h"
#include "native/CoreDeviceSource.h"
#include "devices/PairedWatch.h"
#include "protocols/usbmux/UsbmuxListener.h"
#include "devices/DeviceProbe.h"
#include "registry/DeviceRegistry.h"
#include "devices/SimulatorTypes.h"
#include "Deadlines.h"

namespace tolvane::testing {

// Calls that wait for the test's answer, counted in the order they came.
template <class T>
class ScriptedCalls {
public:
    // Fails what still waits and waits until every call has left, so that
    // no thread of the code under test is inside a call when the test's
    // fixture goes; calls that come later fail at once.
    ~ScriptedCalls() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        for (auto& w : pending_) w.fail(std::make_exception_ptr(std::runtime_error("the test ended")));
        waitOn(changed_, lock, [&] { return active_ == 0; });
    }

    // Called by the code under test; blocks until answered. `label` tells
    // the calls apart (the UDID asked about, for instance).
    T call(std::string label = {}) {
        Waiter<T> answer;
        {
            std::lock_guard lock(mutex_);
            if (closed_) throw std::runtime_error("the test ended");
            labels_.push_back(std::move(label));
            ++active_;
            maxActive_ = std::max(maxActive_, active_);
            if (always_) {
                --active_;
                ++returned_;
                pending_.push_back(answer);
                changed_.notify_all();
                return *always_;
            }
            pending_.push_back(answer);
            changed_.notify_all();
        }
        struct Leave {
            ScriptedCalls* calls;
            ~Leave() {
                std::lock_guard lock(calls->mutex_);
                --calls->active_;
                ++calls->returned_;
                calls->changed_.notify_all();
            }
        } leave{this};
        return within(answer, "the test's answer to the call");
    }

    // Every call from now on is answered at once with `value`.
    void answerAll(T value) {
        std::lock_guard lock(mutex_);
        always_ = std::move(value);
    }
    void answer(std::size_t index, T value) { at(index).resolve(std::move(value)); }
    template <class E>
    void fail(std::size_t index, E error) {
        at(index).fail(std::make_exception_ptr(std::move(error)));
    }
    // Ends every waiting call with a failure (tests end with nothing blocked).
    void failPending() {
        std::lock_guard lock(mutex_);
        for (auto& w : pending_) w.fail(std::make_exception_ptr(std::runtime_error("the test ended")));
    }
    // failPending, and every later call fails at once: for the end of a
    // test, when work of the code under test may still be on its way in.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (auto& w : pending_) w.fail(std::make_exception_ptr(std::runtime_error("the test ended")));
    }

    std::size_t calls() const {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }
    // The labels of the calls so far, in call order.
    std::vector<std::string> labels() const {
        std::lock_guard lock(mutex_);
        return labels_;
    }
    std::size_t returned() const {
        std::lock_guard lock(mutex_);
        return returned_;
    }
    // The most calls that were waiting at one time.
    int maxConcurrent() const {
        std::lock_guard lock(mutex_);
        return maxActive_;
    }
    bool waitForCalls(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return pending_.size() >= n; });
    }
    bool waitForReturned(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return returned_ >= n; });
    }

private:
    Waiter<T> at(std::size_t index) {
        waitForCalls(index + 1);
        std::lock_guard lock(mutex_);
        if (index >= pending_.size()) throw std::logic_error("no such call");
        return pending_[index];
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Waiter<T>> pending_;
    std::vector<std::string> labels_;
    std::optional<T> always_;
    bool closed_ = false;
    int active_ = 0;
    int maxActive_ = 0;
    std::size_t returned_ = 0;
};

// A simulator or Android source: listings the test answers, and change
// notices the test sends.
template <class Source, class List>
class FakeWatchedSource : public Source {
public:
    ScriptedCalls<List> listing;

    void watch(std::function<void()> onChange) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(onChange);
        ++watches_;
    }
    void stopWatching() override {
        std::lock_guard lock(mutex_);
        handler_ = nullptr;
        ++stops_;
    }
    List list() override { return listing.call(); }

    // As the source does when its devices may have changed.
    void notifyChange() {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler) handler();
    }
    int watches() const {
        std::lock_guard lock(mutex_);
        return watches_;
    }
    int stops() const {
        std::lock_guard lock(mutex_);
        return stops_;
    }

private:
    mutable std::mutex mutex_;
    std::function<void()> handler_;
    int watches_ = 0;
    int stops_ = 0;
};

using FakeSimulatorSource = FakeWatchedSource<SimulatorSource, SimulatorList>;
using FakeAndroidSource = FakeWatchedSource<AndroidSource, AndroidList>;

// An Apple TV as CoreDevice lists it, with the identifier "CD-<udid>";
// reached over the network when paired.
inline CoreDeviceInfo appleTVListing(const std::string& udid, const std::string& name, bool paired) {
    CoreDeviceInfo info;
    info.udid = DeviceIdentifier(udid);
    info.name = name;
    info.deviceType = "appleTV";
    info.platform = "tvOS";
    info.productType = "AppleTV14,1";
    info.identifier = DeviceIdentifier("CD-" + udid);
    info.paired = paired;
    if (paired) info.transport = "localNetwork";
    return info;
}

class FakeCoreDeviceSource : public CoreDeviceSource {
public:
    ScriptedCalls<std::vector<CoreDeviceInfo>> listing;
    std::vector<CoreDeviceInfo> list(Clock::WallTime) override { return listing.call(); }
};

// Phones asked which watches are paired with them; the label of each call is
// the phone's UDID.
class FakePairedWatchSource : public PairedWatchSource {
public:
    ScriptedCalls<std::vector<PairedWatch>> lookups;
    std::vector<PairedWatch> watches(const std::string& phoneUDID) override { return lookups.call(phoneUDID); }
};

// A usbmuxd listener whose socket is one end of a socket pair, so a test
// sees from the other end when the listener is shut down.
class FakeUsbmuxListener : public UsbmuxListener {
public:
    explicit FakeUsbmuxListener(Handler handler);
    ~FakeUsbmuxListener() override;

    void start() override;
    // Hands an event to the handler, as the listening thread would.
    void deliver(const Usbmux::Event& event) { handler(event); }
    int starts() const { return starts_; }
    // True once the listener's end was shut down (the peer reads end of file).
    bool peerSeesShutdown() const;

private:
    int peer_ = -1;
    int starts_ = 0;
};

// Readiness probes and Wi-Fi requests of the registry, answered by the test
// one call at a time. A probe left unanswered when the test ends reads as
// not connected (a probe never fails); a Wi-Fi answer with a text fails.
void scriptReadiness(DeviceRegistry::Sources& sources, ScriptedCalls<DeviceProbe>& probes,
                     ScriptedCalls<std::optional<std::string>>& wifi);

}  // namespace tolvane::testing
