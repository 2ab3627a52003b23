#pragma once
// What a virtual device holds under its lock, and the helpers that change
// it: the device's own state, shared by the files that hold its concerns
// (VirtualDevice.cpp and the VirtualDevice*.cpp beside it). Only they
// include this.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AssistiveTouchScene.h"
#include "FramebufferMemory.h"
#include "GazePinch.h"
#include "LockScreen.h"
#include "Scene.h"
#include "TVFocus.h"
#include "VirtualDevice.h"
#include "VirtualDeviceKeys.h"
#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "screens/SceneInteraction.h"
#include "screens/Screens.h"

namespace tolvane::simdevice {

// A finger on the screen, from when it goes down to when it lifts.
struct Touch {
    bool active = false;
    Point start, last;
    std::string item;   // the touched item's key, empty for none
    int edge = 0;
    bool dragging = false;
    double startScroll = 0;
    bool inking = false;  // on a canvas: every move draws
    Clock::Instant downAt{};
    Clock::Instant movedAt{};  // when it last moved on the screen
    // Where the content starts to follow a drag: the point on the way out
    // from the start where the finger had moved dragDistance (a headset's
    // pinch: the start), so that a list moves by what the finger travels
    // beyond that and doesn't jump when the drag begins.
    Point dragFrom;
};

// Two fingers on a zoomable element: where they went down, where they were
// last, and the element's scale and turn when they did.
struct Fingers {
    bool active = false;
    std::string element;  // the element's id
    Point first, second, lastFirst, lastSecond;
    double scale = 1, rotation = 0;
    double turned = 0;  // radians, summed step by step so whole turns add up
};

// A display: what the screens say of it, its framebuffer and what it shows.
struct Screen {
    DisplayDefinition definition;
    std::unique_ptr<FramebufferMemory> memory;
    Scene scene;
    bool active = true;  // a foldable shows on one panel; the other is off (black)
    bool drawnOff = false;  // its front picture is the black of a panel that is off
};

// One lock guards it all; the helpers below run under it, but for those
// that say they take it themselves.
struct VirtualDevice::Impl {
    DeviceOptions options;
    mutable std::mutex lock;
    ScreensModel model;
    UiState ui;
    std::vector<Screen> screens;
    std::map<std::string, std::int32_t, std::less<>> pids;
    std::int32_t shellPid = 0;
    std::set<std::uint32_t> modifiers;
    // The focused field's selection and typing, and what taps on the app's
    // elements do.
    screens::SceneInteraction interaction{&hid::accented};
    Touch touch;
    Fingers fingers;
    double hingeAngle = 180;
    std::optional<StatusBarOverride> statusOverride;
    StatusBarDefinition shownStatusBar;  // the screens' own with the override over it
    bool darkMode = false;
    bool tv = false, watch = false;
    bool headset = false;  // its pinches drag content from where they begin
    TVFocus tvFocus;
    std::optional<Clock::Instant> homeDownAt;  // a TV's home button, while it is held
    DeviceLock deviceLock;                     // a phone's or tablet's Lock Screen and passcode
    std::optional<bool> publishedLock;         // what runtime/lockstate.json last said
    // What the volume, ringer, Siri and play/pause buttons changed: the
    // indicator over the screen (volume or ringer) and until when it shows.
    std::string indicator;
    Clock::Instant indicatorUntil{};
    bool ringerSilent = false;
    bool siriShown = false;
    bool nowPlaying = false;
    AssistiveTouchState assistiveTouch;
    std::optional<std::string> simulatedLocation;  // none: the apps show their own "location" text
    // Control Center's toggles that no app keeps (Wi-Fi and Bluetooth are
    // the Settings app's).
    std::map<std::string, bool, std::less<>> toggles;

    std::mutex listenersLock;
    std::map<std::uint64_t, std::function<void(const DeviceEvent&)>> listeners;
    std::uint64_t nextListener = 1;
    std::function<void(const std::string&)> launchHook;
    std::function<void(const std::string&)> terminateHook;  // none: closing an app ends nothing more
    std::function<bool(const std::string&)> pastePermission;

    // A headset's looks and pinches, and where the user looks (interface points).
    PinchFollower pinch;
    std::optional<Point> gazePoint;
    // The "Allow Paste?" alert: the app it asks for, and the last text an
    // app of the device copied (which names where a paste comes from).
    std::string pasteAsker;
    struct Copied {
        std::string bundleID, text;
    };
    std::optional<Copied> copied;

    DispatchWorkItem clockTick;
    // Declared last: destroyed first, so nothing it runs outlives the rest.
    DispatchQueue queue{"tolvane.simdevice"};

    // ---- The screens, drawing them and handing out what changed (VirtualDevice.cpp).
    void tickClock();  // takes the lock itself
    const Screen* screenFor(std::uint64_t target) const;
    const Screen& activeScreen() const;
    AppRun* frontRun();
    const ElementDefinition* elementDefinition(const std::string& id);
    std::vector<DeviceEvent> makeScreens();
    std::vector<DeviceEvent> redraw();
    const SceneItem* itemWithKey(const std::string& key) const;
    // Outside the lock: the events and the work left for later, on the device's queue.
    void deliver(std::vector<DeviceEvent> events, std::vector<std::function<void()>> later = {});
    bool foldable() const { return screens.size() == 2; }
    bool innerOn() const { return foldable() && screens[1].active; }

    // ---- Touches, pinches and what taps do (VirtualDeviceTouch.cpp).
    void setFromTouch(const std::string& itemKey, Point point);
    void activate(const SceneItem& item, Point point, std::vector<std::function<void()>>& later);
    void perform(const ActionDefinition& action, const ElementDefinition& definition, const SceneItem& item,
                 Point point, std::vector<std::function<void()>>& later);
    bool drag(Point point);
    bool ink(Point point, bool newStroke);
    bool twoFingers(int eventType, Point first, Point second);
    bool scrollFrontList(double points);

    // ---- The focused field, the pasteboard and the paste alert (VirtualDeviceTyping.cpp).
    std::string* focusedText();
    void type(const std::string& text);
    void backspace();
    void endEditing();
    void returnKey(std::vector<std::function<void()>>& later);
    void tapOnScreenKey(const SceneItem& item, std::vector<std::function<void()>>& later);
    void askToPaste(const std::string& bundleID, const std::string& text);
    void answerPasteAlert(bool allow);
    void copy(const std::string& text);
    static std::string pasteboardText(const std::filesystem::path& runtime);

    // ---- Apps in front and running (VirtualDeviceApps.cpp).
    void startApp(const std::string& bundleID);
    void showLocation(const std::string& bundleID, AppState& state) const;
    void goHome();
    bool showsAlone(const std::string& bundleID) const;
    AppDefinition blankApp(const std::string& bundleID) const;
    void bringForward(const std::string& bundleID);

    // ---- Hardware buttons and their indicator (VirtualDeviceButtons.cpp).
    void expireIndicator();  // takes the lock itself
    bool shaken();
    bool mediaButton(std::uint32_t usage);
    void showIndicator(std::string text);
    void publishButtons();

    // ---- The Lock Screen (VirtualDeviceLock.cpp).
    bool hasLockScreen() const;
    bool lockShown() const;
    void homeGesture();
    void publishLockState();
    bool lockKeyTaken(std::uint32_t usageCode, bool down);  // takes the lock itself

    // ---- The system panels (VirtualDevicePanels.cpp).
    void openPanel(SystemPanel panel);
    void closePanel();
    bool settingsSwitch(const std::string& state);
    void setSettingsSwitch(const std::string& state, bool on);
    static std::optional<std::string> settingsStateOf(std::string_view toggle);
    std::vector<std::pair<std::string, bool>> controlsNow();
    void flipToggle(const std::string& name);
    void openTopHit(std::vector<std::function<void()>>& later);
    bool panelSwipeEnded(Point end, const Size& size, std::vector<std::function<void()>>& later);
    void closeApp(const std::string& bundleID, std::vector<std::function<void()>>& later);

    // ---- A TV's remote (VirtualDeviceRemote.cpp); the presses give whether anything changed.
    void powerOff();
    void wakeHome();
    bool remotePress(RemoteKey key, std::vector<std::function<void()>>& later);
    bool tvHomeButton(bool down);
    void remoteKeyUp(std::uint32_t usageCode, bool down);  // takes the lock itself
};

}  // namespace tolvane::simdevice
