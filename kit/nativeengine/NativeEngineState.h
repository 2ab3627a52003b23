#pragma once
// What a real device's engine keeps: its parts, the session and its
// requests, what the session last reported, the input under way, and the
// state of each concern the engine's files take up. Only the engine's own
// files include it; callers see NativeEngine.h.
//
// Locks: lock_ guards every mutable field below; it is held for short reads
// and writes only, never across a request, a sleep, a log line, a call of
// the owner's closures or a session's lock. A session's own lock guards its
// handle; the two are never held together. applyingDisplay_ is held across
// the application of one display report, lock_ taken inside it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/DevicePose.h"
#include "devices/DeviceRecord.h"
#include "devices/NativeTransport.h"
#include "engine/EngineStatus.h"
#include "engine/GestureState.h"
#include "engine/RunningApp.h"
#include "engine/StatusTeller.h"
#include "engine/TVRemote.h"
#include "foundation/Geometry.h"
#include "foundation/Lock.h"
#include "foundation/Uuid.h"
#include "foundation/Waiter.h"
#include "media/FrameCounter.h"
#include "media/FrameTiming.h"
#include "media/NativeQuality.h"
#include "media/StreamQualityPolicy.h"
#include "media/VideoFormatDescription.h"
#include "nativeengine/NativeBridge.h"
#include "nativeengine/NativeDeviceState.h"
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeInterfaceCheckState.h"
#include "nativeengine/NativeRotationState.h"
#include "nativeengine/NativeStreamInfo.h"
#include "nativeengine/NativeTVRemoteState.h"
#include "simulator/LocationRoutePlayer.h"

namespace tolvane {

class DispatchQueue;
class NativeSession;
class SampleBufferSurface;
class VideoDecoder;

struct NativeEngine::State {
    // The parts of `parts` given, the real ones for the rest.
    State(const DeviceRecord& device, NativeTransport transport, NativeQuality quality, Parts parts);
    ~State();

    const DeviceRecord device_;
    const std::shared_ptr<SampleBufferSurface> video_;
    StatusTeller statusTeller_;
    const NativeTransport transport_;
    const NativeQuality quality_;
    const std::function<bool()> decodesFullColour_;
    const NativeBridge bridge_;
    const std::function<double(const std::string&)> pointScaleProvider_;
    const std::function<void(const std::string&, const std::string&)> openURLWithDeviceCtl_;
    std::shared_ptr<VideoDecoder> decoder_;
    Protected<std::optional<StreamClock>> streamClock_;
    FrameCounter streamBytes_;
    Protected<bool> unknownCodecLogged_{false};
    std::unique_ptr<DispatchQueue> decodeQueue_;
    LocationRoutePlayer route_;
    const TVRemote::Input remoteInput_;

    mutable UnfairLock lock_;
    // Display reports are applied one at a time.
    std::mutex applyingDisplay_;
    std::shared_ptr<NativeSession> session_;
    std::shared_ptr<NativeSession> closedSession_;
    // The start that is making a session, resolved once it kept it or let
    // it go (a stop came meanwhile); a stop waits for that.
    std::optional<Waiter<bool>> making_;
    std::optional<Uuid> startGeneration_;
    EngineStatus status_;
    std::string link_;
    std::optional<NativeStreamInfo> stream_;
    VideoCodec streamCodec_;
    DisplayInfo display_;
    // The display asks sent so far, and the newest one whose answer (or a
    // report the device sent after it) was applied: an answer to an older
    // ask, come late, may tell of the display before a turn, and is left.
    std::uint64_t displayAsks_ = 0;
    std::uint64_t appliedDisplayAsk_ = 0;
    std::optional<nlohmann::json> displayReport_;
    std::optional<std::int64_t> streamedDisplay_;
    std::optional<std::int64_t> orientationTurns_;
    std::optional<std::int64_t> deviceTurns_;
    std::int64_t rotations_ = 0;
    double rotationEnded_ = 0;
    bool deviceTurnsSeeded_ = false;
    bool foldsSeen_ = false;
    std::optional<bool> innerShown_;
    double swappedAt_ = 0;
    // The interface orientation the accessibility tree last showed, for a
    // display id and the rotation name reported with it.
    struct TreeInterface {
        std::optional<std::int64_t> display;
        std::string reported;
        std::int64_t turns = 0;
    };
    std::optional<TreeInterface> treeInterface_;
    double displayTurnedAt_ = 0;
    bool checkingInterface_ = false;
    bool interfaceCheckDue_ = false;
    bool reportContradicted_ = false;
    std::optional<bool> deviceFlat_;
    std::optional<double> inputReadyAt_;
    bool inputWasReady_ = false;  // input was ready once: a stream that connects now starts again
    double foldReadingWait_ = 5.0;
    std::optional<double> hingeSent_;
    std::uint64_t nextRequestID_ = 1;
    std::map<std::uint64_t, Waiter<BridgeReply>> pending_;
    double lastInput_ = 0;
    double inputBegan_ = 0;
    bool touching_ = false;
    std::vector<TBContact> lastContacts_;
    std::optional<std::vector<TBContact>> heldWhenLost_;
    double inputLostAt_ = 0;
    // When the session last told it couldn't send input, and why.
    double inputUnsentAt_ = 0;
    std::string inputUnsentBecause_;
    double inputUnsentLoggedAt_ = 0;
    // The newest tree decoded (highest generation), the newest generation
    // that answered a refresh with the time that refresh was asked, and
    // when "ax_tree" was last asked.
    std::optional<AccessibilityTree> accessibility_;
    struct AnsweredTree {
        std::uint64_t generation = 0;
        double askedAt = 0;
    };
    std::optional<AnsweredTree> answeredTree_;
    double lastAccessibilityRequest_ = 0;
    bool preparingAccessibility_ = false;
    std::optional<ScrollAnchor> scrollAnchor_;
    std::optional<MagnifyState> magnifyState_;
    std::optional<NormalizedPoint> homeSwipeStart_;
    std::uint64_t touchSerial_ = 0;
    std::int64_t unsentTouches_ = 0;
    double unsentLoggedAt_ = 0;
    std::optional<std::map<std::int64_t, RunningApp>> apps_;
    std::optional<DevicePose> pose_;
    PoseCallback onPoseChange_;
    std::optional<double> decodeFailedAt_;
    StreamQualityPolicy qualityPolicy_;

    // ---- Rotation, pose and fold checks, Lock Rotation.
    NativeRotationState rotation_;
    // ---- Interface check and its loop.
    NativeInterfaceCheckState interfaceCheck_;
    // ---- Apple TV remote.
    NativeTVRemoteState remote_;
    // ---- Device state operations and mirrored sensors.
    NativeDeviceState deviceState_;
};

}  // namespace tolvane
