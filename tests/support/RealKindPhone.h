/*
 * Wraps one engine in another: the outer object answers for its kind, its lifecycle and, if given
 * one, its device record, and hands the rest of its overrides to the wrapped engine with arguments
 * and results unchanged. It keeps no state of its own beyond that pointer and record, so calls
 * made here and calls made directly on the wrapped engine act on the same phone. There is no
 * locking here, so calls reach the wrapped engine on the caller's thread.
 */
#pragma once
// A virtual phone passed off as a real device: an engine of the real-device
// kind whose every operation goes to the phone's simulator engine, for tests
// of the paths only real devices take, run over the virtual device's own
// picture, accessibility and touches. Tests add what the real-device engine
// adopts (its interfaces) on top.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/DeviceEngine.h"
#include "devices/DeviceRecord.h"

namespace tolvane::testing {

// The inner engine must not be null, as the forwards dereference it unchecked. A virtual that
// DeviceEngine defines with a body of its own runs that body, not the phone's, until it is
// overridden here too.
class RealKindPhone : public DeviceEngine {
public:
    // With a record, the engine answers it as its device; without, the inner engine's.
    explicit RealKindPhone(std::shared_ptr<DeviceEngine> inner, std::optional<DeviceRecord> record = std::nullopt)
        : inner_(std::move(inner)), record_(std::move(record)) {}

    EngineKind kind() const override { return EngineKind::native; }
    // The reference points into this object or into the inner engine. Without a record, the kind
    // still says native while the record returned is the inner engine's own.
    const DeviceRecord& device() const override { return record_ ? *record_ : inner_->device(); }
    // Neither start nor stop reaches the inner engine: whoever made it has to bring it up and end
    // it.
    void start() override {}
    void stop() override {}

    std::shared_ptr<MirrorSurface> surface() const override { return inner_->surface(); }
    EngineStatus status() const override { return inner_->status(); }
    StatusCallback onStatusChange() const override { return inner_->onStatusChange(); }
    // The callback is kept by the inner engine alone, so setting it here and setting it there are
    // the same act.
    void setOnStatusChange(StatusCallback callback) override { inner_->setOnStatusChange(std::move(callback)); }
    std::optional<std::int64_t> orientationTurns() const override { return inner_->orientationTurns(); }
    void touch(TouchPhase phase, NormalizedPoint at, double time) override { inner_->touch(phase, at, time); }
    void scroll(NormalizedPoint at, Vector delta, ScrollPhase phase) override { inner_->scroll(at, delta, phase); }
    void magnify(NormalizedPoint at, double scale, ScrollPhase phase) override { inner_->magnify(at, scale, phase); }
    void key(const KeyInput& input) override { inner_->key(input); }
    void tap(NormalizedPoint point) override { inner_->tap(point); }
    void doubleTap(NormalizedPoint point) override { inner_->doubleTap(point); }
    void longPress(NormalizedPoint point, double duration) override { inner_->longPress(point, duration); }
    void swipe(const std::vector<NormalizedPoint>& points, double duration, double holdAtEnd) override {
        inner_->swipe(points, duration, holdAtEnd);
    }
    void pinch(NormalizedPoint center, double scale, double duration) override {
        inner_->pinch(center, scale, duration);
    }
    void type(const std::string& text) override { inner_->type(text); }
    // Overriding one overload hides the base's others of that name, hence the using declaration
    // that follows; launchApp and listApps need the same.
    void press(HardwareButton button) override { inner_->press(button); }
    using DeviceEngine::press;
    void perform(SystemGesture gesture) override { inner_->perform(gesture); }
    std::optional<RotationNote> rotate(DeviceOrientation orientation) override { return inner_->rotate(orientation); }
    void settle() override { inner_->settle(); }
    Size screenSize() override { return inner_->screenSize(); }
    std::vector<UIElementInfo> elements() override { return inner_->elements(); }
    AccessibilityTree accessibilityTree(bool current) override { return inner_->accessibilityTree(current); }
    // `than` can be a tree obtained through this wrapper, since accessibilityTree returns the
    // inner engine's own.
    std::optional<AccessibilityTree> newerAccessibilityTree(const AccessibilityTree& than, double within) override {
        return inner_->newerAccessibilityTree(than, within);
    }
    std::optional<bool> isLocked() override { return inner_->isLocked(); }
    void launchApp(const std::string& bundleID) override { inner_->launchApp(bundleID); }
    void launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, bool relaunch) override {
        inner_->launchApp(bundleID, arguments, environment, relaunch);
    }
    using DeviceEngine::launchApp;
    void terminateApp(const std::string& bundleID) override { inner_->terminateApp(bundleID); }
    bool openURL(const std::string& url) override { return inner_->openURL(url); }
    std::vector<DeviceCtl::AppInfo> listApps() override { return inner_->listApps(); }
    using DeviceEngine::listApps;
    std::optional<std::string> processPath(std::int64_t pid) override { return inner_->processPath(pid); }

protected:
    // For subclasses that add to the phone's behaviour; copy the pointer to keep the engine beyond
    // this object's life.
    const std::shared_ptr<DeviceEngine>& inner() const { return inner_; }

private:
    std::shared_ptr<DeviceEngine> inner_;
    std::optional<DeviceRecord> record_;
};

}  // namespace tolvane::testing
