#pragma once
// The app's live session with one mirrored device: wraps the device's
// running engine and turns what the engine reports from its own threads
// into observed state on the main thread. Only the app model creates one
// (and starts it right away) and only the app model ends one; a stopped
// session is never started again.
//
// Everything here runs on the main thread. Engine calls that wait run on
// threads of their own and bring their outcome back to the main thread,
// holding the session weakly: a dropped session is not kept alive by them.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "appmodel/ModelProperty.h"
#include "devicedata/DeviceVitals.h"
#include "devices/DeviceOrientation.h"
#include "devices/DevicePose.h"
#include "devices/DeviceRecord.h"
#include "devices/FoldPosture.h"
#include "engine/EngineStatus.h"
#include "engine/RotationNote.h"
#include "engine/SensorUsage.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Geometry.h"
#include "foundation/Task.h"
#include "media/RGBAImage.h"
#include "simulator/SimulatorPose.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

class AnimationSlowing;
class CleanStatusBar;
class DeviceEngine;
class HostPasteboard;

class DeviceSession : public std::enable_shared_from_this<DeviceSession> {
public:
    using WallTime = std::chrono::system_clock::time_point;

    // The warning or notice shown over the device's controls.
    struct ActionWarning {
        std::string id;  // a new UUID for each warning
        std::string title;
        std::string message;
        bool isNotice = false;
        bool restartsSimulator = false;
        bool operator==(const ActionWarning&) const = default;
    };

    // Apps whose sensor warning the user dismissed on one device; the app
    // model keeps one per device across sessions.
    struct DismissedSensorApps {
        std::set<std::string> bundleIDs;
    };

    // A user-installed app that runs on the mirrored device and asks for
    // the camera or the microphone, which the mirror blackens.
    struct SensorWarning {
        std::string bundleID;
        std::string appName;
        SensorUsage usage;
        bool operator==(const SensorWarning&) const = default;
    };

    // The last screenshot the user saved from this mirror.
    struct SavedScreenshot {
        std::string id;  // a new UUID for each
        std::string path;
        std::shared_ptr<const RGBAImage> thumbnail;
        bool operator==(const SavedScreenshot&) const = default;
    };

    // The turn the session expects the device to make.
    struct Rotation {
        std::string id;
        std::int64_t turns = 0;
        std::optional<std::int64_t> chassis;  // a simulator's chassis turns at the target
        std::optional<bool> clockwise;        // a step's direction; none for a chosen orientation
        bool operator==(const Rotation&) const = default;
    };

    // Connects the engine's hooks; starts nothing.
    static std::shared_ptr<DeviceSession> make(DeviceRecord device, std::shared_ptr<DeviceEngine> engine);
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    const std::string udid;
    const std::shared_ptr<DeviceEngine> engine;
    const ModelProperty<DeviceRecord>& device() const { return device_; }
    void setDevice(DeviceRecord device);

    // Supplied by the app model after creation.
    std::shared_ptr<CleanStatusBar> cleanStatusBar;
    std::shared_ptr<DismissedSensorApps> dismissedSensorApps = std::make_shared<DismissedSensorApps>();
    std::function<void()> onTrouble;  // a new problem arose
    std::function<void()> onLive;     // the first time the session accepts input
    // Usage events of the session's actions: the feature's name ("rotate",
    // "copy_screen", "slow_animations", "fold_simulator"). Nothing is sent
    // while it is empty.
    std::function<void(std::string_view feature)> featureUsed;
    // Whether the desktop asks for reduced motion (turns then happen at
    // once); none reads as no.
    std::function<bool()> reducesMotion;
    // The device view popped up the slow Wi-Fi notice of this session.
    bool slowWiFiAlerted = false;

    // Waits for the engine that mirrored the device before (and the previous
    // session's status-bar restoration) to let go, then starts the engine.
    // Called once, right after creation.
    void start(std::shared_ptr<DeviceEngine> after, std::shared_future<void> restoring = {});
    // Ends the session; a repeated call logs nothing more.
    void stop();
    bool stopped() const { return stopped_; }
    // The restoration of the clean status bar that stop() began, for the
    // next session and the quit sequence to await; invalid when none.
    std::shared_future<void> statusBarRestoration() const;

    const ModelProperty<bool>& cleanStatusBarEnabled() const { return cleanStatusBarEnabled_; }
    void setCleanStatusBarEnabled(bool enabled);  // every assignment re-applies when input is accepted
    void applyCleanStatusBar();

    const ModelProperty<EngineStatus>& status() const { return status_; }
    const ModelProperty<std::optional<WallTime>>& lastAgentAction() const { return lastAgentAction_; }
    void setLastAgentAction(WallTime at);
    const ModelProperty<std::optional<WallTime>>& liveSince() const { return liveSince_; }
    const ModelProperty<std::optional<ActionWarning>>& actionWarning() const { return actionWarning_; }
    void showActionWarning(const std::string& title, const std::exception& error);
    // A notice rather than a failure: something the user asked for had
    // nothing to act on (both texts already localised).
    void showNotice(const std::string& title, const std::string& message);
    // Views dismiss the warning (tells observers every time).
    void clearActionWarning();

    bool acceptsInput() const;
    // What acceptsInput() and currentIssue() tell of a session with this
    // status: for the copies of it that are read on other threads.
    static bool acceptsInput(const EngineStatus& status);
    static std::optional<DeviceIssue> issue(const EngineStatus& status);
    bool isInTrouble() const;
    // A virtual device's session that has shown no picture yet (frame size
    // 0×0) and is neither in trouble nor stopped.
    bool isWaitingForFirstPicture() const;
    // The status' issue; else, while in trouble, an unknown one with the
    // status message; else none.
    std::optional<DeviceIssue> currentIssue() const;
    std::string statusText() const;
    // An agent's last action shows it driving for this long.
    static constexpr std::chrono::seconds agentDrivingSpan{4};
    bool isAgentDriving(WallTime at) const;
    std::optional<std::string> liveDurationText(WallTime at) const;

    // ---- Picture geometry, pose and stream statistics
    const ModelProperty<int>& fps() const { return fps_; }
    const ModelProperty<Size>& frameSize() const { return frameSize_; }
    const ModelProperty<std::optional<double>>& pointScale() const { return pointScale_; }
    const ModelProperty<Rect>& contentRect() const { return contentRect_; }
    const ModelProperty<std::optional<std::int64_t>>& orientationTurns() const { return orientationTurns_; }
    const ModelProperty<std::optional<std::int64_t>>& deviceTurns() const { return deviceTurns_; }
    const ModelProperty<std::optional<std::int64_t>>& simulatorChassisTurns() const { return simulatorChassisTurns_; }
    const ModelProperty<std::optional<FoldPosture>>& foldPosture() const { return foldPosture_; }
    const ModelProperty<std::optional<DevicePose>>& pose() const { return pose_; }
    const ModelProperty<std::optional<std::int64_t>>& bitsPerSecond() const { return bitsPerSecond_; }
    const ModelProperty<std::vector<int>>& fpsHistory() const { return fpsHistory_; }
    const ModelProperty<std::optional<WallTime>>& lastFrameAt() const { return lastFrameAt_; }
    const std::optional<Rotation>& rotation() const { return rotation_; }

    // Reads the surface and the engine into the geometry fields, then logs
    // the picture when its description changed.
    void updateGeometry();
    // One statistics sample (the timer runs it every 0.5 s).
    void sampleStats();
    // Quarter turns to draw a foldable with; requested posture and hinge
    // angle while a hinge request is pending, else as reported.
    std::optional<std::int64_t> foldTurns() const;
    std::optional<FoldPosture> requestedFoldPosture() const;
    std::optional<double> hingeAngle() const;
    // "850 kbps", "2.5 Mbps", "12 Mbps"; none for an unknown or non-positive rate.
    static std::optional<std::string> bitRateText(std::optional<std::int64_t> bitsPerSecond);

    // ---- What the views write
    const ModelProperty<std::optional<DeviceVitals>>& vitals() const { return vitals_; }
    void setVitals(std::optional<DeviceVitals> vitals);
    const ModelProperty<std::optional<std::string>>& unsentText() const { return unsentText_; }
    void setUnsentText(std::optional<std::string> text);
    const ModelProperty<std::optional<SavedScreenshot>>& savedScreenshot() const { return savedScreenshot_; }
    void setSavedScreenshot(std::optional<SavedScreenshot> screenshot);

    // ---- Actions, screen copy and rotation
    using EngineOperation = std::function<void(DeviceEngine&)>;
    // Runs a one-shot device action off the main thread. A failure is
    // logged and shown as "Couldn't <action>"; then `onFailure` runs. A
    // cancelled action is silent; a device that woke from sleep is only
    // logged. `feature` names the action in log lines when given.
    void perform(const std::string& action, std::optional<std::string> feature,
                 std::shared_ptr<DeviceEngine> target, EngineOperation operation,
                 std::function<void()> onFailure = {});
    // Puts the picture shown now on the pasteboard.
    void copyScreen(HostPasteboard& pasteboard);
    // Puts the picture shown now on the pasteboard and saves it as a PNG
    // named after the device and the time into `folder`, off the main
    // thread; then `onSaved` runs and savedScreenshot names the file. False
    // (and the warning "Couldn't take a screenshot") without a picture; a
    // failed save shows its own warning.
    bool saveScreenshot(const std::filesystem::path& folder, HostPasteboard& pasteboard,
                        std::function<void()> onSaved = {});
    // Writes the picture as "<name>.png" (" 2", " 3"… when taken) into the
    // folder, never over a file; answers the file and a thumbnail at most
    // 160 pixels on its longer side (none when it can't be made). Throws.
    struct WrittenScreenshot {
        std::filesystem::path file;
        std::shared_ptr<const RGBAImage> thumbnail;
    };
    static WrittenScreenshot writeScreenshot(const RGBAImage& picture, const std::filesystem::path& folder,
                                             const std::string& name);
    // Turns the device to the orientation: the mirror shows the target at
    // once, the engine is asked when the turn's animation time has passed.
    void rotate(DeviceOrientation to, std::optional<bool> clockwise = std::nullopt);
    void rotateLeft();
    void rotateRight();

    // ---- Slow animations and hinge
    const ModelProperty<std::optional<bool>>& slowAnimations() const { return slowAnimations_; }
    const ModelProperty<int>& slowAnimationsChanges() const { return slowAnimationsChanges_; }
    // Reads the device's setting; `throttled` reads only when one is due
    // (2 s, or 10 s doubling up to 300 s after failures).
    void readSlowAnimations(bool throttled);
    // The switch: shows the wanted state at once and sends the newest one
    // when the device has answered the previous change.
    void setSlowAnimations(bool on);
    const ModelProperty<std::optional<HingePosition>>& hingeRequest() const { return hingeRequest_; }
    // The hinge control: moves the hinge one request after another, always
    // to the newest position asked for.
    void requestHinge(const HingePosition& position);

    // ---- Sensor-use warnings (real iPhones and iPads, which blacken their
    // camera while mirrored)
    const ModelProperty<std::optional<SensorWarning>>& sensorWarning() const { return sensorWarning_; }
    // One check of the running apps; `finished` runs on the main thread when
    // it ends. A call while a check runs returns at once.
    void checkSensors(WallTime now, std::function<void()> finished = {});
    // The device's lock state, reusing an answer younger than 5 s; the
    // answer goes to `answer` on the main thread.
    void isLocked(WallTime now, std::function<void(std::optional<bool>)> answer);
    void dismissSensorWarning();

    // ---- Diagnostics
    // The plain-text report of the live status popover.
    std::string diagnosticsText(WallTime at) const;

private:
    DeviceSession(DeviceRecord device, std::shared_ptr<DeviceEngine> engine);
    void connectHooks();
    void apply(const EngineStatus& status);
    void logStatusChange(const EngineStatus& from, const EngineStatus& to) const;
    void updateLiveSince(WallTime at);
    void runOnLive();
    std::optional<Task<>> priorRestorationTask();
    void showActionWarning(const std::string& title, const std::exception_ptr& error);
    void setActionWarning(std::optional<ActionWarning> warning);
    void track(std::string_view feature) const;
    std::string logPrefix() const;
    WallTime now() const;

    // Runs `work` on a thread of its own, then `done` with its outcome on
    // the main thread while the session exists.
    template <class R>
    struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };
    template <class R>
    void offMain(std::function<R()> work, std::function<void(DeviceSession&, Outcome<R>)> done);

    void logPicture();
    void logFrameRate(int fps, std::optional<std::int64_t> bits);
    void enginePoseChanged(const DevicePose& pose);
    void finishRotation(const std::string& id);
    void showRotationNote(const RotationNote& note);

    AnimationSlowing* animationSlowing() const;
    void runSlowAnimationsSetter(std::optional<bool> known);
    void slowAnimationsChanged(std::optional<bool> known);
    void hingeStep(const std::shared_ptr<bool>& cancelled);
    void awaitHingeArrival();
    void hingeArrived(const std::shared_ptr<bool>& cancelled);
    void checkScreenKeptOn();

    void sensorsAfterListing(WallTime now, std::vector<struct RunningApp> running, std::function<void()> finished);
    void sensorsAfterUsage(WallTime now, std::vector<DeviceCtl::AppInfo> matched, std::function<void()> finished);
    void sensorsChoose(std::vector<SensorWarning> candidates, std::function<void()> finished);
    bool sensorCheckWanted() const;

    ModelProperty<DeviceRecord> device_;
    ModelProperty<bool> cleanStatusBarEnabled_{false};
    ModelProperty<EngineStatus> status_{EngineStatus::idle()};
    ModelProperty<int> fps_{0};
    ModelProperty<Size> frameSize_{Size{0, 0}};
    ModelProperty<std::optional<double>> pointScale_;
    ModelProperty<Rect> contentRect_{Rect{0, 0, 1, 1}};
    ModelProperty<std::optional<std::int64_t>> orientationTurns_;
    ModelProperty<std::optional<std::int64_t>> deviceTurns_;
    ModelProperty<std::optional<std::int64_t>> simulatorChassisTurns_;
    std::optional<Rotation> rotation_;
    ModelProperty<std::optional<FoldPosture>> foldPosture_;
    ModelProperty<std::optional<DevicePose>> pose_;
    ModelProperty<std::optional<HingePosition>> hingeRequest_;
    std::optional<HingePosition> queuedHinge_;
    std::shared_ptr<bool> hingeTask_;     // the running move's cancellation flag
    std::shared_ptr<bool> hingeArrival_;  // the arrival wait's cancellation flag
    ModelProperty<std::optional<std::int64_t>> bitsPerSecond_;
    ModelProperty<std::vector<int>> fpsHistory_;
    ModelProperty<std::optional<WallTime>> liveSince_;
    ModelProperty<std::optional<WallTime>> lastFrameAt_;
    ModelProperty<std::optional<DeviceVitals>> vitals_;
    ModelProperty<std::optional<ActionWarning>> actionWarning_;
    ModelProperty<std::optional<SensorWarning>> sensorWarning_;
    struct LockReading {
        std::optional<bool> locked;
        WallTime at;
    };
    std::optional<LockReading> lockChecked_;
    std::optional<std::vector<DeviceCtl::AppInfo>> installedApps_;
    std::set<std::string> listedFor_;
    std::optional<WallTime> lastAppListing_;
    std::map<std::string, SensorUsage> sensorUsage_;  // by bundle id "|" bundle path
    bool checkingSensors_ = false;
    ModelProperty<std::optional<SavedScreenshot>> savedScreenshot_;
    ModelProperty<std::optional<bool>> slowAnimations_;
    std::optional<bool> wantedSlowAnimations_;
    bool slowAnimationsSetter_ = false;
    int slowAnimationsGeneration_ = 0;
    bool readingSlowAnimations_ = false;
    std::optional<WallTime> lastSlowAnimationsRead_;
    int slowAnimationsReadFailures_ = 0;
    ModelProperty<int> slowAnimationsChanges_{0};
    ModelProperty<std::optional<std::string>> unsentText_;
    ModelProperty<std::optional<WallTime>> lastAgentAction_;
    DispatchWorkItem statsTimer_;
    struct StreamSample {
        int fps = 0;
        std::optional<std::int64_t> bits;
    };
    std::vector<StreamSample> streamSamples_;
    std::string loggedPicture_;
    Task<> startTask_;
    bool stopped_ = false;

    std::shared_future<void> priorStatusBarRestoration_;
    std::optional<Task<>> priorRestorationTask_;
    std::shared_future<void> restoration_;
};

}  // namespace tolvane
