#pragma once
// The device engine for booted simulators (iPhone, iPad, Apple Watch, Apple
// TV, Apple Vision Pro): it owns the simulator back end, the video surface
// every picture goes into, and the state its operations share. Every input
// leaves as one SimulatorHIDEvent handed to the back end.
//
// The owner's order: construct, setOnStatusChange, start() (which may still
// run when the owner calls stop()), input and other operations, stop()
// once. Releasing the engine does not stop its back end.
//
// Locks: the engine lock guards the mutable fields below; it is held for
// short reads and writes only, never across a send, a sleep, a back-end
// call or a call of onStatusChange, and never together with the surface's
// or the back end's locks.
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "engine/AnimationSlowing.h"
#include "engine/CrownTurning.h"
#include "engine/DeviceEngine.h"
#include "engine/StatusTeller.h"
#include "engine/FoldingFacts.h"
#include "engine/GestureState.h"
#include "engine/LanguageSwitching.h"
#include "engine/TVRemote.h"
#include "foundation/Lock.h"
#include "foundation/Task.h"
#include "foundation/Uuid.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulator/SimulatorHIDEvent.h"
#include "simulator/SimulatorPose.h"
#include "typing/HIDButtons.h"
#include "typing/KeyboardRouting.h"
#include "typing/TypingPace.h"

namespace tolvane {

class SampleBufferSurface;
class SimulatorBackend;

class SimulatorEngine : public DeviceEngine,
                        public KeyboardRouting,
                        public ComposedTextTyping,
                        public ModifierReleasing,
                        public PasteAllowing,
                        public ClipboardSharing,
                        public LanguageSwitching,
                        public CrownTurning,
                        public PanelKeeping,
                        public AnimationSlowing,
                        public std::enable_shared_from_this<SimulatorEngine> {
public:
    // The back end is the CoreSimulator one for the record's platform unless
    // one is given (tests). Starts nothing.
    static std::shared_ptr<SimulatorEngine> make(DeviceRecord device,
                                                 std::shared_ptr<SimulatorBackend> backend = nullptr);
    ~SimulatorEngine() override;

    // The settle's rules: after input the screen is quiet once no frame came
    // for quietAfterFrame seconds after one that followed the input, or,
    // when none came, quietWithoutFrame seconds after the input; a settle
    // waits at most longestSettle seconds, and not at all once
    // inputForgotten seconds passed since the input.
    static constexpr double quietAfterFrame = 0.3;
    static constexpr double quietWithoutFrame = 0.6;
    static constexpr double longestSettle = 1.5;
    static constexpr double inputForgotten = 3;
    // How long a tap's finger stays down.
    static constexpr double tapContact = 0.05;

    // The platform a record runs: its product family, else its runtime,
    // else what its kind says.
    static SimulatorPlatform platformOf(const DeviceRecord& device);

    EngineKind kind() const override { return EngineKind::simulator; }
    const DeviceRecord& device() const override { return device_; }
    std::shared_ptr<MirrorSurface> surface() const override;
    const std::shared_ptr<SampleBufferSurface>& video() const { return video_; }
    EngineStatus status() const override;
    StatusCallback onStatusChange() const override;
    void setOnStatusChange(StatusCallback callback) override;
    std::optional<std::int64_t> orientationTurns() const override;
    std::optional<std::int64_t> deviceTurns() const override;
    std::optional<double> pointScale() const override;
    std::optional<std::int64_t> bytesPerSecond() const override { return std::nullopt; }
    SimulatorPlatform platform() const { return platform_; }

    // Never throws: a failure becomes a failed status.
    void start() override;
    void stop() override;
    void refreshPicture() override;
    std::optional<std::vector<RunningApp>> runningApps() const override { return std::nullopt; }
    void appsChanged() override {}

    // The quarter turns of the device's chassis for display turns `turns`
    // (else the device's or the display's last known turns), counted from
    // a foldable's cover panel.
    std::optional<std::int64_t> chassisTurns(std::optional<std::int64_t> turns) const;
    // The panel a foldable keeps on against its hinge ("inner" while the
    // hinge calls for the cover, "cover" the other way round); nothing
    // otherwise.
    std::optional<std::string> screenKeptOn() const override;
    // Pixels per point when the display information gives none.
    double defaultPointScale() const;

    // ---- The input path every input operation goes through.
    // Throws "Input isn't ready on <name> yet" until the input connection is up.
    void requireInput() const;
    // Throws "<name>: " and why once the simulator went (the engine failed,
    // or its input connection closed), then what the agent does next.
    void requireLink() override;
    // Input is being sent now. `continuing`: a move of a finger that is
    // already down (the mirror's input time stays). `quiet`: a foldable's
    // panel pictures are not told (a change they hold pictures for goes on).
    void noteInput(bool continuing = false, bool quiet = false);
    // Sends through the back end; a failure is logged and dropped.
    void sendInput(const SimulatorHIDEvent& event);
    // A point of the mirrored picture as a point of the simulator's
    // digitizer (fractions of the unturned screen).
    std::pair<double, double> digitizerPoint(NormalizedPoint point) const;
    // The screen border a touch going down at that point begins at, of the
    // picture as the simulator shows it (turned with its interface): bottom,
    // top, left, right within half a percent of it (or past it), else none.
    DigitizerEdge edgeAt(NormalizedPoint point) const;
    // The display reports new quarter turns.
    void turnsChanged(int turns);
    // The engine's pause: 0 to 3600 s (anything else returns at once); a
    // cancelled task ends it quietly.
    static void sleep(double seconds);

    // ---- Touches (live ones from the mirror, gestures from the tools).
    void touch(TouchPhase phase, NormalizedPoint at, double time) override;
    void scroll(NormalizedPoint at, Vector delta, ScrollPhase phase) override;
    void magnify(NormalizedPoint at, double scale, ScrollPhase phase) override;
    void tap(NormalizedPoint point) override;
    void doubleTap(NormalizedPoint point) override;
    void longPress(NormalizedPoint point, double duration) override;
    void swipe(const std::vector<NormalizedPoint>& points, double duration, double holdAtEnd) override;
    double scrollSlop() const override;
    // A finger held down at a point, reported again every 0.016 s for
    // `seconds`; never lifted here.
    void holdTouch(NormalizedPoint point, DigitizerEdge edge, double seconds);
    // A swipe along a path whose events all carry `edge`.
    void digitizerSwipe(const std::vector<NormalizedPoint>& path, DigitizerEdge edge, double duration,
                        double holdAtEnd);
    // Apple Vision Pro: a look at the point, then a pinch held `hold` s.
    void visionTap(NormalizedPoint point, double hold);
    // Apple Vision Pro: a look, then a pinch that drags along the path.
    void visionSwipe(const std::vector<NormalizedPoint>& path, double duration, double holdAtStart,
                     double holdAtEnd);
    // Apple Vision Pro: where a look at a point of the picture goes.
    std::array<float, 4> lookDirection(NormalizedPoint point) const;
    // Apple Vision Pro: the hand's offset for a pinch dragged by `moved`.
    std::array<float, 4> handOffset(Vector moved) const;
    // Apple Vision Pro's live pinch, what live touches and scrolls become:
    // a look and a pinch at the point, a drag of the pinched hand by the
    // pinch's whole delta, then the release. The events go on the input
    // chain, in order.
    void beginLivePinch(NormalizedPoint at);
    void moveLivePinch(std::optional<NormalizedPoint> to, Vector by);
    void endLivePinch();

    // ---- Rotation, slow animations, settling and accessibility reads.
    // Turns an iPhone or iPad and waits (at most 3 s) for its picture to follow.
    std::optional<RotationNote> rotate(DeviceOrientation orientation) override;
    std::vector<DeviceOrientation> orientations() const override;
    std::optional<FoldPosture> foldPosture() const override;
    // Whether the simulator plays its animations slowly, and switching that.
    bool slowAnimations() override;
    bool setSlowAnimations(bool on) override;
    // Waits (at most longestSettle) until the screen is quiet after recent
    // input.
    void settle() override;
    void settleWatching(const std::function<void()>& newPicture) override;
    AccessibilityTree accessibilityTree(bool current) override;
    bool hasBackButton() const override;
    void goBack() override;

    // ---- Reading the screen.
    Size screenSize() override;
    std::vector<UIElementInfo> elements() override;
    std::optional<AccessibilityTree> newerAccessibilityTree(const AccessibilityTree& than,
                                                            double within) override;
    void prepareAccessibility() override;
    // Accessibility readings made so far (the newest tree's generation).
    std::uint64_t treeGeneration() const;
    // One fresh reading; becomes the cached tree when it is the newest.
    // `noteFailure`: a failure is kept for later calls to give (one while
    // the screen has not changed since).
    AccessibilityTree readAccessibilityTree(bool noteFailure = true);
    // Starts reading the tree in the background while a settle waits out
    // a new picture, so that a reading after the settle finds it done or
    // under way; a read that this started and that still runs stays alone.
    // Its failure is not kept.
    void readTreeMeanwhile();
    // Asks the display information again (at most once every 5 s) when a
    // tree's screen disagrees with the mirror's: true when the zoom or the
    // point scale changed.
    bool checkDisplayZoom(Size treeSize, Size mirrorSize);
    // The settle of a headset, whose picture is redrawn all the time: waits
    // until the picture itself stops changing after input.
    void settleByPicture();
    // Settles, runs an action that changes what the screen shows, and
    // watches the picture for at most `wait` (+ 2 s while it keeps
    // changing): true when the screen changed after the action.
    // `keepPanels`: a foldable's panel pictures stay as they are.
    bool performWatched(bool keepPanels, double wait, const std::function<void()>& action);

    // ---- Gestures of several steps or fingers.
    void drag(NormalizedPoint from, NormalizedPoint to, double holdAtStart, double duration,
              double holdAtEnd) override;
    void twoFingers(const std::vector<NormalizedPoint>& first, const std::vector<NormalizedPoint>& second,
                    double duration) override;
    void pinch(NormalizedPoint center, double scale, double duration) override;
    // Moved across as far as the fingers' widest spread needs.
    NormalizedPoint pinchCentre(NormalizedPoint center, double scale) override;
    // Throws for a feature ("Two-finger gestures") that needs a touchscreen
    // on a simulator without one.
    void requireTouchscreen(const std::string& feature) const;

    // ---- A foldable's hinge and pose.
    std::optional<DevicePose> pose() const override;
    PoseCallback onPoseChange() const override;
    void setOnPoseChange(PoseCallback callback) override;
    void setHinge(double degrees) override;
    void fold(FoldPosture posture) override;
    // Starts a hinge move and returns once the back end took it.
    void moveHinge(const HingePosition& position);
    // Returns once the hinge reached its latest move; counts as input.
    void hingeArrived();
    // Tells the pose handler the hinge is going to `degrees` (before it moves).
    void reportHingeAngle(double degrees);

    // ---- Typing: keys of a layout, what they can't type pasted; keyboard routes.
    // A Mac key going down or up as its HID usage; a key the table lacks
    // sends nothing.
    void key(const KeyInput& input) override;
    // iOS by the keyboard read now (a layout's keys, or pasted when the
    // keyboard doesn't type what its keys say); the other platforms with
    // US keys, Apple TV refusing what they can't type.
    void type(const std::string& text) override;
    // True for iOS simulators only.
    bool routesKeyboards() const override { return platform_ == SimulatorPlatform::iOS; }
    // Keys of the layout; what it can't type is pasted before the next
    // character it can (and at the end), looking for the paste prompt.
    void type(const std::string& text, const KeyboardLayout& layout) override;
    // The keyboards read now.
    std::optional<KeyboardRoute> keyboardRoute() override;
    // The route, the last read's when younger than maxAge seconds. Nothing
    // on other platforms than iOS, or when the keyboards can't be read.
    std::optional<KeyboardRoute> keyboardRoute(double maxAge);
    // Pasted (keeping the clipboard), then Return for each trailing line break.
    void typeWithoutKeyboard(const std::string& text) override;
    // Strokes of the keyboard in use for the whole text, else pasted.
    void typeComposedText(const std::string& text) override;
    // Key-up for every modifier while input is ready; else nothing.
    void releaseModifiers() override;
    // One stroke, with Command held when asked. Never throws.
    void press(const HIDStroke& stroke, bool command);
    // The text through the clipboard with Command-V (the V key of the
    // layout, else of the keyboard in use), pressed again when an app
    // refused it; with checkPrompt, throws when iOS asks to allow it. Then
    // waits until the keyboard is back (keyboardBackAfterPaste after the press).
    void paste(const std::string& text, bool checkPrompt, const std::optional<KeyboardLayout>& layout);
    // paste() that gives the clipboard's earlier text back afterwards (an
    // empty clipboard is emptied again), also when the paste fails.
    void pasteKeepingClipboard(const std::string& text, bool checkPrompt = false,
                               const std::optional<KeyboardLayout>& layout = std::nullopt);
    // Puts the text back on the clipboard after the restore delay, unless a
    // later paste takes the restore over.
    void giveBackLater(std::string text);

    // ---- The clipboard.
    // Throws on Apple TV, which has no clipboard.
    void requireClipboard() const;
    // Needs no input.
    void setPasteboard(const std::string& text) override;
    // Waits for the pending restore, the text from before a paste.
    void awaitClipboardGivenBack() override;
    // Command-C (the C key of the keyboard in use), then the clipboard's
    // text; nothing when it is empty.
    std::optional<std::string> copySelection() override;
    // Typed on other platforms than iOS.
    void pasteFromMac(const std::string& text) override;
    // After a Command-V pressed at `since`: true when an app had refused a
    // paste since then and may now paste. Never throws.
    bool grantRefusedPastes(Clock::WallTime since);
    // The body of the task that gives the clipboard's earlier text back
    // after `delay` s, unless cancelled or the engine is gone.
    static void restorePasteboard(const std::weak_ptr<SimulatorEngine>& engine, const std::string& text,
                                  const Uuid& id, double delay);

    // ---- Apps, processes, location and settings.
    // A launch ends a running copy first; the three-argument one always
    // does, the four-argument one when asked to or when it passes
    // arguments or variables. It returns once the app came to the front (a
    // TV's is brought out from behind the Home Screen once), or when the
    // wait for that ran out; an app that doesn't come never fails it.
    void launchApp(const std::string& bundleID) override;
    void launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment) override;
    void launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, bool relaunch) override;
    void terminateApp(const std::string& bundleID) override;
    void uninstallApp(const std::string& bundleID) override;
    std::vector<DeviceCtl::AppInfo> listApps() override;
    using DeviceEngine::listApps;
    // True when the screen changed; Settings' own schemes go to the Settings app.
    bool openURL(const std::string& url) override;
    // A simulator's processes are the host's: the executable's path, with
    // "/private" before /var, /tmp and /etc.
    std::optional<std::string> processPath(std::int64_t pid) override;
    std::vector<DeviceProcess> processes() override;
    PasteboardContents pasteboard() override;
    // Each records what the simulator simulates once its command succeeded.
    void setLocation(double latitude, double longitude) override;
    void clearLocation() override;
    void startLocationRoute(const LocationRoute& route) override;
    std::vector<std::string> locationScenarios() override;
    void runLocationScenario(const std::string& name) override;
    std::optional<SimulatedLocation> simulatedLocation() const override;
    // iPhones, iPads and watches have every setting; TVs and headsets none.
    std::set<DeviceSettings::Setting> supportedSettings() const override;
    DeviceSettings settings() override;
    // Applies a change (watching the screen unless it changes only sound)
    // and answers the settings read back afterwards.
    DeviceSettings apply(const DeviceSettings& change) override;
    std::string setVolume(std::int64_t volume) override;

    // ---- Language.
    // iPhones and iPads only: other platforms are refused before anything
    // runs. The languages and locale the simulator stores now.
    DeviceLanguage deviceLanguage() override;
    // Writes the language first and a locale, starts SpringBoard again,
    // waits for the Home Screen and answers the languages read back, which
    // must show the language first.
    DeviceLanguage setLanguage(const std::string& language, const std::optional<std::string>& locale) override;

    // ---- A foldable's panel pictures.
    // The pictures of a foldable's two panels for the app's replicas (a
    // model with a second screen); null for every other model.
    const std::shared_ptr<class SimulatorPanelPictures>& panelPictures() const { return panelPictures_; }

    // ---- Buttons, the Digital Crown, system gestures and the input chain.
    void press(HardwareButton button) override;
    using DeviceEngine::press;
    void perform(SystemGesture gesture) override;
    void toggleOnScreenKeyboard() override;
    void shake() override;
    // iPhones and iPads: SpringBoard's lock state (a passcode locks the
    // device); nothing on other platforms or when it can't be read.
    std::optional<bool> isLocked() override;
    // An Apple Watch's crown turned by `amount` (a scroll of 3 × amount).
    void turnCrown(double amount) override;
    // An Apple TV put to sleep from Control Center is woken, and then this
    // fails with wokeFromSleep: the input that asked is not sent. Returns
    // at once on other platforms and while the TV is awake.
    void wakeIfAsleep();
    // Runs `body` after everything queued before it; returns at once.
    void enqueueInput(std::function<void(SimulatorEngine&)> body);
    // The screen's size in points, from the picture's pixels.
    Size screenPointSize() const;
    // Apple TV remote arrows pressed in order, each held 0.06 s and followed
    // by 0.08 s; a press while input isn't ready or the TV sleeps is skipped.
    using RemoteArrow = TVRemote::Arrow;
    void pressArrows(const std::vector<RemoteArrow>& arrows);
    // Apple TV: a click at a point of the picture, through the focus.
    void remoteClick(NormalizedPoint at);

    // ---- The Apple TV remote: touches as focus walks and arrow presses.
    // Moves the focus onto the element at the point with arrow presses,
    // then presses select for `selectHold` s; `click` as TVRemote::moveFocus.
    void moveTVFocus(NormalizedPoint to, double selectHold, bool click);
    // A swipe's path as presses of one arrow, 0.12 s apart; each checks
    // input and wakes the TV first.
    void tvSwipe(const std::vector<NormalizedPoint>& path);
    // The mirror's touches and scroll steps: a short touch queues a click at
    // its end, a longer one and scroll steps queue arrow presses. Return at once.
    void remoteTouch(TouchPhase phase, NormalizedPoint at);
    void remoteScroll(Vector delta, ScrollPhase phase);

    // ---- Engine helpers.
    bool takesComposedText() const override { return platform_ == SimulatorPlatform::iOS; }
    bool sharesClipboard() const override { return platform_ == SimulatorPlatform::iOS; }

private:
    SimulatorEngine(DeviceRecord device, std::shared_ptr<SimulatorBackend> backend);

    // Under lock_: the new status, or nothing when nothing changed (or the
    // engine stopped and this isn't the stopped status).
    std::optional<StatusTeller::Numbered> setStatus(EngineStatus::Phase phase, std::string message, bool inputReady);
    void notify(const std::optional<StatusTeller::Numbered>& status);
    void fail(const std::string& message);
    void startFailed(std::exception_ptr error);
    bool isStopped() const;
    std::string tag() const;
    // The refusal of input once the simulator went for `why`: that, then
    // the agent's next step.
    TolvaneError linkGone(const std::string& why) const;

    const DeviceRecord device_;
    const SimulatorPlatform platform_;
    const std::shared_ptr<SampleBufferSurface> video_;
    const std::shared_ptr<SimulatorBackend> backend_;
    StatusTeller statusTeller_;

    mutable UnfairLock lock_;
    EngineStatus status_ = EngineStatus::idle();
    std::optional<std::int64_t> orientationTurns_;
    std::optional<std::int64_t> deviceTurns_;
    bool innerShown_ = false;
    std::optional<double> pointScale_;
    std::optional<Size> zoomedPoints_;
    bool stopped_ = false;
    double lastInput_ = 0;
    PoseCallback onPoseChange_;
    std::optional<DigitizerEdge> liveTouch_;
    std::optional<ScrollAnchor> scrollAnchor_;
    std::optional<std::pair<NormalizedPoint, double>> magnifyState_;
    struct LivePinch {
        std::array<float, 4> direction;
        NormalizedPoint start;
        Vector delta;
    };
    std::optional<LivePinch> visionPinch_;

    // Buttons and the input chain.
    HIDButtonPress buttonUsage(HardwareButton button) const;
    void remoteKeyPress(std::uint32_t usage, double seconds = TVRemote::arrowHold);
    void holdButton(std::uint32_t page, std::uint32_t usage, double seconds);
    void edgeSwipe(SystemGesture gesture);
    void settleAfterWake();
    Task<> inputChain_;
    // Rotation, accessibility reads and screen reading.
    std::int64_t rotationSerial_ = 0;
    std::optional<AccessibilityTree> accessibility_;
    std::optional<std::pair<SimulatorAccessibility::Failure, double>> accessibilityFailure_;
    std::uint64_t treeGeneration_ = 0;
    bool preparingAccessibility_ = false;
    // The read readTreeMeanwhile started last, and when (media time).
    Task<> treeReadMeanwhile_;
    double treeReadMeanwhileAt_ = 0;
    double displayReadAt_ = 0;
    // Typing and the clipboard.
    struct RouteRead {
        std::optional<KeyboardRoute> route;
        double at = 0;  // media time
    };
    struct ClipboardBefore {
        std::string text;
        Uuid id;
        Task<> restore;
    };
    std::optional<RouteRead> routeRead_;
    std::optional<ClipboardBefore> clipboardBefore_;
    // The app in front that this engine last let paste: the one a refused
    // paste was meant for.
    std::optional<std::string> pastingApp_;
    const double keyboardBackAfterPaste_ = pasteKeyboardWait;
    const double clipboardRestoreDelay_ = clipboardGiveBackDelay;
    const double refusalWait_ = 0.15;
    const double copySettle_ = 0.25;
    void sendKey(std::uint16_t usage, bool down);
    void allowPasting() override;
    // Under lock_: clears clipboardBefore_ when it is the restore `id`.
    void forgetClipboardBefore(const Uuid& id);
    // Waits (outside the lock) until a pending restore has run.
    void waitForPendingRestore();

    // Apps and location.
    // Throws DeviceLockedError while the device reports its passcode lock.
    void refuseWhileLocked();
    // A TV's launched app that stays behind the Home Screen is launched
    // once more; returns once it stayed in front for a second, or at most
    // 6 s (5 s after that second launch).
    void checkTVLaunch(std::int64_t pid, const std::string& bundleID);
    // simctl's openurl; a scheme no app declares fails saying so and what
    // to do next.
    void openWithSimctl(const std::string& url);
    // Waits (at most 10 s) until the launched app, or another app than the
    // one in front before, is in front; fails only when the launched app's
    // process ended meanwhile: it crashed on launch. A former front that
    // may end (the running copy a relaunch ends) and has ended counts as
    // no former front.
    void awaitFrontApp(std::int64_t pid, std::optional<std::int64_t> formerFront, bool formerMayEnd,
                       const std::string& bundleID);
    std::optional<SimulatedLocation> simulatedLocation_;

    // Panel pictures.
    static std::shared_ptr<SimulatorPanelPictures> panelPicturesFor(const DeviceRecord& device);
    const std::shared_ptr<SimulatorPanelPictures> panelPictures_ = panelPicturesFor(device_);

    // The Apple TV remote.
    std::optional<NormalizedPoint> remoteTouchStart_;
    Vector remoteScroll_{0, 0};  // scroll movement carried to the next step
};

}  // namespace tolvane
