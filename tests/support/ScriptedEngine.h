/*
 * Lets a test run code that needs a DeviceEngine without a device behind it. The four
 * std::function members are looked at on each call, so a test can set, swap or clear them at any
 * time after construction; an empty one hands the call to the DeviceEngine implementation. The
 * remaining overrides return fixed values or do nothing, apart from the device record and the
 * status callback, which are stored and given back.
 */
#pragma once
// A device engine for tool tests: gestures do nothing, and the answers a test
// cares about (the tree, sensor use, the installed apps, process paths) come from functions
// the test sets. Unset answers keep the engine interface's defaults.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/DeviceEngine.h"
#include "devices/DeviceRecord.h"
#include "xcode/DeviceCtl.h"

namespace tolvane::testing {

// A tree of one button with the label.
inline AccessibilityTree treeWith(std::string label, bool stale = false) {
    // The button is the sole node, and just its type and label are set; other fields keep their
    // defaults. `stale` marks the whole tree, not the node.
    AccessibilityTree tree;
    AccessibilityTree::Node node;
    node.type = "Button";
    node.label = std::move(label);
    tree.nodes.push_back(node);
    tree.isLikelyStale = stale;
    return tree;
}

class ScriptedEngine : public DeviceEngine {
public:
    explicit ScriptedEngine(DeviceRecord record = {"UDID-TEST", "Test Phone"}) : record_(std::move(record)) {}

    // Called without the `current` argument of accessibilityTree(), so a test cannot tell from
    // here which kind of tree was asked for.
    std::function<AccessibilityTree()> tree;
    // A nullopt returned from here goes to the caller as it is and does not fall back to the base
    // class; the same holds for `paths`.
    std::function<std::optional<std::map<std::string, SensorUsage>>(const std::vector<std::string>&)> sensors;
    std::function<std::vector<DeviceCtl::AppInfo>()> apps;
    std::function<std::optional<std::string>(std::int64_t)> paths;

    EngineKind kind() const override { return EngineKind::simulator; }
    const DeviceRecord& device() const override { return record_; }
    // There is no picture to mirror, so code under test has to cope with a null surface.
    std::shared_ptr<MirrorSurface> surface() const override { return nullptr; }
    EngineStatus status() const override { return EngineStatus::idle(); }
    StatusCallback onStatusChange() const override { return onStatus_; }
    // The callback is stored but not called by this class. A test that wants a status change seen
    // has to fetch it with onStatusChange() and call it.
    void setOnStatusChange(StatusCallback callback) override { onStatus_ = std::move(callback); }
    std::optional<std::int64_t> orientationTurns() const override { return 0; }
    void start() override {}
    void stop() override {}
    void touch(TouchPhase, NormalizedPoint, double) override {}
    void scroll(NormalizedPoint, Vector, ScrollPhase) override {}
    void magnify(NormalizedPoint, double, ScrollPhase) override {}
    void key(const KeyInput&) override {}
    void tap(NormalizedPoint) override {}
    void doubleTap(NormalizedPoint) override {}
    void longPress(NormalizedPoint, double) override {}
    void swipe(const std::vector<NormalizedPoint>&, double, double) override {}
    void pinch(NormalizedPoint, double, double) override {}
    void type(const std::string&) override {}
    // An override hides the base class's other overloads of the same name, so the using
    // declaration after it brings them back. launchApp and listApps need the same.
    void press(HardwareButton) override {}
    using DeviceEngine::press;
    void perform(SystemGesture) override {}
    std::optional<RotationNote> rotate(DeviceOrientation) override { return std::nullopt; }
    // A fixed size, against which normalized points can be worked out: 0.5, 0.5 is 195, 422.
    Size screenSize() override { return {390, 844}; }
    std::vector<UIElementInfo> elements() override { return {}; }
    void launchApp(const std::string&) override {}
    using DeviceEngine::launchApp;
    void terminateApp(const std::string&) override {}
    // Reports success for any URL, so a failure to open one cannot be played with this engine.
    bool openURL(const std::string&) override { return true; }

    AccessibilityTree accessibilityTree(bool current) override {
        // The check matters because calling an empty std::function throws std::bad_function_call.
        return tree ? tree() : DeviceEngine::accessibilityTree(current);
    }
    std::optional<std::map<std::string, SensorUsage>> sensorUsage(const std::vector<std::string>& bundleIDs) override {
        return sensors ? sensors(bundleIDs) : DeviceEngine::sensorUsage(bundleIDs);
    }
    std::vector<DeviceCtl::AppInfo> listApps() override { return apps ? apps() : DeviceEngine::listApps(); }
    using DeviceEngine::listApps;
    std::optional<std::string> processPath(std::int64_t pid) override {
        return paths ? paths(pid) : DeviceEngine::processPath(pid);
    }

private:
    DeviceRecord record_;
    StatusCallback onStatus_;
};

}  // namespace tolvane::testing
