#pragma once
// The device engine for Android emulators and phones: the mirroring server
// carries the control channel and (unless the emulator's own stream gives
// the picture) the H.264 video, which is decoded straight into the video
// surface; everything else runs as adb commands. Settings the engine
// changed on the device (rotation, animation scales) are put back when its
// mirror stops, unless the session is handed over to a successor.
//
// The owner's order: make, set the two hooks, start() (which may still run
// when the owner calls stop()), the other operations, handOver() when a
// successor takes over, stop() once, then released(within). Releasing the
// engine does not stop anything.
//
// Locks: lock_ guards every mutable field below; it is held for short reads
// and writes only, never across a send, an adb command, a sleep, a call of
// the surface, a hook or a waiter. showing_ is taken before lock_ where both
// are needed, never while lock_ is held.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "android/AndroidAnimationScales.h"
#include "android/AndroidBackend.h"
#include "android/AndroidDisplayRotation.h"
#include "android/AndroidHierarchyDump.h"
#include "androidengine/EmulatorScreenSource.h"
#include "devices/DeviceRecord.h"
#include "engine/AnimationSlowing.h"
#include "engine/DeviceEngine.h"
#include "engine/GestureState.h"
#include "engine/StatusTeller.h"
#include "engine/LanguageSwitching.h"
#include "engine/PasscodeUnlocking.h"
#include "foundation/Lock.h"
#include "foundation/Task.h"
#include "foundation/Waiter.h"
#include "media/FrameCounter.h"
#include "media/FrameTiming.h"
#include "scrcpy/ScrcpyProtocol.h"
#include "simulator/LocationRoutePlayer.h"
#include "typing/KeyboardRouting.h"
#include "typing/TypingPace.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

class AndroidCommands;
class SampleBufferSurface;
class VideoDecoder;

class AndroidEngine : public DeviceEngine,
                      public ComposedTextTyping,
                      public ClipboardSharing,
                      public AnimationSlowing,
                      public LanguageSwitching,
                      public PasscodeUnlocking,
                      public std::enable_shared_from_this<AndroidEngine> {
  public:
    // What a test may put in place of the real parts; absent ones are made
    // as for the device.
    struct Parts {
        std::shared_ptr<AndroidBackend> backend;
        std::shared_ptr<const AndroidCommands> commands;
        std::shared_ptr<EmulatorScreenSource> screen;
        std::optional<AndroidSDK> sdk;
    };

    // The engine for an Android record, its parts as for the device (an
    // emulator's screen from its own gRPC service). Starts nothing.
    static std::shared_ptr<AndroidEngine> make(const DeviceRecord& device);
    static std::shared_ptr<AndroidEngine> make(const DeviceRecord& device, Parts parts);
    ~AndroidEngine() override;

    // The mirroring server's settings for a device: the longest side of the
    // video (emulators 2048), whether it keeps the screen on (phones), and
    // the bit rate (phones on USB).
    static std::optional<int> maxSizeFor(const DeviceRecord& device);
    static bool keepActiveFor(const DeviceRecord& device);
    static std::optional<int> bitRateFor(const DeviceRecord& device);
    // The emulator's own screen stream, found through the running emulators'
    // discovery folder, for a record whose adb serial is an emulator's
    // ("emulator-<console port>"); none for phones.
    static std::shared_ptr<EmulatorScreenSource> emulatorScreenFor(const DeviceRecord& device);
    // The adb serial the engine uses for the record, fixed for its life.
    static std::string serialFor(const DeviceRecord& device);

    // ---- Lifecycle and status.
    EngineKind kind() const override { return EngineKind::android; }
    const DeviceRecord& device() const override { return device_; }
    std::shared_ptr<MirrorSurface> surface() const override;
    const std::shared_ptr<SampleBufferSurface>& video() const { return video_; }
    EngineStatus status() const override;
    StatusCallback onStatusChange() const override;
    void setOnStatusChange(StatusCallback callback) override;
    // Called when applying settings changed the animation scales.
    void setOnAnimationScalesChange(std::function<void()> callback);
    const std::string& serial() const { return serial_; }
    // Connects the mirror; returns when the attempt ended. Never throws: what
    // it learns ends up in the status.
    void start() override;
    // Ends the session at once and starts putting back what it changed on
    // the device; does not wait for that.
    void stop() override;
    // The next stop() leaves the changed settings for the engine that takes
    // over.
    void handOver();
    // Whether the restore stop() started has ended within `within` seconds.
    bool released(double within) override;

    // The connection's handlers (public for the connection and for tests).
    void mirrorEnded(const std::string& text);
    void serverLogLine(const std::string& line);
    void deviceMessage(const ScrcpyProtocol::DeviceMessage& message);
    // Every pending clipboard read and write fails with the error.
    void failClipboardWaits(std::exception_ptr error);

    // ---- Picture.
    std::optional<std::int64_t> bytesPerSecond() const override;
    void refreshPicture() override;
    void videoPacket(std::vector<std::uint8_t> packet, std::optional<double> presentationTime);
    void emulatorFrame(const EmulatorFrame& frame);
    // The decoder's failure callback: a fresh picture, at most once a second.
    void pictureNeeded();
    // Draws the last emulator picture with the current turns.
    void showLastFrame();
    // Under lock_: keeps an emulator picture; whether a picture check starts
    // and, when one does, whether it reads the whole display.
    std::optional<bool> takeEmulatorFrame(const EmulatorFrame& frame, double now);
    // Reads the display (or only the rotation) again after emulator pictures.
    void checkPicture(bool fullRead);

    // ---- Display, rotation and point scale.
    std::optional<std::int64_t> orientationTurns() const override;
    std::optional<std::int64_t> deviceTurns() const override;
    std::optional<double> pointScale() const override;
    void videoSizeChanged(double width, double height);
    // The device's display and rotation, learnt through adb; never throws.
    AndroidDisplayRotation& displayFacts() { return *rotation_; }
    const AndroidDisplayRotation& displayFacts() const { return *rotation_; }

    // ---- Memories and animation scales.
    bool slowAnimations() override;
    bool setSlowAnimations(bool on) override;
    // The body of the restore task of stop(): puts back the rotation (a
    // phone's), the scales still at the slow value, and removes the helper
    // copy, all at once; forgets what it put back.
    static void restoreRemembered(std::optional<std::pair<std::int64_t, std::int64_t>> rotation,
                                  std::optional<AnimationScales> scales, std::function<void()> removeHelper,
                                  const std::string& serial, const std::string& udid, const AndroidSDK& sdk);

    // ---- Touch.
    void touch(TouchPhase phase, NormalizedPoint at, double time) override;
    void scroll(NormalizedPoint at, Vector delta, ScrollPhase phase) override;
    void magnify(NormalizedPoint at, double scale, ScrollPhase phase) override;
    void tap(NormalizedPoint point) override;
    void doubleTap(NormalizedPoint point) override;
    void longPress(NormalizedPoint point, double duration) override;
    void swipe(const std::vector<NormalizedPoint>& points, double duration, double holdAtEnd) override;
    double scrollSlop() const override { return 8; }
    void drag(NormalizedPoint from, NormalizedPoint to, double holdAtStart, double duration,
              double holdAtEnd) override;
    void pinch(NormalizedPoint center, double scale, double duration) override;
    // Moved along the fingers' line as far as their widest spread needs, as
    // each of the pinch's steps moves it.
    NormalizedPoint pinchCentre(NormalizedPoint center, double scale) override;
    void twoFingers(const std::vector<NormalizedPoint>& first, const std::vector<NormalizedPoint>& second,
                    double duration) override;
    void settle() override;
    // The input primitives the input areas share. Readiness: throws "Input
    // isn't ready on <name> yet" unless the status says input is ready.
    void requireInputReady() const;
    // Wakes a phone's screen (the wake key down and up) before input, at most
    // once a second; sends nothing to an emulator.
    void wakePhone();
    // One touch message of the pointer at a screen fraction, in the pixels of
    // the frame the touch is computed against; nothing before a picture.
    void sendTouch(ScrcpyProtocol::TouchAction action, std::uint64_t pointer, double x, double y);
    // The key down, 0.03 s, the key up; input noted before and after.
    void pressKeyCode(std::int32_t keyCode, std::int32_t meta);
    // Sleeps for 0 … 3,600 s (any other value returns at once); a cancelled
    // task ends the pause quietly.
    static void pause(double seconds);
    // The steps of a timed path: one per 0.016 s of the duration, at least 2.
    static std::int64_t pathSteps(double duration);
    // The screen in points: the display's pixels by its scale, turned like
    // the video, else the video's pixels by 2.5; zero without either.
    Size screenPoints() const;

    // ---- Keys, buttons and system actions.
    void key(const KeyInput& input) override;
    void press(HardwareButton button) override;
    using DeviceEngine::press;
    void toggleOnScreenKeyboard() override;
    std::optional<bool> isKeyboardShown() override;
    bool hasBackButton() const override { return true; }
    void goBack() override;
    void perform(SystemGesture gesture) override;
    void shake() override;
    std::optional<RotationNote> rotate(DeviceOrientation orientation) override;
    std::vector<DeviceOrientation> orientations() const override;
    std::optional<bool> isLocked() override;
    // The lock state in the trust service's dump: the first
    // "deviceLocked=0" or "deviceLocked=1"; absent without one.
    static std::optional<bool> deviceLocked(std::string_view trustDump);
    // Whether the device says it is locked, for phones and emulators alike;
    // none when it can't be told.
    std::optional<bool> trustLocked() override;
    // Wakes the device, dismisses the keyguard and, while it still says it
    // is locked, enters the passcode and Enter as key events on the control
    // socket (never on a command line).
    void unlock(const std::string& passcode) override;
    // The Android key code of a Mac virtual key code; none for keys the
    // engine does not pass on.
    static std::optional<std::int32_t> androidKeyCode(std::uint16_t macKeyCode);
    // The Android meta bits a Mac modifier key holds (0 for other keys).
    static std::int32_t metaBits(std::uint16_t macKeyCode);
    static std::int32_t buttonKeyCode(HardwareButton button);
    // The key presses that enter the text on a US keyboard, with their meta
    // states; none when a character has no key.
    static std::optional<std::vector<std::pair<std::int32_t, std::int32_t>>> keyPresses(std::string_view text);
    // x, y and z of the emulator console's acceleration reply.
    static std::optional<std::array<double, 3>> accelerationValues(std::string_view reply);
    // The console's value text: "%.5g" each, joined with ":".
    static std::string accelerationArgument(double x, double y, double z);
    // Accelerometer rotation (1 unless a number) and user rotation (0 unless
    // a number) from the first two lines of the reply.
    static std::optional<std::pair<std::int64_t, std::int64_t>> rotationSettings(std::string_view reply);

    // ---- Screen reading.
    Size screenSize() override;
    std::vector<UIElementInfo> elements() override;
    AccessibilityTree accessibilityTree(bool current) override;
    // Every view of the screen, for the view-hierarchy capture; reads the
    // device each time and keeps nothing.
    AccessibilityTree everyView();
    void prepareAccessibility() override;
    std::optional<std::vector<std::uint8_t>> screenshotPNG() override;
    std::vector<DeviceCtl::AppInfo> listApps() override;
    using DeviceEngine::listApps;
    // The device's view hierarchy, through the helper jar or UI Automator.
    AndroidHierarchyDump& hierarchy() { return *hierarchy_; }
    // The screen in points: the display's pixels over its scale, turned to
    // the video's orientation; without a display, the video over 2.5.
    static Size pointSize(const std::optional<AndroidDisplayRotation::Display>& display, Size video);
    // Pixels per point of tree frames: the display's scale, else 2.625.
    static double treeScale(const std::optional<AndroidDisplayRotation::Display>& display);
    // Each listed app's name by its package; the first of a package wins.
    static std::map<std::string, std::string> appNames(const std::optional<std::vector<DeviceCtl::AppInfo>>& apps);
    // How long a tree being read waits for the app list it names the app
    // in front with; past it (or when the listing fails) the tree names
    // that app by its package.
    static constexpr auto appNamesWait = std::chrono::seconds(20);
    // Whether something is drawn over the tree's elements on the mirror
    // picture (only while streaming, and when it shows the tree's turns).
    bool screenCovered(const AccessibilityTree& tree, Size screen) const;

    // ---- Text.
    // In the device's typing turn: an entry under way is waited for.
    void type(const std::string& text) override;
    bool takesComposedText() const override { return true; }
    void typeComposedText(const std::string& text) override;
    // One step of typing a text: a piece for the helper (keys where it
    // can't take it), or characters to send as text messages.
    struct TypingStep {
        std::string text;
        bool keys = false;
        bool operator==(const TypingStep&) const = default;
    };
    // A text's steps: its trailing line feeds as keys; a body with any
    // character that needs Unicode input as one piece, otherwise its pieces
    // between runs of tabs and line feeds, the runs as keys.
    static std::vector<TypingStep> typingSteps(const std::string& text);
    // The keys the text takes, at the pace they are sent: its tabs and line
    // feeds always, and its plain pieces too where the helper can't insert
    // them (before Android 7.0, or without the helper). A piece the helper
    // inserts takes no keys.
    TypingTime keyTypingTime(const std::string& text) const;
    // How many keys are sent in the seconds.
    static std::size_t keysWithin(double seconds);
    // A character (grapheme cluster) with a scalar other than tab, line
    // feed or 32…127: the text messages can't carry it.
    static bool needsUnicodeInput(std::string_view character);
    // No character needs Unicode input.
    static bool isPlain(std::span<const std::string> characters);
    // The device's API level as getprop prints it: a decimal integer with
    // an optional sign, blanks and line breaks around; none otherwise.
    static std::optional<std::int64_t> apiLevelReply(std::string_view reply);
    // The device's API level: the record's, else getprop's (5 s).
    std::optional<std::int64_t> sdkLevel();

    // ---- Apps.
    void launchApp(const std::string& bundleID) override;
    void launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment) override;
    void launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, bool relaunch) override;
    void terminateApp(const std::string& bundleID) override;
    bool openURL(const std::string& url) override;
    void uninstallApp(const std::string& bundleID) override;
    void appsChanged() override;
    bool openSystemSettings(const std::string& action, const std::optional<std::string>& package) override;
    // Throws unless the text is an Android package name.
    static void requirePackageName(const std::string& name);
    // Waits for the picture to settle after the last input, runs the command
    // and watches for a new frame for `settle` seconds (while frames keep
    // coming, until the picture stood still 0.3 s, at most `settle` + 2 s):
    // whether one arrived after the command started. A failing command
    // fails the call at once. The waits run to their limits even when the
    // task is cancelled.
    bool watchingScreen(double settle, const std::function<void()>& command);
    // The launcher launch itself: the package's launcher activity resolved
    // and started as its icon starts it.
    void launchPackage(const std::string& package);
    // What launch arguments may carry on Android: the app's own language
    // ("-AppleLanguages (fr)") or locale ("-AppleLocale fr_CA", read fr-CA),
    // the language winning; every other argument is kept in order.
    struct LaunchArguments {
        std::optional<std::string> locale;
        std::vector<std::string> others;
    };
    static LaunchArguments splitLaunchArguments(const std::vector<std::string>& arguments);
    // The app language a launch asks for; throws for environment variables
    // and for any other argument.
    static std::optional<std::string> launchLocale(const std::vector<std::string>& arguments,
                                                   const std::map<std::string, std::string>& environment);
    // A failed adb command written out whole, with its message and output as
    // escaped literals: Failure(message: "…", output: "…").
    static std::string writtenOut(const std::string& message, const std::string& output);

    // ---- Processes, volume and radios.
    std::optional<std::int64_t> processID(const std::string& bundleID) override;
    std::vector<DeviceProcess> processes() override;
    std::string setVolume(std::int64_t volume) override;
    bool setRadio(DeviceRadio radio, bool on) override;
    std::map<DeviceRadio, bool> radios() override;
    // The package of the app Android has in front; none when it can't be read.
    std::optional<std::string> resumedPackage();
    // The music stream's range in a volume answer ("volume is 7 in range
    // [0..15]"); none without one or when it is empty.
    struct VolumeRange {
        std::int64_t current = 0;
        std::int64_t lowest = 0;
        std::int64_t highest = 0;
    };
    static std::optional<VolumeRange> volumeRange(std::string_view answer);
    // The level for a percent of the range, halves away from zero.
    static std::int64_t volumeLevel(const VolumeRange& range, std::int64_t percent);
    // The radios' states in the answer of the three global settings wifi_on,
    // bluetooth_on and airplane_mode_on, one a line; a radio whose value
    // doesn't read is left out.
    static std::map<DeviceRadio, bool> radioStates(std::string_view answer);
    // Whether a command's answer says the device didn't take it.
    static bool looksRefused(std::string_view answer);
    // The engine reaches its phone over Wi-Fi (never an emulator).
    bool isWiFiLink() const;

    // ---- Language.
    DeviceLanguage deviceLanguage() override;
    DeviceLanguage setLanguage(const std::string& language,
                               const std::optional<std::string>& locale) override;
    // The device's locale list through the helper jar's locale program,
    // after putting the tag first when one is given; one more try with a
    // fresh copy of the helper when it gives no answer.
    std::vector<std::string> runLanguageHelper(const std::optional<std::string>& locale);
    // The locale program's answer: its list ("LOCALES a,b"), its refusal
    // ("FAILED reason"), or neither.
    struct LanguageHelperReply {
        std::optional<std::vector<std::string>> locales;
        std::optional<TolvaneError> refusal;
    };
    static LanguageHelperReply languageHelperReply(std::string_view output);

    // ---- Clipboard.
    // How long a clipboard read waits for the device's text (3 s unless set).
    void setClipboardWait(double seconds) {
        lock_.around([&] { clipboardWait_ = seconds; });
    }
    PasteboardContents pasteboard() override;
    void setPasteboard(const std::string& text) override;
    bool sharesClipboard() const override { return true; }
    std::optional<std::string> copySelection() override;
    void pasteFromMac(const std::string& text) override;

    // ---- Location and display settings.
    void setLocation(double latitude, double longitude) override;
    void clearLocation() override;
    void startLocationRoute(const LocationRoute& route) override;
    std::optional<SimulatedLocation> simulatedLocation() const override;
    DeviceSettings settings() override;
    std::set<DeviceSettings::Setting> supportedSettings() const override;
    DeviceSettings apply(const DeviceSettings& change) override;
    // The text-size name whose Android font scale is nearest (the smaller
    // one on a tie; "extraSmall" for a value that is no number).
    static std::string textSize(double fontScale);
    // The settings in the answer of the reading line (night mode, font
    // scale, animator scale, high-contrast text, one a line); none when it
    // has fewer than four lines.
    static std::optional<DeviceSettings> settingsFromAnswer(std::string_view answer);
    // The one shell line that applies the change; empty when nothing is to
    // change. Throws for a setting Android lacks and an unknown text size.
    static std::string settingsLine(const DeviceSettings& change);

    // Crash reports and battery are AndroidFiles', outside the engine.

    // ---- Shared by the areas.
    // The device is a real phone (not an emulator).
    bool isPhone() const { return device_.isAndroidPhone(); }
    // Input is being sent now: the input time and the surface's note.
    void noteInput();
    // One control message through the backend; a failure is logged and dropped.
    void send(const ScrcpyProtocol::Message& message);
    std::string tag() const { return "[" + device_.logTag() + "]"; }
    bool isStopped() const;
    const AndroidSDK& sdk() const { return sdk_; }
    const std::shared_ptr<const AndroidCommands>& commands() const { return commands_; }

    // Under lock_: the status to publish, or none when it didn't change or
    // the engine's state keeps it (see the rule in AndroidEngine.cpp).
    std::optional<StatusTeller::Numbered> updateStatus(EngineStatus::Phase phase, std::string message,
                                                       std::optional<bool> inputReady = std::nullopt,
                                                       std::optional<DeviceIssue> issue = std::nullopt);
    // Calls onStatusChange with a status updateStatus gave; outside lock_.
    void publish(const std::optional<StatusTeller::Numbered>& status);
    // updateStatus under lock_, then publish.
    void setStatus(EngineStatus::Phase phase, std::string message,
                   std::optional<bool> inputReady = std::nullopt,
                   std::optional<DeviceIssue> issue = std::nullopt);

  protected:
    AndroidEngine(const DeviceRecord& device, Parts parts);

    // How the mirror reaches the Mac, for the status (under lock_).
    std::string mirrorPath() const;
    std::string refusesInputText() const;
    void dropConnectionIfStopped();
    bool startEmulatorScreen();
    // Screen reading.
    // The cached tree while nothing since its reading changed the screen.
    std::optional<AccessibilityTree> reusableTree(double lastInput) const;
    // Text.
    void refuseLongEdit(const std::string& text);
    void typeChunk(const std::string& piece);
    void typeKeys(const std::string& text);
    // The piece put into the field by the helper from its copy on the
    // device; false: the field needs keys.
    bool insertWithHelper(const std::string& piece, const std::filesystem::path& jar);
    // Clipboard.
    PasteboardContents readClipboard(bool copyKey);
    void setClipboard(const std::string& text, bool paste);
    static void checkClipboardSize(const std::string& text);
    static std::optional<std::string> nonEmpty(std::string text);

    // Constant.
    const DeviceRecord device_;
    const std::shared_ptr<SampleBufferSurface> video_;
    StatusTeller statusTeller_;
    Protected<std::function<void()>> onAnimationScalesChange_;
    const std::shared_ptr<AndroidBackend> backend_;
    const std::shared_ptr<const AndroidCommands> commands_;
    // The emulator's own screen stream; absent for phones, and for now for
    // emulators too, whose picture is the mirroring server's video.
    const std::shared_ptr<EmulatorScreenSource> screen_;
    const std::unique_ptr<VideoDecoder> decoder_;
    const std::string serial_;
    const AndroidSDK sdk_;
    // The display's size, density and rotation with the quarter turns and
    // point scale derived from them, and the current video size: the
    // display, videoSize, displayRotation, portraitRotation, orientation
    // and device turns, rotations, rotationReads and rotationApplied of the
    // engine, kept in read order under its own lock.
    const std::unique_ptr<AndroidDisplayRotation> rotation_;
    // The hierarchy dump and its helper copy on the device
    // (hierarchyDumpUnsupported, hierarchyDumpMisses, hierarchyDumpCopy).
    const std::unique_ptr<AndroidHierarchyDump> hierarchy_;
    const AndroidAnimationSlowing animations_;

    mutable UnfairLock lock_;
    // Guarded by lock_ from here on.
    EngineStatus status_ = EngineStatus::idle();
    bool stopped_ = false;
    bool emulatorPicture_ = false;
    // Picture (the emulator's own stream).
    std::int64_t emulatorTurns_ = 0;
    std::shared_ptr<const PixelBuffer> lastFrame_;
    std::optional<double> lastFrameTimestamp_;
    CadenceClock cadence_;
    double rotationCheckedAt_ = 0;
    bool pictureCheckRunning_ = false;
    bool displayStale_ = false;
    UnfairLock showing_;  // not guarded: serialises emulator frame drawing
    // Rotate requests (the rest of the display's fields are rotation_'s).
    std::int64_t rotationSerial_ = 0;
    // Location.
    std::optional<SimulatedLocation> simulatedLocation_;
    LocationRoutePlayer route_;  // its own lock
    // Stops the route that plays, keeping the last place it sent as the
    // simulated one.
    void stopRoute();
    // One place through the emulator's console; a phone refuses.
    void sendGeoFix(double latitude, double longitude);
    // Touch.
    double lastInput_ = 0;
    bool liveTouch_ = false;
    std::optional<ScrollAnchor> scrollAnchor_;
    std::optional<MagnifyState> magnifyState_;
    // Under lock_; the display's own lock is taken inside it (that order
    // only: the display never calls back into the engine under its lock).
    Size touchFrameSize() const;
    // Keeps pointer 0 down at the point (a move every 0.016 s) for up to an
    // hour, until the engine stops or the task is cancelled.
    void holdTouch(NormalizedPoint at, double seconds);
    // One step of a two-finger gesture around the center; spread in points.
    void pinchStep(ScrollPhase phase, NormalizedPoint center, double factor, double spread);
    // Keys: meta state held per Mac key.
    std::map<std::uint16_t, std::int32_t> heldMeta_;
    // Under lock_: notes the key's meta bits down or up; the union held now.
    std::int32_t trackModifierMeta(std::uint16_t keyCode, bool isDown);
    // Clipboard.
    std::uint64_t clipboardSequence_ = 0;
    std::uint64_t clipboardReads_ = 0;
    std::map<std::uint64_t, Waiter<bool>> clipboardWaiters_;
    std::map<std::uint64_t, Waiter<std::string>> clipboardReaders_;
    double clipboardWait_ = 3.0;
    // The connection reported its end.
    bool connectionEnded_ = false;
    double lastVideoReset_ = 0;
    // Screen reading.
    std::optional<AccessibilityTree> tree_;
    struct TreeFailure {
        double at = 0;  // media time
        std::string message;
    };
    std::optional<TreeFailure> treeFailure_;
    std::uint64_t treeGeneration_ = 0;
    // Apps.
    std::optional<std::vector<DeviceCtl::AppInfo>> apps_;
    std::uint64_t appsGeneration_ = 0;
    // The load of the app list under way, resolved when it ends; one at a time.
    std::optional<Waiter<bool>> loadingApps_;
    // The load under way, started now when no list is held and none runs;
    // none once the list is held.
    std::optional<Waiter<bool>> loadApps();
    // The app names for a tree read now, once the load under way (if any)
    // has ended, at most appNamesWait.
    std::map<std::string, std::string> namesAfter(const std::optional<Waiter<bool>>& loading);
    // Bytes of video received (its own lock).
    FrameCounter counter_;
    double lastWake_ = 0;
    // The restore stop() started; set once.
    Task<> restoring_;
    bool handingOver_ = false;
    // The phone refused injected input; never cleared.
    bool inputBlocked_ = false;
};

}  // namespace tolvane
