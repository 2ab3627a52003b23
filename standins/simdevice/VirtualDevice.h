#pragma once
// The heart of a virtual simulator device: its screens (data from
// screens.json), their pixels in shared-memory framebuffers, and what input
// does to them. The device's socket server decodes the services' messages
// and calls in here; everything here runs in one process and knows nothing
// of sockets.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "AccessibilitySnapshot.h"
#include "private/XpcValue.h"

namespace tolvane::simdevice {

struct DeviceOptions {
    std::string udid;
    std::string name;
    std::string productType;           // "iPhone18,1", "iPhone19,4", "AppleTV14,1", ...
    std::string deviceTypeIdentifier;  // the simulator device type's identifier
    std::string runtimeIdentifier;
    std::filesystem::path dataPath;     // the device's data folder (screens.json lives under it)
    std::filesystem::path runtimePath;  // the per-boot folder, mode 0700
};

struct Display {
    std::uint32_t id = 0;  // also the screen ID that input messages target
    std::string role;      // "main", "cover", "inner"
    int width = 0;         // pixels, unturned
    int height = 0;
    double scale = 1;       // pixels per point
    std::uint16_t displayClass = 0;
    bool active = true;     // the panel in use (foldables switch)
};

struct DeviceEvent {
    enum class Kind { frame, surfaces, properties } kind = Kind::frame;
    std::uint32_t displayId = 0;
};

// What a status bar override shows in place of the screens' own status bar;
// an absent field keeps its own. The time is shown as it is given.
struct StatusBarOverride {
    std::optional<std::string> time;
    std::optional<std::string> carrier;
    std::optional<int> batteryLevel;  // 0 to 100
    std::optional<int> wifiBars;      // 0 to 3
    std::optional<int> cellularBars;  // 0 to 4
    std::optional<bool> charging;
};

// One digitizer message, decoded: points are fractions of the unturned
// display, already clamped to 0...1.
struct DigitizerInput {
    double x = 0, y = 0;
    std::optional<std::pair<double, double>> second;
    int eventType = 0;  // 0 down, 1 move, 2 up or cancel
    int edge = 0;       // 0 none, 1 top, 2 left, 3 bottom, 4 right
    std::uint64_t target = 0;  // a display's id; 0: the display in use
};

// One look of a headset's user, decoded: the direction the eye looks (x,
// y, z; -z is ahead), how far the hand moved from its rest, and whether its
// fingers pinch.
struct GazeInput {
    float look[3] = {0, 0, -1};
    float hand[3] = {0, 0, 0};
    bool pinched = false;
};

class VirtualDevice {
public:
    explicit VirtualDevice(DeviceOptions options);
    virtual ~VirtualDevice();
    VirtualDevice(const VirtualDevice&) = delete;
    VirtualDevice& operator=(const VirtualDevice&) = delete;

    const DeviceOptions& options() const;

    // ---- Displays
    virtual std::vector<Display> displays() const;
    // The display's framebuffer memory (the layout of private/FramebufferLayout.h);
    // a new one after a size change, announced by a surfaces event.
    virtual priv::SharedFd framebuffer(std::uint32_t displayId) const;
    // The interface orientation the display shows: 1 portrait, 2 upside
    // down, 3 landscape right, 4 landscape left.
    virtual std::uint32_t uiOrientation(std::uint32_t displayId) const;

    // ---- Events: frames drawn, surfaces replaced, properties changed.
    // Listeners are called on the device's own thread, never under its lock,
    // in the order the changes happened. A listener removed while an event
    // is being delivered may still get that event.
    virtual std::uint64_t addListener(std::function<void(const DeviceEvent&)> listener);
    virtual void removeListener(std::uint64_t token);

    // ---- Input
    // A TV has no field to type in: its keyboard keys are a remote's and
    // act when let go. It always has one focused element when its screen
    // shows any (drawn with a ring, read as focused): the arrows (Right
    // 0x4F, Left 0x50, Down 0x51, Up 0x52) move the focus to the nearest
    // element that way, those level with it first, and leave it where it is
    // at an edge; Return (0x28) activates it as a tap would; Escape (0x29)
    // closes Control Center or an alert, else goes back a screen, else home.
    // A touch acts when it lifts inside the element it went down on; held
    // 0.5 s or more (by the process clock) it does the element's long-press
    // action where it has one (the test app's Count goes back to 0). One
    // that moves more than 10 points drags instead: a list scrolls with it,
    // a slider follows it. On a canvas every touch draws a stroke where the
    // finger goes, kept while the app runs; the canvas's accessibility value
    // counts them ("2 strokes"). A swipe up from the bottom edge goes home.
    // Nothing reaches a locked screen or a display that is off, and a TV
    // takes no touches at all. Two fingers (a message with a second point)
    // neither tap nor drag: put down with their middle on a zoomable element
    // they scale it by how far apart they move (in hundredths) and turn it
    // by how the line between them turns (in whole degrees, clockwise
    // positive), into the number states its zoom action names.
    virtual void digitizer(const DigitizerInput& input);
    // Consumer page (0x0C) buttons act when let go: 0x40 goes home, 0x30
    // locks the screen (black) and wakes it again; so does a watch's side
    // button 0x95. On a phone or tablet 0xB8 hides the on-screen keyboard
    // (the field keeps the focus and takes hardware keys) and shows it
    // again, for this and later fields, at the next press. Other pages (a
    // watch's mute, 0xFF01/0x20) change nothing.
    // A TV has only its home button 0x40: held 1 s or more (by the process
    // clock) it opens Control Center, whose one item "Power Off" puts the
    // TV to sleep; a shorter press closes Control Center, or else goes home.
    // An asleep TV is black, takes no input, and its accessibility shows one
    // element, labelled "PineBoard"; a new home process (a kickstart of
    // PineBoard, see setShellProcess) wakes it on its home screen.
    virtual void button(std::uint32_t usagePage, std::uint32_t usageCode, bool down);
    // Keyboard-page usages type into the focused field as a US keyboard
    // does, with either shift; Return ends the editing, Backspace deletes.
    // Command-A selects the field's whole text: the next character typed or
    // pasted replaces it, and Backspace empties the field; an empty field
    // has nothing to select. Command-C copies the selection into
    // runtime/pasteboard, Command-X cuts it there; with nothing selected
    // they leave the pasteboard as it was. Command-V pastes
    // it when the paste permission allows. A refused paste raises the
    // system's "Allow Paste?" alert, the home process's, over the app:
    // "Allow Paste" pastes this once, "Don't Allow Paste" lets it go.
    virtual void keyboardKey(std::uint32_t usageCode, bool down);
    // A look moves the dot that shows where the user looks; a pinch touches
    // there, and the hand's moves while it pinches drag (GazePinch.h).
    virtual void gaze(const GazeInput& input);
    // A watch's Digital Crown: the first list of the screen in front
    // scrolls by y / 3 points, whatever the phase (the engine's turn of
    // "amount" sends y = 3 x amount, so a turn moves the list amount points,
    // 60 about a row and a half), and stops at its ends. Other kinds, and
    // a locked watch, take no scrolls.
    virtual void scroll(double x, double y, double z, int phase);
    // A pose control of a foldable: "hinge-slider-control" with an angle in
    // degrees, or "orientation-picker-control" with its number. The inner
    // display comes on when the hinge opens past 95 degrees and stays on
    // until it closes (below 5). The picker's numbers stand for 0
    // "portrait", 1 "landscape-right", 2 "pud", 3 "landscape-left", counted
    // one quarter turn back while the inner display is on.
    virtual void poseControl(const std::string& source, double value);
    // The workspace port's orientation codes: 1 portrait, 2 upside down,
    // 3 landscape left, 4 landscape right.
    virtual void setInterfaceOrientation(int code);

    // Reads screens.json again, after someone edited it. A display whose
    // size changed gets a new framebuffer (a surfaces event); the running
    // apps start afresh with their new screens, the one in front staying
    // in front.
    virtual void reloadScreens();

    // ---- Apps
    // Brings an app of the screens to the front, starting it afresh when it
    // isn't running; `pid` is its process (0 when there is none). An app
    // the screens don't have comes to the front with an empty window when
    // it has a process; without one it is refused (false). An app already
    // in front with nothing over it draws no new frame.
    virtual bool launchApp(const std::string& bundleID, std::int32_t pid = 0);
    // Hands a URL to an app of the screens: it comes to the front (started
    // when it isn't running) and keeps the URL in its URL state. False for
    // an app the screens don't have. A URL that leaves the app in front as
    // it was (the same page and state) draws no new frame.
    virtual bool openURL(const std::string& bundleID, const std::string& url);
    // Ends a running app; the home screen comes to the front if it was there.
    virtual void terminateApp(const std::string& bundleID);
    // The app in front; nothing while the home screen is.
    virtual std::optional<std::string> frontApp() const;
    // The home screen's process, which owns its elements. On a TV a new
    // one in place of another (the home process started again) wakes it and
    // brings the home screen to the front.
    virtual void setShellProcess(std::int32_t pid);
    // The screen is off (the lock button put it to sleep): black, and it
    // takes no input.
    virtual bool isLocked() const;
    // Gives the device a passcode (none: takes it away) and locks it: it
    // sleeps, and wakes to its Lock Screen (LockScreen.h). The home
    // button wakes a sleeping phone or tablet. TVs and watches have no
    // Lock Screen and ignore this.
    virtual void lockWithPasscode(std::optional<std::string> passcode);
    // A passcode locks the device: it wakes to its Lock Screen and opens
    // only with the passcode. The stand-in's SpringBoard lock state
    // (runtime/lockstate.json) follows it.
    virtual bool isPasscodeLocked() const;
    // The Lock Screen or the passcode keypad shows on the awake screen.
    virtual bool showsLockScreen() const;
    // The language the system's own texts are drawn in (SystemLanguage.h), a
    // tag such as "fr" or "zh-Hans"; empty: English.
    virtual void setLanguage(const std::string& language);
    // AssistiveTouch's floating button and menu (AssistiveTouchScene.h), on
    // a phone or tablet; switching it on or off closes the menu. A watch
    // and a TV have none.
    virtual void setAssistiveTouch(bool on);
    virtual bool assistiveTouch() const;
    // The device is shaken: the app in front shows an alert titled "Shaken"
    // with one button, "OK", unless an alert shows already; the home screen
    // and a locked screen show nothing.
    virtual void shake();
    // Replaces what the status bar shows; nothing goes back to the screens' own.
    virtual void setStatusBarOverride(std::optional<StatusBarOverride> override);
    // Light or dark appearance: dark mode draws the apps' screens dark
    // (Appearance.h); the home screen keeps its look.
    virtual void setDarkMode(bool dark);

    // The location the simulator simulates, as the apps show it ("48.0,
    // 2.0", a scenario's name, a route); none: nothing is simulated. Every
    // app whose state has a "location" text shows it there.
    virtual void setSimulatedLocation(std::optional<std::string> location);

    // What a tap on a home-screen icon does with the icon's bundle
    // identifier; by default launchApp(bundleID). Runs on the device's own
    // thread, never under its lock, so it may call back into the device.
    void setLaunchHook(std::function<void(const std::string& bundleID)> hook);
    // What ends an app's process once the App Switcher closed it, outside
    // the device's lock; by default nothing does.
    void setTerminateHook(std::function<void(const std::string& bundleID)> hook);
    // Whether the app in front may paste what runtime/pasteboard holds,
    // asked with its bundle identifier at each Command-V, outside the
    // device's lock. By default every paste is refused.
    void setPastePermission(std::function<bool(const std::string& bundleID)> permission);

    // ---- Answers
    // What the display-information service gives as its output dictionary.
    virtual priv::XpcValue displayInfo() const;
    // The accessibility elements of the app in front on a display (0: the
    // one in use); see AccessibilitySnapshot.h for the spaces and shapes.
    // The accessibility service (AccessibilityService.cpp) answers from it.
    virtual AccessibilitySnapshot accessibilitySnapshot(std::uint32_t displayId = 0) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::simdevice
