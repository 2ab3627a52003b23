#pragma once
// A device engine for mirror view tests: it draws into the surface it is
// given, reports the point scale and turns the test sets, and keeps every
// input call it gets (touches, keys, long presses, button presses, typed
// text, modifier releases) in order, from whichever thread made it. Typing can be held
// until the test lets it end, or made to fail. It reports the pose it is given.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ScriptedEngine.h"
#include "engine/HardwareButton.h"
#include "engine/InputEvents.h"
#include "foundation/NormalizedPoint.h"
#include "foundation/TolvaneError.h"
#include "typing/KeyboardRouting.h"
#include "Deadlines.h"

namespace tolvane::testing {

class RecordingMirrorEngine : public ScriptedEngine, public ModifierReleasing {
  public:
    struct Call {
        std::string
            kind;  // "touch", "key", "longPress", "press", "scroll", "magnify", "type", "releaseModifiers"
        TouchPhase phase = TouchPhase::began;
        NormalizedPoint at;
        double time = 0;      // a touch's own time
        double duration = 0;  // a long press's
        KeyInput key;
        HardwareButton button = HardwareButton::home;  // a press's
        Vector delta;                                  // a scroll's
        ScrollPhase scrollPhase = ScrollPhase::began;  // a scroll's or magnify's (its scale in `duration`)
        std::string text;
        double receivedAt = 0;  // monotonic seconds when the engine got it
    };

    explicit RecordingMirrorEngine(std::shared_ptr<MirrorSurface> surface,
                                   DeviceRecord record = DeviceRecord{"UDID-MIRROR", "Mirror Phone"})
        : ScriptedEngine(std::move(record)), surface_(std::move(surface)) {}

    std::shared_ptr<MirrorSurface> surface() const override { return surface_; }
    std::optional<double> pointScale() const override { return scale; }
    // The pose the test gives it (a foldable's hinge, StandBy), and the
    // posture that follows from it.
    std::optional<DevicePose> pose() const override {
        std::lock_guard lock(mutex_);
        return pose_;
    }
    std::optional<FoldPosture> foldPosture() const override {
        std::lock_guard lock(mutex_);
        return pose_ ? pose_->foldPosture() : std::nullopt;
    }
    void setPose(std::optional<DevicePose> pose) {
        std::lock_guard lock(mutex_);
        pose_ = pose;
    }
    std::optional<std::int64_t> orientationTurns() const override { return interfaceTurns; }
    std::optional<std::int64_t> deviceTurns() const override { return bodyTurns; }

    // Set on the main thread before the session samples the engine.
    std::optional<double> scale;
    std::optional<std::int64_t> interfaceTurns = 0;
    std::optional<std::int64_t> bodyTurns;

    void touch(TouchPhase phase, NormalizedPoint at, double time) override {
        Call call = made("touch");
        call.phase = phase;
        call.at = at;
        call.time = time;
        record(call);
    }
    void key(const KeyInput& input) override {
        Call call = made("key");
        call.key = input;
        record(call);
    }
    void longPress(NormalizedPoint at, double duration) override {
        Call call = made("longPress");
        call.at = at;
        call.duration = duration;
        record(call);
    }
    void press(HardwareButton button) override {
        Call call = made("press");
        call.button = button;
        record(call);
    }
    using ScriptedEngine::press;
    void scroll(NormalizedPoint at, Vector delta, ScrollPhase phase) override {
        Call call = made("scroll");
        call.at = at;
        call.delta = delta;
        call.scrollPhase = phase;
        record(call);
    }
    void magnify(NormalizedPoint at, double scale, ScrollPhase phase) override {
        Call call = made("magnify");
        call.at = at;
        call.duration = scale;
        call.scrollPhase = phase;
        record(call);
    }
    void releaseModifiers() override { record(made("releaseModifiers")); }
    // Typing ends when the test lets it (at once unless held), failing when
    // asked to.
    void type(const std::string& text) override {
        Call call = made("type");
        call.text = text;
        record(call);
        std::unique_lock lock(mutex_);
        typingStarted_ = true;
        changed_.notify_all();
        waitOn(changed_, lock, [&] { return !holdTyping_; });
        typingStarted_ = false;
        if (failTyping_) throw TolvaneError("the keyboard went away");
    }

    void holdTyping(bool hold) {
        std::lock_guard lock(mutex_);
        holdTyping_ = hold;
        changed_.notify_all();
    }
    void failTyping(bool fail) {
        std::lock_guard lock(mutex_);
        failTyping_ = fail;
    }
    bool typingStarted() const {
        std::lock_guard lock(mutex_);
        return typingStarted_;
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Call> calls(const std::string& kind) const {
        std::vector<Call> found;
        for (const auto& call : calls())
            if (call.kind == kind) found.push_back(call);
        return found;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

  private:
    static Call made(std::string kind) {
        Call call;
        call.kind = std::move(kind);
        return call;
    }
    void record(Call call) {
        call.receivedAt = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    std::shared_ptr<MirrorSurface> surface_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    bool holdTyping_ = false;
    bool failTyping_ = false;
    bool typingStarted_ = false;
    std::optional<DevicePose> pose_;
};

}  // namespace tolvane::testing
