#pragma once
// The device engine for real Apple devices (iPhones, iPads, Apple Watches
// and Apple TVs over USB, the network or a CoreDevice tunnel). It drives
// one native bridge session at a time, only through the bridge table it
// holds: it starts and stops the session, sends JSON requests and waits for
// their answers, and takes the session's reports, video and answers from
// the three callbacks the bridge calls on the session's thread.
//
// The owner's order: make, set onStatusChange, start() (it returns once the
// session is started; the session reports the rest), the operations, stop()
// once, then released(within). A started engine lives at least until its
// bridge session is freed after stop(): the bridge calls back with its
// address.
#include <cstdint>
#include <exception>
#include <experimental/propagate_const>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/DevicePose.h"
#include "devices/DeviceRecord.h"
#include "devices/NativeTransport.h"
#include "engine/AssistiveTouchSwitching.h"
#include "engine/CrownTurning.h"
#include "engine/DeviceEngine.h"
#include "engine/FoldingFacts.h"
#include "engine/LanguageSwitching.h"
#include "engine/LinkReporting.h"
#include "engine/RunningApp.h"
#include "engine/TVRemote.h"
#include "foundation/EnumTable.h"
#include "foundation/Geometry.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "media/NativeQuality.h"
#include "nativeengine/LockdownLanguage.h"
#include "nativeengine/NativeBridge.h"
#include "nativeengine/NativeStreamInfo.h"
#include "typing/KeyboardRouting.h"

namespace tolvane {

class NativeSession;
struct NativeInterfaceChange;
struct PictureGrid;
struct RGBAImage;
class SampleBufferSurface;
template <class T>
class Waiter;

class NativeEngine : public DeviceEngine,
                     public CrownTurning,
                     public TextPasting,
                     public LanguageSwitching,
                     public AssistiveTouchSwitching, public ClipboardSharing,
                     public LinkReporting,
                     public FoldKnowing,
                     public std::enable_shared_from_this<NativeEngine> {
public:
    // The shown display as the last display report describes it. Rotations
    // are "rot0", "rot90", "rot180" and "rot270": 0 to 3 quarter turns.
    struct DisplayInfo {
        Size pixels;
        double pointScale = 3.0;
        std::string rotation = "rot0";
        std::string nativeRotation = "rot0";
        std::optional<std::int64_t> id;
        std::optional<Size> zoomedPoints;  // the size in points while Display Zoom is on

        // Quarter turns of a rotation name; any other name counts 0.
        static std::int64_t turnsOf(std::string_view rotation);
        // The quarter turns by which the panel is mounted in the device.
        std::int64_t panelTurns() const { return turnsOf(nativeRotation); }

        bool operator==(const DisplayInfo&) const = default;
    };

    // One answer of the session: its JSON value (any value, an object as a
    // rule) and its bytes (empty when it carries none).
    struct BridgeReply {
        nlohmann::json json;
        std::vector<std::uint8_t> data;
    };

    // What a test may put in place of the real parts; absent ones are the
    // real ones.
    struct Parts {
        std::optional<NativeBridge> bridge;
        // Pixels per point of the device with that UDID; may block, may throw.
        std::function<double(const std::string& udid)> pointScaleProvider;
        // Whether this machine decodes the full-colour (4:4:4) HEVC stream.
        std::function<bool()> decodesFullColour;
        // Opens a URL on the device with that UDID through the device
        // control tool; may block, may throw.
        std::function<void(const std::string& udid, const std::string& url)> openURLWithDeviceCtl;
    };

    // Builds the engine; starts nothing. Apple Watches and Apple TVs are
    // reached over the network whatever `transport` says.
    static std::shared_ptr<NativeEngine> make(const DeviceRecord& device, NativeTransport transport,
                                              NativeQuality quality);
    static std::shared_ptr<NativeEngine> make(const DeviceRecord& device, NativeTransport transport,
                                              NativeQuality quality, Parts parts);
    ~NativeEngine() override;
    NativeEngine(const NativeEngine&) = delete;
    NativeEngine& operator=(const NativeEngine&) = delete;

    // The guess of pixels per point from the record alone: 2 for iPads and
    // Apple Watches, 3 for everything else.
    static double defaultPointScale(const DeviceRecord& device);
    // Pixels per point from what the display report says and the picture's
    // size (of its crop when it has one); none until either tells enough.
    static std::optional<double> pointScaleFor(const DisplayInfo& display, Size picture, bool isTV);
    // The engine's wait: 0 to 3600 s (any other value returns at once); a
    // cancelled task ends it early and quietly.
    static void pause(double seconds);
    // "[<log tag>] ": how this engine's log lines begin.
    std::string logPrefix() const;

    // ---- Identity and status.
    EngineKind kind() const override { return EngineKind::native; }
    const DeviceRecord& device() const override;
    std::shared_ptr<MirrorSurface> surface() const override;
    const std::shared_ptr<SampleBufferSurface>& video() const;
    EngineStatus status() const override;
    StatusCallback onStatusChange() const override;
    void setOnStatusChange(StatusCallback callback) override;
    NativeTransport transport() const;
    NativeQuality quality() const;
    std::optional<std::int64_t> orientationTurns() const override;
    std::optional<std::int64_t> deviceTurns() const override;
    std::optional<double> pointScale() const override;
    std::optional<std::int64_t> bytesPerSecond() const override;
    // The link the session runs over now ("USB" or "Wi-Fi"), empty before one.
    std::string currentLink() const;
    std::string link() const override { return currentLink(); }
    std::optional<NativeStreamInfo> streamInfo() const;
    DisplayInfo displayInfo() const;

    // ---- Lifecycle.
    // Opens and starts the bridge session; returns once it is started or
    // failed. A second start while one runs or is under way, and any start
    // after stop(), does nothing. Never throws: failures end up in the status.
    void start() override;
    // Ends the session at once (it is freed in the background), fails every
    // waiting request and leaves the engine stopped for good.
    void stop() override;
    // Whether the bridge let go of the stopped session within `within` seconds.
    bool released(double within) override;
    // This computer's network changed: a Wi-Fi stream held at standard
    // tries high again.
    void networkChanged();
    // Asks the running session for a new key frame; nothing without one.
    void requestKeyframe();

    // A new phase and message; `inputReady` absent keeps the input state.
    // Once stopped, only another stopped status is taken.
    void setStatus(EngineStatus::Phase phase, const std::string& message, std::optional<bool> inputReady = std::nullopt,
                   std::optional<DeviceIssue> issue = std::nullopt);
    // Input is being sent now.
    void markInput();

    // ---- Requests.
    // Sends one JSON request (an object whose "op" names the operation) and
    // blocks until its answer, at most `timeout` seconds. Throws "<name> is
    // not connected" without a session or when the bridge doesn't take it,
    // "<op> timed out on <name>", the answer's "error" text (NotLiveYetError
    // for "not connected yet …"), or "The session with <name> ended".
    BridgeReply request(const nlohmann::json& body, double timeout);
    // One answer of the session; an answer nobody waits for is dropped.
    void handleReply(std::uint64_t id, bool ok, const std::string& text, std::vector<std::uint8_t> data);
    // Every waiting request fails with `error` (a copy of its own each, so
    // that no two callers share one exception object).
    void failPending(const TolvaneError& error);

    // ---- What the session reports.
    // One report of the session (progress, problems, log lines, display
    // reports, the link, the stream and its health, pose, the stream's
    // clock, app states), handled to the end on the calling thread.
    void handleEvent(std::uint32_t kind, std::int64_t code, const std::string& text);
    // One encoded picture (1 HEVC, 2 H.264): counted, stamped with the
    // stream's clock and queued for decoding; returns at once.
    void receiveVideo(std::span<const std::uint8_t> accessUnit, std::uint32_t rtpTimestamp, std::uint32_t codec);
    // A display report (a JSON object), from the session's report or a
    // "display_info" answer: which display is shown, its size, rotation and
    // zoom, and the device's orientation. Any thread.
    void applyDisplayReport(const nlohmann::json& report);
    // Turns the picture `turns` quarter turns, when it isn't already.
    void turnPicture(int turns);
    // Runs the interface-orientation check `after` seconds from now, or once
    // more after the running one.
    void scheduleInterfaceCheck(double after);
    // The apps the device reported since the link last changed, in process
    // id order; none before the first report.
    std::optional<std::vector<RunningApp>> runningApps() const override;
    // Whether the device lies flat; none before a report says.
    std::optional<bool> deviceFlat() const;
    // Whether a foldable shows its inner screen; none before a report of one.
    std::optional<bool> innerShown() const;

    // ---- Picture freshness.
    // Asks for a key frame.
    void refreshPicture() override;
    // Seconds since the surface last showed a frame (infinity before the
    // first); 0 while a failed decode that no frame followed is under 4 s old.
    double pictureAge() const;
    // How long the picture has stood still since the last failed decode; 0
    // when decoding never failed or a frame was shown since.
    double frozenSeconds() const;
    // Whether a frame newer than media time `since` came and stayed the
    // newest for 0.3 s, within `within` seconds; waits at most 2 s more.
    // With the picture from before, a frame that shows that same picture
    // again (a device's keep-alive) changes nothing: the wait goes on for
    // a frame that does.
    bool waitForPicture(double since, double within, const PictureGrid* before = nullptr);

    // ---- Pose, fold, hinge and crown.
    std::optional<FoldPosture> foldPosture() const override;
    void fold(FoldPosture posture) override;
    std::optional<DevicePose> pose() const override;
    PoseCallback onPoseChange() const override;
    void setOnPoseChange(PoseCallback callback) override;
    // Whether the device folds: true once a fold or a pose was seen, false
    // once the fold-reading wait after input became ready has passed.
    bool knownToFold() override;
    // How long knownToFold waits for a reading after input became ready.
    void setFoldReadingWait(double seconds);
    // Throws "<name> doesn't fold" for a device not known to fold; the angle
    // is held to 0…180 degrees.
    void setHinge(double degrees) override;
    // Throws "<name> has no Digital Crown" on anything but an Apple Watch.
    void turnCrown(double amount) override;

    // ---- Settling.
    // Waits until the screen settled after the last input: 0.3 s without a
    // new picture after one that followed it, 0.6 s after it when none
    // came, 1.5 s at most, not at all 3 s after it.
    void settle() override;
    // Asks the session, behind the input queued before, whether its link
    // to the device is still up; one that has closed, or a session that
    // doesn't answer, is the tools' not-connected refusal.
    void requireLink() override;

    // ---- Contacts: the layer under all touch input.
    // The session, when input can be sent; else throws "Input isn't ready
    // on <name> yet".
    std::shared_ptr<NativeSession> readySession() const;
    // A point of the mirror picture as finger `identity`'s position on the
    // device's panel (turned back by the picture's and the panel's turns).
    TBContact contact(std::uint8_t identity, bool touching, NormalizedPoint at) const;
    // Hands one report to the session with the input bookkeeping; never
    // throws. A report that can't go out is counted and logged at most once
    // every 5 s; a refused lift is retried every 20 ms.
    void send(const std::vector<TBContact>& contacts);
    // Throws when input was lost at or after `since` (the gesture's start).
    void checkInputKept(double since) const;
    // After the session took input: throws as checkInputKept does, then as
    // requireLink does when the link that input went through has closed, and
    // when the session told it couldn't send a report of the gesture (its
    // touch service missing or failing).
    void checkInputDelivered(double since);
    // The screen in points: the zoomed size when the display report gives
    // one that fits the picture, else the picture over the point scale.
    Size screenPoints() const;
    // The same for a picture of that size, so that a picture and the size
    // it is read with come from one frame.
    Size screenPointsOf(Size picture) const;
    Size screenPointsOf(const RGBAImage& picture) const;

    // ---- Touch: live input from the mirror (never throws) and gestures.
    // On an Apple TV they become the remote's presses (clicks and arrows);
    // two-finger gestures and pinches are refused there.
    void touch(TouchPhase phase, NormalizedPoint at, double time) override;
    void scroll(NormalizedPoint at, Vector delta, ScrollPhase phase) override;
    void magnify(NormalizedPoint at, double scale, ScrollPhase phase) override;
    void tap(NormalizedPoint point) override;
    void doubleTap(NormalizedPoint point) override;
    void longPress(NormalizedPoint point, double duration) override;
    void swipe(const std::vector<NormalizedPoint>& points, double duration, double holdAtEnd) override;
    void twoFingers(const std::vector<NormalizedPoint>& first, const std::vector<NormalizedPoint>& second,
                    double duration) override;
    void drag(NormalizedPoint from, NormalizedPoint to, double holdAtStart, double duration,
              double holdAtEnd) override;
    void pinch(NormalizedPoint center, double scale, double duration) override;
    // Moved across as far as the fingers' widest spread needs.
    NormalizedPoint pinchCentre(NormalizedPoint center, double scale) override;
    double scrollSlop() const override { return 12.0; }
    // The moves of a gesture of `duration` seconds: one per 16 ms, at least 2.
    static std::int64_t gestureSteps(double duration);
    // Set around taps whose places must not reach the log (a passcode's keys).
    static const TaskLocal<bool>& secretTouches();
    // The input log line of a gesture.
    void logInput(const std::string& name, const std::vector<NormalizedPoint>& points) const;

    // ---- Keys and buttons.
    // A key from the Mac's keyboard, passed on as its HID usage; keys
    // without one are dropped. Never throws.
    void key(const KeyInput& input) override;
    // A hardware button pressed for as long as the device's own press lasts.
    // Throws for buttons the device lacks; on an Apple TV, the remote's.
    void press(HardwareButton button) override;
    using DeviceEngine::press;
    // A keyboard key held down `seconds` (the remote's button on an Apple
    // TV that takes the remote's buttons).
    void press(std::uint32_t keyUsage, double seconds);

    // ---- Accessibility tree (the bridge's "ax_tree" and "ax_press").
    // Flags the bridge sends with every tree answer: it is building a tree
    // now, and it asked the device for one and waits for it.
    struct TreeState {
        bool building = false;
        bool asked = false;
        bool operator==(const TreeState&) const = default;
    };
    struct TreeAnswer {
        std::optional<AccessibilityTree> tree;  // none for an "unchanged" answer
        TreeState state;
    };
    // How long accessibilityTree(true) keeps asking for a tree that shows
    // the screen now (10 s while the bridge builds or waits for one).
    static constexpr double accessibilityBudget = 6.0;
    // One "ax_tree" exchange: a tree newer than `newerThan`, waiting on the
    // bridge at most `wait` seconds, asking the device for a new one with
    // `refresh`. The newest tree is kept. Throws the request's errors,
    // "Unexpected accessibility reply from <name>" and the tree decoder's.
    TreeAnswer requestTree(std::optional<std::uint64_t> newerThan, bool refresh, double wait);
    // With `current`, a tree known to show the screen at this moment, or
    // one marked likely stale once the budget is spent.
    AccessibilityTree accessibilityTree(bool current) override;
    std::optional<AccessibilityTree> newerAccessibilityTree(const AccessibilityTree& than, double within) override;
    // The tree while the tree feed is in use (a request in the last 25 s)
    // and it is dated at least 0.6 s after the last input.
    std::optional<AccessibilityTree> accessibilityTreeIfRunning() override;
    // Starts a first tree request in the background; returns at once.
    void prepareAccessibility() override;
    std::optional<double> lastInputTime() const override;
    // Presses an element through accessibility instead of a touch; never throws.
    AccessibilityPress press(const AccessibilityTree::Node& node, const AccessibilityTree& tree) override;
    // The tree with isCovered set from the picture, while streaming on a
    // device with a touch screen (not an Apple TV or a watch): covered only
    // when pictures from after the tree hide its elements, three in a row
    // (each after the last asked for as a key frame), or one that then
    // stands still for 1 s and longer than the stream's pace between its
    // last two pictures. The wait for each ends after 10 s with none come
    // at all; none coming leaves the tree uncovered.
    AccessibilityTree coverChecked(AccessibilityTree tree);

    // ---- Control Center and screen queries.
    enum class LockRotationResult { tappedUnconfirmed, turnedOff, stillOn, alreadyOff, noSwitch };
    // A current tree made after media time `after`, full when one comes
    // within 3 s; none when it can't be had or is likely stale.
    std::optional<AccessibilityTree> fullTree(double after);
    // Turns Lock Rotation off from a tree that shows Control Center; never throws.
    LockRotationResult turnOffRotationLock(const AccessibilityTree& tree);
    // Taps a point (tree coordinates) or an element of a tree.
    void tapControlCenter(Point at, const AccessibilityTree& tree);
    void tapControlCenter(const AccessibilityTree::Node& node, const AccessibilityTree& tree);
    // The screen in points; "No video yet" before a picture.
    Size screenSize() override;
    // The text read off the latest picture once the screen settled: the
    // one after the last input, else the mirror's.
    std::vector<UIElementInfo> elements() override;
    // The mirror's picture when a frame came since the last input, else
    // the device's screenshot taken now; none when neither can be had.
    std::shared_ptr<const RGBAImage> pictureAfterInput() override;
    // Only an Apple TV has one: its remote's Menu button.
    bool hasBackButton() const override;
    void goBack() override;
    std::set<DeviceSettings::Setting> supportedSettings() const override;
    // The bridge's "lock_state" and "lock_screen"; none when it doesn't say.
    std::optional<bool> isLocked() override;
    std::optional<bool> lockScreenShown() override;

    // ---- Apps and processes (each one request to the session).
    // Launching ends a running copy first unless `relaunch` is false and
    // there are neither arguments nor environment variables. A locked
    // device gets no request and fails with DeviceLockedError, as does a
    // failed launch on a device that is locked afterwards.
    void launchApp(const std::string& bundleID) override;
    void launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment) override;
    void launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, bool relaunch) override;
    void terminateApp(const std::string& bundleID) override;
    void uninstallApp(const std::string& bundleID) override;
    // Through the device control tool; when that fails, web and settings
    // URLs are handed to Safari or Settings through the session. Whether
    // the picture changed.
    bool openURL(const std::string& url) override;
    // The installed apps, sorted by name.
    std::vector<DeviceCtl::AppInfo> listApps() override;
    using DeviceEngine::listApps;
    std::optional<std::string> processPath(std::int64_t pid) override;
    // Empty for no bundle ids, without asking the device.
    std::optional<std::map<std::string, SensorUsage>> sensorUsage(const std::vector<std::string>& bundleIDs) override;
    std::vector<DeviceProcess> processes() override;
    // The app a URL goes to when the device control tool can't open it:
    // Safari for http and https, Settings for prefs and app-prefs.
    static std::optional<std::string> fallbackApp(const std::string& url);
    // For any other scheme, what the device tells of the installed app
    // that declares it: its bundle identifier, or none inside when no app
    // does; nullopt when the URL has no scheme or the device can't say.
    struct DeclaredScheme {
        std::optional<std::string> app;
    };
    std::optional<DeclaredScheme> schemeHandler(const std::string& url);
    // Runs `operation` as input expected to change the screen (after the
    // screen settled, with the input times stamped around it); whether a
    // new picture came and stood still within `within` seconds of its start.
    bool changingPicture(double within, const std::function<void()>& operation);

    // ---- Language.
    DeviceLanguage deviceLanguage() override;
    // Refuses watches and TVs; sends nothing when the device already has
    // that language and no new region format is due; confirms the change
    // from the device's answer.
    DeviceLanguage setLanguage(const std::string& language, const std::optional<std::string>& locale) override;
    LockdownLanguage lockdownLanguage();
    // The device's spelling of the language and the region format to send
    // (none: keep the current one); refuses, naming the device, what the
    // device doesn't offer.
    static std::pair<std::string, std::optional<std::string>> resolveLanguage(const std::string& language,
                                                                              const std::optional<std::string>& locale,
                                                                              const std::string& deviceName,
                                                                              const LockdownLanguage& current);

    // ---- Rotation, pose and fold checks, Lock Rotation.
    // Turns an iPhone or iPad to `orientation`: through "set_orientation",
    // or, on a device that reports its pose, through its pose controls.
    // When the screen stays put it may turn Lock Rotation off in Control
    // Center and try once more. A note when the result needs explaining;
    // throws "<name> did not rotate…" texts, and refuses watches and TVs.
    std::optional<RotationNote> rotate(DeviceOrientation orientation) override;
    // The screenStayed note for that reason.
    RotationNote screenStayedNote(const AgentText& reason) const;
    // The screenUnconfirmed note for a turn to `orientation`.
    RotationNote unconfirmedTurnNote(DeviceOrientation orientation) const;
    // The displayReportStayed note while the app in front contradicts the
    // display report; none otherwise.
    std::optional<RotationNote> displayReportNote() const;
    // A foldable's inner screen in points while it is shown; none otherwise.
    std::optional<Size> innerScreenPoints() const;
    // Quarter turns by their name in notes and logs: 0 "portrait",
    // 1 "landscape_right", 2 "portrait_upside_down", 3 "landscape_left".
    static std::string turnsName(std::int64_t turns);

    // ---- Interface check and its loop.
    // The app in front's interface quarter turns, from a tree dated at or
    // after media time `newerThan`: the held tree when it is recent enough,
    // else trees asked of the bridge for up to `within` seconds. None when
    // no such tree comes or it tells nothing. Throws only a cancellation.
    std::optional<std::int64_t> interfaceTurns(double within, double newerThan);
    // Compares the tree's interface turns with the display report's on a
    // device that reports its pose; while they disagree the app's turns
    // stand in for the report's. True when that changed and the report was
    // applied again.
    bool checkInterface(const AccessibilityTree& tree);
    // The operation's answer, or none once `within` seconds (and 50 ms)
    // passed first. The operation is not cancelled then: it runs on in a
    // task of its own and its late answer is dropped, so it must keep alive
    // what it uses.
    static std::optional<std::int64_t> answer(double within,
                                              std::function<std::optional<std::int64_t>()> operation);

    // ---- Apple TV remote.
    // Runs `action` on a task of its own once every action queued before it
    // has ended, so the remote's actions never overlap; the action gets the
    // engine, and does nothing once the engine is gone.
    void enqueueRemoteAction(std::function<void(NativeEngine&)> action);
    // A click of the mirror at a point: the focus walks onto the element
    // there and select is pressed, or, without an accessibility tree, a
    // plain select. Failures are logged, never thrown.
    void click(NormalizedPoint at);
    // Whether clicks can be aimed through the accessibility tree: a cached
    // tree says yes; else one is asked for, at most 2.5 s, and a miss makes
    // clicks plain selects for 30 s.
    bool hasTreeForClicks();
    // One arrow pressed `times` times, 80 ms apart.
    void pressArrow(TVRemote::Arrow arrow, int times);
    // Arrows pressed in order, 50 ms apart.
    void pressArrows(const std::vector<TVRemote::Arrow>& arrows);

    // ---- Device state operations and mirrored sensors.
    // AssistiveTouch on or off through the session.
    void setAssistiveTouch(bool on) override;
    // The device's interface language; none when the device doesn't say or
    // the request fails. Never throws.
    std::optional<std::string> language() override;
    // The text read off the current picture once the screen settled, in
    // screen points; "No video yet" before a picture.
    std::vector<UIElementInfo> screenText(const std::vector<std::string>& languages) override;
    // Presses Volume Down 16 times, then Volume Up for the level (0…100) in
    // iOS's 16 steps; refused on an Apple TV and while Camera runs (its
    // volume buttons take photos).
    std::string setVolume(std::int64_t level) override;
    // The PNG the device captures itself; none when the answer has no bytes.
    std::optional<std::vector<std::uint8_t>> screenshotPNG() override;
    // Only iPhones and iPads share the Mac's clipboard.
    bool sharesClipboard() const override;
    // Command-C, then the device clipboard's text.
    std::optional<std::string> copySelection() override;
    // On an iPhone or iPad, the Mac's text typed as the tools type it and
    // left on the device clipboard too; elsewhere plain typing.
    void pasteFromMac(const std::string& text) override;
    // Throws "<name> is an Apple TV: tvOS has no clipboard …" on an Apple TV.
    void refuseAppleTVClipboard() const;
    // Each stops a playing route first.
    void setLocation(double latitude, double longitude) override;
    void clearLocation() override;
    // Sends the route's first place before it returns; then one place a second.
    void startLocationRoute(const LocationRoute& route) override;
    // The playing route, else the location last set through this engine.
    std::optional<SimulatedLocation> simulatedLocation() const override;
    // All absent on an Apple TV, without asking the device.
    DeviceSettings settings() override;
    // The settings as the device has them afterwards; a colour filter the
    // answer doesn't show yet is read again a second later.
    DeviceSettings apply(const DeviceSettings& settings) override;

    // ---- Typing, system gestures, on-screen keyboard, pasteboard.
    // Types the text in its own order with the keys of the device's
    // keyboard layout; each run of characters the layout has no key for is
    // pasted where it stands, and the clipboard's earlier text is put back
    // after the typing. An Apple TV, which has no clipboard, refuses
    // text with such characters and types nothing.
    void type(const std::string& text) override;
    // The text (without its trailing line ends) pasted through the device
    // clipboard, whose earlier text is put back, then Return once for each
    // trailing line end.
    void typeWithoutKeyboard(const std::string& text) override;
    // One typed key with its modifiers, Command held too when `command`, on
    // the session the caller got ready.
    void typeStroke(NativeSession& session, const HIDStroke& stroke, bool command);
    // Puts the text on the device clipboard and pastes it with Command-V;
    // throws when iOS asks whether to allow the paste.
    void pasteText(NativeSession& session, const std::string& text);
    // The pasteboard as it is before a paste, none when it can't be read;
    // and putting its text back after the paste.
    std::optional<PasteboardContents> savedPasteboard();
    void restorePasteboard(const std::optional<PasteboardContents>& saved);
    // The device's "general" pasteboard; an Apple TV has none.
    PasteboardContents pasteboard() override;
    void setPasteboard(const std::string& text) override;
    // The keyboard's eject key (an Apple TV's Menu): shows or hides the
    // on-screen keyboard.
    void toggleOnScreenKeyboard() override;
    // Home, the App Switcher, Control Center, Notification Center and
    // Spotlight, as the device's kind does them; the rest is refused.
    void perform(SystemGesture gesture) override;

private:
    NativeEngine(const DeviceRecord& device, NativeTransport transport, NativeQuality quality, Parts parts);
    // The callbacks the bridge is given, with the engine as context.
    static void eventCallback(void* context, std::uint32_t kind, std::int64_t code, const char* text);
    static void videoCallback(void* context, const unsigned char* bytes, std::uint64_t length,
                              std::uint32_t rtpTimestamp, std::uint32_t codec);
    static void replyCallback(void* context, std::uint64_t id, std::uint8_t ok, const char* json,
                              const unsigned char* data, std::uint64_t length);

    void wire();
    // The status's mirror texts (path, codec, quality) from the link and stream.
    void fillMirrorTexts(EngineStatus& status) const;
    void handleProgress(std::int64_t code, const std::string& text);
    void handleProblem(std::int64_t code, const std::string& text);
    void handleLink(std::int64_t code, const std::string& text);
    void handleStreamInfo(const std::string& text);
    void handleStreamHealth(std::int64_t code, const std::string& text);
    void handlePose(const std::string& text);
    void handleAppState(const std::string& text);
    // The loop that runs interface checks one after another, while the
    // engine lives.
    static void interfaceCheckLoop(const std::weak_ptr<NativeEngine>& weak, double delay);
    void watchDisplay();
    void askDisplayInfo();
    // Switches the running stream to that profile.
    void applyQuality(NativeQuality quality);
    // Publishes the quality policy's slow Wi-Fi flag in the status.
    void refreshSlowWiFi();
    // The waiting request with that id, taken out of pending_.
    std::optional<Waiter<BridgeReply>> takePending(std::uint64_t id);
    TolvaneError notConnected() const;
    // Under lock_: input was found lost at `now`; fingers down are kept, as
    // lifts, for when it is back.
    void loseInput(double now);
    void noteUnsent(const std::string& reason);
    // Down through `put`, held `seconds`, then up, with the input marked;
    // throws CancellationError when the session goes away under the press.
    void pressFor(NativeSession& session, double seconds, const std::function<void(NativeBridge::Handle, bool)>& put);
    // Sends the down report again every 8 ms for `seconds` (at most an hour).
    void hold(const std::vector<TBContact>& report, double seconds);
    std::vector<TBContact> magnifyReport(NormalizedPoint center, double scale, bool touching) const;
    void needsTouchscreen(const std::string& what) const;
    void retryLift(std::vector<TBContact> contacts, std::uint64_t serial, std::weak_ptr<NativeSession> session,
                   int attempt);
    std::shared_ptr<NativeSession> liveSession() const;
    // Input went out again: the last input time and the surface's are now.
    void noteInputAgain();
    // Runs `body` as input an unlocked device must take: a locked device
    // (unknown counts as unlocked) fails with DeviceLockedError before it
    // runs, and so does a failure of it on a device locked afterwards; a
    // cancellation stays one.
    void whileUnlocked(const std::function<void()>& body);
    // Whether the device still runs the process; true when it can't say.
    bool stillRuns(std::int64_t pid);
    // The loop of accessibilityTree(true) from its first candidate.
    AccessibilityTree currentTree(AccessibilityTree candidate, TreeState state, double began);
    // An Apple TV or a watch: its trees get no cover check and its elements
    // are never pressed through accessibility.
    bool isTVOrWatch() const;
    // The Bool `key` of the answer to {"op": op}; none when it fails or has none.
    std::optional<bool> flagOf(const std::string& op, const std::string& key);

    // How the session reaches the device, and the stream's profile, for
    // its start.
    std::int32_t sessionTransport() const;
    std::int32_t streamProfile();

    // Everything the engine keeps (NativeEngineState.h); a const member
    // function sees it const.
    struct State;
    std::experimental::propagate_const<std::unique_ptr<State>> state_;

    // ---- Rotation, pose and fold checks, Lock Rotation.
    // The result of one turn attempt on a device that reports its pose.
    enum class PoseTurnOutcome { turned, stayed, unconfirmed };
    // The plain path: "set_orientation" with the camel-case name, then the
    // picture wait unless the device says nothing changed.
    void applyOrientation(const std::string& name);
    // Waits (never throws) for the picture to follow a turn: turned as
    // asked, three new frames, still for 0.6 s, no recent decode failure.
    void awaitTurnedPicture(int previousTurns);
    // The pose path of a rotation; its note.
    std::optional<RotationNote> rotateByPose(DeviceOrientation orientation, std::optional<std::int64_t> previousTurns,
                                             std::int64_t serial);
    // Holds the hinge before the first orientation; the holdsPose note for
    // a first hinge.
    std::optional<RotationNote> holdPose(bool innerShown);
    PoseTurnOutcome turnPose(DeviceOrientation orientation, bool innerShown);
    // One look into Control Center that turns Lock Rotation off; never throws.
    LockRotationResult turnOffRotationLockThroughControlCenter();
    // The Lock Rotation handling after the plain path's "device stayed in"
    // failure `stayed`: a note after a second attempt that worked; throws
    // the final error otherwise.
    std::optional<RotationNote> unlockAndRotate(DeviceOrientation orientation, const std::string& stayed,
                                                std::int64_t serial);
    // The Lock Rotation handling after the pose path's screen stayed put.
    std::optional<RotationNote> unlockAndTurnPose(DeviceOrientation orientation, bool innerShown,
                                                  std::optional<std::int64_t> previousTurns, std::int64_t serial,
                                                  const std::optional<RotationNote>& poseNote);
    // The device turns become `turns` unless a later rotation began.
    void setDeviceTurnsFor(std::int64_t serial, std::optional<std::int64_t> turns);
    // Under lock_: the display report's quarter turns.
    std::int64_t reportedTurnsLocked() const;
    // Under lock_: innerScreenPoints().
    std::optional<Size> innerScreenPointsLocked() const;

    // ---- Interface check and its loop.
    // Under lock_: records what the tree's interface turns `turns` say
    // against the report; the change to log and the report to apply again,
    // none when nothing worth a line changed.
    std::optional<NativeInterfaceChange> interfaceChange(const AccessibilityTree& tree, std::int64_t turns);
    // Under lock_: a tree of the inner screen of a foldable that shows it,
    // fitted to that screen's size in points and to the interface's turns.
    AccessibilityTree fittedToInnerScreen(AccessibilityTree tree) const;
    // A tree just received, handed to the interface check; when the check
    // turned the picture, waits (0.5 s at most) for frames at the new turns.
    void checkReceivedTree(const AccessibilityTree& tree);

    // ---- Apple TV remote.
    // The mirror's live touches and scrolls as queued remote actions.
    void remoteTouch(TouchPhase phase, NormalizedPoint at);
    void remoteScroll(Vector delta, ScrollPhase phase);
    // The focus walk toward the element at `to`, ending with select held
    // `selectHold` s; `clicked`: a click through the mirror.
    void moveRemoteFocus(NormalizedPoint to, double selectHold, bool clicked);
    // A swipe or drag as one arrow pressed several times.
    void remoteSwipe(const std::vector<NormalizedPoint>& path);
    // A hardware button on the Apple TV's remote.
    void pressRemoteButton(HardwareButton button);

    // ---- Device state operations and mirrored sensors.
    // Stops a playing route; the place it reached becomes the simulated
    // location.
    void stopRoute();

    // ---- Typing, system gestures, on-screen keyboard, pasteboard.
    // Every key of `usages` down (or up) under one hold of the session's
    // lock; throws CancellationError when the session went away.
    void putKeys(NativeSession& session, const std::vector<std::uint16_t>& usages, bool down);
    // The key that types "v" on the device's layout, for the paste shortcut.
    std::uint16_t pasteKey() const;

};

template <>
struct EnumTraits<NativeEngine::LockRotationResult> {
    using E = NativeEngine::LockRotationResult;
    static constexpr EnumTable<E, std::string_view, 5> table{{{
        {E::tappedUnconfirmed, "tappedUnconfirmed"},
        {E::turnedOff, "turnedOff"},
        {E::stillOn, "stillOn"},
        {E::alreadyOff, "alreadyOff"},
        {E::noSwitch, "noSwitch"},
    }}};
};

}  // namespace tolvane
