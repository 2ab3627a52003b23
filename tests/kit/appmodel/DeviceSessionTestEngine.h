/*
 * Answers live in plain fields behind one mutex, which the engine's calls take to read or record.
 * A reported status or pose is stored first and then passed to the hook on a thread that is
 * joined, so the hook has returned when the report does, while anything it posted waits for the
 * main queue to be drained. Blocking calls pass their gate before they take the mutex, so a test
 * can still read and change fields while a call is held. The fixture joins engine, session and
 * manual clock, and opens the gates before it stops the session.
 */
#pragma once
// A device engine whose every answer a device-session test sets: its status
// (reported through the hook like a real engine's threads would), picture,
// turns, pose, rotation, slow animations, hinge, apps and lock state. Calls
// that block on a device can be held at a gate the test opens.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ScopedManualClock.h"
#include "ScriptedEngine.h"
#include "appmodel/DeviceSession.h"
#include "foundation/MainQueue.h"
#include "engine/AnimationSlowing.h"
#include "media/MirrorSurface.h"
#include "Deadlines.h"

namespace tolvane::testing {

// A surface whose size, content rectangle, frame rate and picture the test sets.
class SessionTestSurface : public MirrorSurface {
public:
    std::shared_ptr<DisplayLayer> layer() const override { return nullptr; }
    Size frameSize() const override {
        std::lock_guard lock(mutex);
        return size;
    }
    Rect contentRect() const override {
        std::lock_guard lock(mutex);
        return content;
    }
    int framesPerSecond() const override {
        std::lock_guard lock(mutex);
        return fps;
    }
    SizeCallback onFrameSizeChange() const override { return {}; }
    // The callback is dropped, so a change of frame size is announced only through the picture
    // callback.
    void setOnFrameSizeChange(SizeCallback) override {}
    PictureCallback onPictureChange() const override {
        std::lock_guard lock(mutex);
        return pictureChanged;
    }
    void setOnPictureChange(PictureCallback callback) override {
        std::lock_guard lock(mutex);
        pictureChanged = std::move(callback);
    }
    std::shared_ptr<const RGBAImage> snapshot() override {
        std::lock_guard lock(mutex);
        return picture;
    }

    // The callback is copied under the lock and called after its release, on the caller's thread.
    // It may well ask for frameSize or contentRect, which lock the same non-recursive mutex and
    // would deadlock otherwise.
    void set(Size s, Rect c = unitRect) {
        PictureCallback callback;
        {
            std::lock_guard lock(mutex);
            size = s;
            content = c;
            callback = pictureChanged;
        }
        if (callback) callback();
    }

    mutable std::mutex mutex;
    Size size{0, 0};
    Rect content = unitRect;
    int fps = 0;
    std::shared_ptr<const RGBAImage> picture;
    PictureCallback pictureChanged;
};

// Blocks callers until opened (or opens at once when never closed).
class SessionTestGate {
public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    // The caller is counted before it waits, and the notification wakes a test in waitForWaiter.
    // Both sides share one condition variable, so notify_all is needed: notify_one could wake the
    // wrong side.
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        cv_.notify_all();
        waitOn(cv_, lock, [&] { return open_; });
        --waiting_;
    }
    // Returns true at once if a caller is already held, and false if none arrives within the
    // timeout. Use it before acting on the assumption that a call is in progress.
    bool waitForWaiter(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = true;
    int waiting_ = 0;
};

class SessionTestEngine : public ScriptedEngine, public AnimationSlowing {
public:
    explicit SessionTestEngine(DeviceRecord record = {"UDID-SESSION", "Test Phone"})
        : ScriptedEngine(std::move(record)) {}

    // The engine reports a new status on a thread of its own.
    void report(const EngineStatus& status) {
        {
            std::lock_guard lock(mutex);
            current = status;
        }
        // The hook is fetched on the calling thread after the mutex is released, so it can call
        // status and the other getters without blocking. Holding the mutex across the join would
        // deadlock such a hook.
        EndingThread([callback = onStatusChange(), status] {
            if (callback) callback(status);
        }).join();
    }
    void reportPose(const DevicePose& pose) {
        PoseCallback callback;
        {
            std::lock_guard lock(mutex);
            currentPose = pose;
            // The hook is guarded by the mutex, so it is copied here and called later without the
            // lock.
            callback = poseHook;
        }
        EndingThread([callback, pose] {
            if (callback) callback(pose);
        }).join();
    }

    std::shared_ptr<MirrorSurface> surface() const override { return picture; }
    EngineStatus status() const override {
        std::lock_guard lock(mutex);
        return current;
    }
    std::optional<std::int64_t> orientationTurns() const override {
        std::lock_guard lock(mutex);
        return interfaceTurns;
    }
    std::optional<std::int64_t> deviceTurns() const override {
        std::lock_guard lock(mutex);
        return bodyTurns;
    }
    std::optional<double> pointScale() const override {
        std::lock_guard lock(mutex);
        return scale;
    }
    std::optional<std::int64_t> bytesPerSecond() const override {
        std::lock_guard lock(mutex);
        return bytes;
    }
    std::optional<FoldPosture> foldPosture() const override {
        std::lock_guard lock(mutex);
        return posture;
    }
    std::optional<DevicePose> pose() const override {
        std::lock_guard lock(mutex);
        return currentPose;
    }
    PoseCallback onPoseChange() const override {
        std::lock_guard lock(mutex);
        return poseHook;
    }
    void setOnPoseChange(PoseCallback callback) override {
        std::lock_guard lock(mutex);
        poseHook = std::move(callback);
    }
    // Only counts the call. The status stays as it was until the test reports another, and the
    // same holds for stop.
    void start() override {
        std::lock_guard lock(mutex);
        ++starts;
    }
    void stop() override {
        std::lock_guard lock(mutex);
        ++stops;
    }
    // The time limit is recorded but not observed: only the gate can delay the answer, which is
    // true in every case.
    bool released(double within) override {
        releaseGate.pass();
        std::lock_guard lock(mutex);
        releaseWaits.push_back(within);
        return true;
    }
    std::optional<RotationNote> rotate(DeviceOrientation orientation) override {
        rotateGate.pass();
        // The first gate holds turns to any orientation, this one just the chosen orientation, so
        // a test can keep one turn waiting while others go through.
        if (orientation == held) heldGate.pass();
        std::lock_guard lock(mutex);
        // The turn is recorded before a set failure is thrown, so failed attempts are in the list
        // as well. The reported turns don't follow; a test sets them itself.
        rotations.push_back(orientation);
        if (rotateFailure) std::rethrow_exception(rotateFailure);
        return note;
    }
    std::vector<DeviceOrientation> orientations() const override {
        std::lock_guard lock(mutex);
        return allowed;
    }
    void fold(FoldPosture p) override {
        moveGate.pass();
        std::lock_guard lock(mutex);
        moves.push_back("fold " + std::string(rawValue(p)));
        if (moveFailure) std::rethrow_exception(moveFailure);
    }
    void setHinge(double degrees) override {
        moveGate.pass();
        std::lock_guard lock(mutex);
        // Folds and hinge moves share one list, which keeps their relative order. The cast drops
        // the fraction, so 89.9 degrees is recorded as "hinge 89".
        moves.push_back("hinge " + std::to_string(static_cast<int>(degrees)));
        if (moveFailure) std::rethrow_exception(moveFailure);
    }

    // AnimationSlowing.
    bool slowAnimations() override {
        readGate.pass();
        std::lock_guard lock(mutex);
        ++reads;
        if (readFailure) std::rethrow_exception(readFailure);
        return slowed;
    }
    bool setSlowAnimations(bool on) override {
        setGate.pass();
        std::lock_guard lock(mutex);
        // A request that fails is still recorded in sent, but slowed keeps its old value, so a
        // later read returns the state from before the request.
        sent.push_back(on);
        if (setFailure) std::rethrow_exception(setFailure);
        slowed = on;
        return slowed;
    }

    std::optional<std::vector<RunningApp>> runningApps() const override {
        std::lock_guard lock(mutex);
        return running;
    }
    std::optional<bool> isLocked() override {
        std::lock_guard lock(mutex);
        ++lockQueries;
        return locked;
    }

    // The field comes by reference so that it is read only once the mutex is held; passed by value
    // it would be read before that. It has to be one of this engine's own fields, as no other
    // mutex is taken.
    int count(const int& field) const {
        std::lock_guard lock(mutex);
        return field;
    }

    mutable std::mutex mutex;
    EngineStatus current = EngineStatus::idle();
    std::shared_ptr<SessionTestSurface> picture = std::make_shared<SessionTestSurface>();
    std::optional<std::int64_t> interfaceTurns = 0;
    std::optional<std::int64_t> bodyTurns;
    std::optional<double> scale;
    std::optional<std::int64_t> bytes;
    std::optional<FoldPosture> posture;
    std::optional<DevicePose> currentPose;
    PoseCallback poseHook;
    int starts = 0;
    int stops = 0;
    std::vector<double> releaseWaits;
    std::vector<DeviceOrientation> rotations;
    std::optional<RotationNote> note;
    std::optional<DeviceOrientation> held;  // turns to this orientation wait at heldGate
    std::exception_ptr rotateFailure;
    std::vector<DeviceOrientation> allowed{DeviceOrientation::portrait, DeviceOrientation::landscapeLeft,
                                           DeviceOrientation::landscapeRight, DeviceOrientation::portraitUpsideDown};
    std::vector<std::string> moves;
    std::exception_ptr moveFailure;
    bool slowed = false;
    int reads = 0;
    std::exception_ptr readFailure;
    std::vector<bool> sent;
    std::exception_ptr setFailure;
    std::optional<std::vector<RunningApp>> running;
    std::optional<bool> locked;
    int lockQueries = 0;

    // Gates start open, so calls go straight through until a test closes one.
    SessionTestGate releaseGate, rotateGate, heldGate, moveGate, readGate, setGate;
};

// Statuses by phase.
inline EngineStatus sessionStatus(EngineStatus::Phase phase, std::string message = "", bool inputReady = false,
                                  std::optional<DeviceIssue> issue = std::nullopt) {
    return EngineStatus(phase, std::move(message), inputReady, "", "", std::move(issue));
}
inline EngineStatus sessionLive() { return sessionStatus(EngineStatus::Phase::streaming, "Live", true); }

// A session over a scripted engine on a manual clock, stopped afterwards;
// `features` collects the usage events it records.
struct DeviceSessionTestBase : ::testing::Test {
    explicit DeviceSessionTestBase(DeviceRecord record = {"UDID-SESSION", "Test Phone"})
        : engine(std::make_shared<SessionTestEngine>(std::move(record))) {}

    // Declared before the engine and the session, so it is destroyed after them.
    ScopedManualClock clock;
    std::shared_ptr<SessionTestEngine> engine;
    std::shared_ptr<DeviceSession> session;
    std::string tag;
    std::vector<std::string> features;

    void SetUp() override {
        MainQueue::resetForTesting();
        session = DeviceSession::make(engine->device(), engine);
        // The view is copied into a string because its text may not outlive the call. The hook
        // belongs to this session object, so a session that a test makes later doesn't record into
        // the list unless it is given a hook too.
        session->featureUsed = [this](std::string_view feature) { features.emplace_back(feature); };
        tag = "[" + engine->device().logTag() + "] ";
    }
    void TearDown() override {
        // Gates are opened first, since a call still held at one would keep its thread inside the
        // engine while the session is being stopped. The final drain runs what is left on the
        // queue while the engine and clock still exist.
        for (auto* gate : {&engine->releaseGate, &engine->rotateGate, &engine->heldGate, &engine->moveGate,
                           &engine->readGate, &engine->setGate})
            gate->open();
        if (session && !session->stopped()) session->stop();
        session.reset();
        MainQueue::drain();
    }
    // A status the engine reports, applied on the main thread.
    void report(const EngineStatus& status) {
        engine->report(status);
        MainQueue::drain();
    }
};

}  // namespace tolvane::testing
