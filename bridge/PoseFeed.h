#pragma once
// A device's physical pose as the session follows it: the pose feed (a
// foldable's hinge angle, its motion state and its StandBy and Lock Screen
// visibility, each from a streaming action of the CoreDevice service
// "com.apple.coredevice.deviceinfo", each reading sent as an event of kind
// 8), and the one-off Lock Screen reading of the "lock_screen" request.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <nlohmann/json_fwd.hpp>

#include "Callbacks.h"
#include "ConnectionAttempt.h"
#include "RequestHandlers.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/Async.h"

namespace tolvane::bridge {

struct PoseFeed {
    // Starts the feed on the session's runtime when the device's
    // "com.apple.coredevice.deviceinfo" lists the motion feature; otherwise
    // nothing is started. Dropping the handle ends every follower.
    static FeedTasks start(asio::any_io_executor executor, const session::Tunnel& connection,
                           const Callbacks& callbacks);
};

namespace pose {

inline constexpr const char* deviceInfoService = "com.apple.coredevice.deviceinfo";
inline constexpr const char* motionFeature = "com.apple.coredevice.feature.monitormotion";
inline constexpr const char* standByFeature = "com.apple.coredevice.feature.streamstandbystate";

// The feed's streams; the number is the follower's kind.
enum class StreamKind { hingeAngle = 0, motionState = 1, standBy = 2 };
// "hinge angle", "motion state", "StandBy".
const char* streamName(StreamKind kind);

// The attoseconds of an interval in seconds, rounded half away from zero and
// saturating at the 128-bit limits (0 for a value that is not a number), as
// its high (signed) and low (unsigned) 64 bits.
std::pair<std::int64_t, std::uint64_t> attoseconds(double seconds);
// The hinge stream's input: a change threshold in degrees and an update
// interval in seconds.
PlistDictionary hingeConfig(double thresholdDegrees = 0.5, double intervalSeconds = 0.1);

// A follower's wait after a stop with no reading since: 1 s at first, then
// doubled up to 30 s.
std::chrono::seconds nextRetryDelay(std::chrono::seconds current);

// Whether the RSD service table's deviceinfo service lists the feature.
bool listsFeature(const session::Tunnel& connection, const char* feature);

// The reading objects of one streamed value (an array gives a candidate per
// element); candidates that give none are skipped.
std::vector<nlohmann::json> readings(const nlohmann::json& value, StreamKind kind);
// Booleans as 0 or 1, integers as they are, fractions toward zero
// (saturating), a one-element array or one-member object as its value.
std::optional<std::int64_t> integer(const nlohmann::json& value);
// The last StandBy reading of the value whose "lock_screen" is a boolean.
std::optional<nlohmann::json> lockScreenReading(const nlohmann::json& value);

// The feed's task: capabilities first, then the followers the device has.
quellink::Awaitable<void> feed(session::Tunnel connection, Callbacks callbacks);
// One stream, followed forever with the capped doubling retry delay.
quellink::Awaitable<void> follow(StreamKind kind, session::Tunnel connection, Callbacks callbacks);

// {"lock_screen": bool, "standby": bool} from the StandBy stream's first
// value, within 3 seconds. Throws StepFailure with the reading's failure.
quellink::Awaitable<nlohmann::json> lockScreen(const session::Tunnel& connection);

}  // namespace pose

}  // namespace tolvane::bridge
