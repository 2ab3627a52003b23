#pragma once
// One live connection to one device. Every path from an agent tool, the
// command-line server or the mirror view to a device goes through this
// interface. What not every engine can do has a default here: an empty
// answer, a simpler operation, Xcode's device control tool, or a refusal
// that names the device and can go straight to the agent.
//
// Operations that wait on the device block until they finish and throw on
// failure (TolvaneError unless an engine passes on another error). Any
// operation may be called from any thread; an engine guards its own state.
// The defaults keep no state.
//
// Several operations share a name (launchApp, listApps, press): an engine
// that overrides one of them adds `using DeviceEngine::launchApp;` (and so
// on) so that the others stay callable on the engine's own type.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "devicedata/DeviceProcess.h"
#include "devices/DeviceOrientation.h"
#include "devices/DevicePose.h"
#include "devices/DeviceSettings.h"
#include "devices/FoldPosture.h"
#include "engine/AccessibilityPress.h"
#include "engine/DeviceRadio.h"
#include "engine/EngineKind.h"
#include "engine/EngineStatus.h"
#include "engine/HardwareButton.h"
#include "engine/InputEvents.h"
#include "engine/InputTurns.h"
#include "engine/PasteboardContents.h"
#include "engine/RotationNote.h"
#include "engine/RunningApp.h"
#include "engine/SensorUsage.h"
#include "engine/SystemGesture.h"
#include "engine/UIElementInfo.h"
#include "foundation/Geometry.h"
#include "foundation/NormalizedPoint.h"
#include "simulator/SimulatedLocation.h"

namespace tolvane {

struct DeviceRecord;
class MirrorSurface;
struct RGBAImage;
namespace DeviceCtl {
struct AppInfo;
}

class DeviceEngine {
public:
    using StatusCallback = std::function<void(const EngineStatus&)>;
    using PoseCallback = std::function<void(const DevicePose&)>;

    virtual ~DeviceEngine() = default;

    // Identity, picture and status.
    virtual EngineKind kind() const = 0;
    virtual const DeviceRecord& device() const = 0;
    virtual std::shared_ptr<MirrorSurface> surface() const = 0;
    virtual EngineStatus status() const = 0;
    // Called with every new status, on any thread; empty when nobody listens.
    virtual StatusCallback onStatusChange() const = 0;
    virtual void setOnStatusChange(StatusCallback callback) = 0;
    // Quarter turns of the picture as shown, relative to portrait.
    virtual std::optional<std::int64_t> orientationTurns() const = 0;
    // Quarter turns the device itself reports. Default: absent.
    virtual std::optional<std::int64_t> deviceTurns() const;
    // Screen pixels per point. Default: absent.
    virtual std::optional<double> pointScale() const;
    // Current data rate of the picture stream. Default: absent.
    virtual std::optional<std::int64_t> bytesPerSecond() const;

    // Lifecycle.
    virtual void start() = 0;
    virtual void stop() = 0;
    // Waits at most `within` seconds until the device is free of what the
    // engine still held after stop(). Default: true at once.
    virtual bool released(double within);

    // Raw input from the mirror view; these never block.
    virtual void touch(TouchPhase phase, NormalizedPoint at, double time) = 0;
    virtual void scroll(NormalizedPoint at, Vector delta, ScrollPhase phase) = 0;
    virtual void magnify(NormalizedPoint at, double scale, ScrollPhase phase) = 0;
    virtual void key(const KeyInput& input) = 0;

    // The device's input turn, for one gesture or a sequence of gestures,
    // typing and keys that one call makes (fill's tap on its field, then its
    // typing): while the hold lives, another call's gestures, typing and keys
    // wait, so they can't take the field from under the text or go between
    // its characters. A waiting call ends when its task is cancelled.
    InputHold holdInput() { return inputTurns_.take(); }

    // Gestures.
    virtual void tap(NormalizedPoint point) = 0;
    virtual void doubleTap(NormalizedPoint point) = 0;
    virtual void longPress(NormalizedPoint point, double duration) = 0;
    // One finger along the points, then held still for holdAtEnd before lifting.
    virtual void swipe(const std::vector<NormalizedPoint>& points, double duration, double holdAtEnd) = 0;
    // Points the scroll tools take off a scroll swipe. Default: 12.
    virtual double scrollSlop() const;
    // Press, hold, move, hold, lift. Default: refuses.
    virtual void drag(NormalizedPoint from, NormalizedPoint to, double holdAtStart, double duration,
                      double holdAtEnd);
    virtual void pinch(NormalizedPoint center, double scale, double duration) = 0;
    // Where pinch() to `scale` is made around `center` so that both its
    // fingers stay on the screen. Default: the centre itself.
    virtual NormalizedPoint pinchCentre(NormalizedPoint center, double scale);
    // Two fingers along two paths at once. Default: refuses.
    virtual void twoFingers(const std::vector<NormalizedPoint>& first, const std::vector<NormalizedPoint>& second,
                            double duration);

    // Keys, buttons and system gestures.
    virtual void type(const std::string& text) = 0;
    virtual void press(HardwareButton button) = 0;
    // Default: refuses.
    virtual void toggleOnScreenKeyboard();
    // Default: absent.
    virtual std::optional<bool> isKeyboardShown();
    // The device has a Back button or gesture that goBack() uses. Default: false.
    virtual bool hasBackButton() const;
    // Default: refuses.
    virtual void goBack();
    virtual void perform(SystemGesture gesture) = 0;
    // Default: refuses.
    virtual void shake();

    // Orientation and folding.
    virtual std::optional<RotationNote> rotate(DeviceOrientation orientation) = 0;
    // Default: all four, in declaration order.
    virtual std::vector<DeviceOrientation> orientations() const;
    // Default: absent.
    virtual std::optional<FoldPosture> foldPosture() const;
    // Default: refuses.
    virtual void fold(FoldPosture posture);
    // The latest pose report. Default: absent.
    virtual std::optional<DevicePose> pose() const;
    // Called with every new pose, on any thread. Default: reads empty, and a
    // callback written is dropped.
    virtual PoseCallback onPoseChange() const;
    virtual void setOnPoseChange(PoseCallback callback);
    // Moves the hinge to an angle in degrees. Default: refuses like fold().
    virtual void setHinge(double degrees);

    // Picture and screen.
    // Default: does nothing.
    virtual void refreshPicture();
    // Waits until the screen has settled after input. Default: returns at once.
    virtual void settle();
    // Waits as settle() does, and calls `newPicture` on this thread each
    // time the wait starts on a picture that ends it unless another
    // follows, so that work on what the settled screen shows can start
    // while the wait goes on. Default: settle().
    virtual void settleWatching(const std::function<void()>& newPicture);
    // Throws the tools' "<name> isn't ready: device is not connected…"
    // refusal when the connection the engine's input and pictures went
    // through has closed, so that what a tool did or took on it isn't
    // answered as done. Default: nothing (a link that can't close under a
    // running engine).
    virtual void requireLink();
    // Once the engine has settled: the screen's picture as the last input
    // left it. None when the engine has nothing it knows to be from after
    // that input (a stream that sends a picture a second, or none for a
    // screen that didn't change, with no screenshot of the device's to take
    // instead). Default: the mirror's latest picture.
    virtual std::shared_ptr<const RGBAImage> pictureAfterInput();
    virtual Size screenSize() = 0;
    virtual std::vector<UIElementInfo> elements() = 0;

    // Accessibility.
    // current: read a fresh tree. Default: refuses.
    virtual AccessibilityTree accessibilityTree(bool current);
    // Waits at most `within` seconds for a tree newer than `than`. Default: absent.
    virtual std::optional<AccessibilityTree> newerAccessibilityTree(const AccessibilityTree& than, double within);
    // Starts getting the reader ready without waiting. Default: does nothing.
    virtual void prepareAccessibility();
    // The tree only when the reader already runs. Default: absent.
    virtual std::optional<AccessibilityTree> accessibilityTreeIfRunning();
    // Activates an element through accessibility. Default: notPressed.
    virtual AccessibilityPress press(const AccessibilityTree::Node& node, const AccessibilityTree& tree);
    // When the engine last sent input, on the host's media clock. Default: absent.
    virtual std::optional<double> lastInputTime() const;
    // Default: absent.
    virtual std::optional<bool> isLocked();
    // Default: absent.
    virtual std::optional<bool> lockScreenShown();

    // Apps.
    virtual void launchApp(const std::string& bundleID) = 0;
    // Default: launchApp(bundleID) when there are neither arguments nor
    // environment variables, else refuses without launching anything.
    virtual void launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment);
    // The same, relaunching an app that already runs. Default: the
    // three-argument launch, ignoring the flag.
    virtual void launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, bool relaunch);
    virtual void terminateApp(const std::string& bundleID) = 0;
    virtual bool openURL(const std::string& url) = 0;
    // Default: the device control tool's app list for the device.
    virtual std::vector<DeviceCtl::AppInfo> listApps();
    // listApps(), without first-party apps unless includeSystem; engines do
    // not override this one.
    std::vector<DeviceCtl::AppInfo> listApps(bool includeSystem);
    // Default: absent.
    virtual std::optional<std::string> processPath(std::int64_t pid);
    // The running apps the engine keeps track of. Default: absent.
    virtual std::optional<std::vector<RunningApp>> runningApps() const;
    // Which of these apps use the microphone or camera. Default: absent.
    virtual std::optional<std::map<std::string, SensorUsage>> sensorUsage(const std::vector<std::string>& bundleIDs);
    // Default: the device control tool's uninstall for the device.
    virtual void uninstallApp(const std::string& bundleID);
    // Default: absent.
    virtual std::optional<std::int64_t> processID(const std::string& bundleID);
    // Default: refuses.
    virtual std::vector<DeviceProcess> processes();
    // The installed apps changed; drop what is cached about them. Default: does nothing.
    virtual void appsChanged();
    // Opens an Android settings screen. Default: refuses.
    virtual bool openSystemSettings(const std::string& action, const std::optional<std::string>& package);

    // Screenshot and clipboard.
    // A PNG taken by the device itself. Default: absent.
    virtual std::optional<std::vector<std::uint8_t>> screenshotPNG();
    // Default: refuses.
    virtual PasteboardContents pasteboard();
    // Default: refuses.
    virtual void setPasteboard(const std::string& text);
    // Waits until what typing put on the clipboard for a paste has been
    // taken off it again, the earlier text back. Default: returns at once
    // (an engine that gives the clipboard back does so before its typing
    // returns).
    virtual void awaitClipboardGivenBack();

    // Location.
    // Default: refuses.
    virtual void setLocation(double latitude, double longitude);
    // Default: refuses.
    virtual void clearLocation();
    // Default: refuses.
    virtual void startLocationRoute(const LocationRoute& route);
    // Default: an empty list.
    virtual std::vector<std::string> locationScenarios();
    // Default: refuses.
    virtual void runLocationScenario(const std::string& name);
    // Default: absent.
    virtual std::optional<SimulatedLocation> simulatedLocation() const;

    // Settings and radios.
    // Default: refuses.
    virtual DeviceSettings settings();
    // Default: every setting but the sound settings.
    virtual std::set<DeviceSettings::Setting> supportedSettings() const;
    // Changes the present settings and answers the settings afterwards. Default: refuses.
    virtual DeviceSettings apply(const DeviceSettings& settings);
    // Answers a sentence about the result. Default: refuses.
    virtual std::string setVolume(std::int64_t volume);
    // Default: refuses.
    virtual bool setRadio(DeviceRadio radio, bool on);
    // Which radios are on. Default: an empty map.
    virtual std::map<DeviceRadio, bool> radios();

private:
    // Every gesture of the tools takes it, from its first touch to its last,
    // and typing and key presses take it for their whole text or key: a
    // finger moved between two of another call's touches, or a key between
    // its characters, would do what neither meant. Never taken under an
    // engine's own locks.
    InputTurns inputTurns_;
};

}  // namespace tolvane
