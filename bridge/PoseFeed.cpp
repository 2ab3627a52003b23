/*
 * Follows the motion streams of a device with a hinge and sends each reading to the session as a
 * pose event. PoseFeed::start checks the service table and spawns pose::feed, which waits, asks
 * for the device's capabilities and then runs up to three pose::follow loops side by side. Each
 * loop opens its own client, turns streamed property lists into JSON and passes them through
 * pose::readings, which picks the parser for the stream's kind. The loops never finish by
 * themselves; they stop when the task is ended. pose::lockScreen uses the StandBy stream and
 * parser once, outside the feed.
 */
#include "PoseFeed.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

#include "PlistJson.h"
#include "SettingsRequests.h"
#include "StepFailure.h"
#include "TaskHandle.h"
#include "foundation/JsonMembers.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/CoreDeviceServiceClient.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::bridge {

namespace {

namespace cds = quellink::coredevice;

constexpr const char* capabilitiesAction = "com.apple.coredevice.action.querymotioncapabilities";
constexpr const char* standByAction = "com.apple.coredevice.action.streamstandbystate";
constexpr auto feedDelay = std::chrono::seconds(2);
constexpr auto lockScreenLimit = std::chrono::seconds(3);
constexpr auto firstRetry = std::chrono::seconds(1);
constexpr auto longestRetry = std::chrono::seconds(30);

struct StreamAction {
    const char* feature;
    const char* action;
};

// Must stay in step with streamInput and streamName: a kind that is added without a case of its
// own falls through to the StandBy feature and action.
StreamAction streamAction(pose::StreamKind kind) {
    switch (kind) {
        case pose::StreamKind::hingeAngle:
            return {pose::motionFeature, "com.apple.coredevice.action.streamhingeangle"};
        case pose::StreamKind::motionState:
            return {pose::motionFeature, "com.apple.coredevice.action.streamdevicemotionstate"};
        case pose::StreamKind::standBy:
            break;
    }
    return {pose::standByFeature, standByAction};
}

PropertyList streamInput(pose::StreamKind kind) {
    if (kind == pose::StreamKind::hingeAngle) return PropertyList(pose::hingeConfig());
    return PropertyList(PlistDictionary());
}

// Accepts an "angle" that is a plain number or an object with "value" and an optional unit
// converter, and falls back to "angleInDegrees" when "angle" is there in neither form. Without
// "angle" there is no reading.
std::optional<nlohmann::json> hingeReading(const nlohmann::json& candidate) {
    const nlohmann::json* angle = jsonmember::find(candidate, "angle");
    if (!angle) return std::nullopt;
    std::optional<double> degrees;
    if (angle->is_number()) {
        degrees = angle->get<double>();
    } else if (std::optional<double> value = jsonmember::real(*angle, "value")) {
        // The defaults leave the value unchanged when the unit or its converter is missing. A
        // value in radians, 1.5708 with coefficient 57.29578 and constant 0, becomes 90.0002 and
        // is then rounded to 90.
        double coefficient = 1;
        double constant = 0;
        const nlohmann::json* unit = jsonmember::find(*angle, "unit");
        if (const nlohmann::json* converter = unit ? jsonmember::find(*unit, "converter") : nullptr) {
            coefficient = jsonmember::real(*converter, "coefficient").value_or(1);
            constant = jsonmember::real(*converter, "constant").value_or(0);
        }
        degrees = *value * coefficient + constant;
    } else {
        degrees = jsonmember::real(candidate, "angleInDegrees");
    }
    if (!degrees) return std::nullopt;
    // Keeps one decimal: 92.34 becomes 923.4, then 923, then 92.3. An infinite or undefined angle
    // is reported as null, and the reading is still sent.
    const double rounded = std::round(*degrees * 10) / 10;
    nlohmann::json reading;
    reading["hinge"] = std::isfinite(rounded) ? nlohmann::json(rounded) : nlohmann::json();
    reading["valid"] = jsonmember::flag(candidate, "isAngleValid").value_or(true);
    return reading;
}

std::optional<nlohmann::json> motionReading(const nlohmann::json& candidate) {
    const nlohmann::json* properties = jsonmember::find(candidate, "properties");
    if (!properties || !properties->is_object()) return std::nullopt;
    nlohmann::json converted = nlohmann::json::object();
    // Members that pose::integer can't convert are dropped, so they are missing from "properties"
    // and come out as null if they are one of the two picked below.
    for (const auto& [key, value] : properties->items())
        if (std::optional<std::int64_t> number = pose::integer(value)) converted[key] = *number;
    // The contains check matters because operator[] on a mutable JSON object inserts a null for a
    // missing key, which would then show up in "properties".
    auto pick = [&](const char* key) { return converted.contains(key) ? converted[key] : nlohmann::json(); };
    nlohmann::json reading;
    reading["orientation"] = pick("propertyA");
    reading["posture"] = pick("propertyB");
    // The move has to come last: pick reads the same object by reference and would find nothing in
    // it afterwards.
    reading["properties"] = std::move(converted);
    return reading;
}

// "standByVisible" is required, while a missing "lockScreenVisible" only makes "lock_screen" null.
// The key is present either way, which lockScreenReading relies on.
std::optional<nlohmann::json> standByReading(const nlohmann::json& candidate) {
    std::optional<bool> standBy = jsonmember::flag(candidate, "standByVisible");
    if (!standBy) return std::nullopt;
    std::optional<bool> lockScreen = jsonmember::flag(candidate, "lockScreenVisible");
    nlohmann::json reading;
    reading["lock_screen"] = lockScreen ? nlohmann::json(*lockScreen) : nlohmann::json();
    reading["standby"] = *standBy;
    return reading;
}

// Takes the place of a follower the device has no stream for, so that feed can join three
// awaitables in every case. It completes at once and doesn't hold up the others.
quellink::Awaitable<void> nothing() {
    co_return;
}

// What the device's motion sensors can tell; none when it can't say.
quellink::Awaitable<std::optional<PropertyList>> motionCapabilities(const session::Tunnel& connection) {
    try {
        cds::CoreDeviceServiceClient client = co_await requests::coreDevice(connection, pose::deviceInfoService);
        PlistDictionary empty;
        co_return co_await client.invokeWithPlistAction(pose::motionFeature, capabilitiesAction, PropertyList(empty));
    } catch (...) {
        // A device that can't say what it senses has no feed; a
        // cancellation goes on up.
        libraryDiagnostic(std::current_exception());
        co_return std::nullopt;
    }
}

}  // namespace

namespace pose {

const char* streamName(StreamKind kind) {
    switch (kind) {
        case StreamKind::hingeAngle:
            return "hinge angle";
        case StreamKind::motionState:
            return "motion state";
        case StreamKind::standBy:
            break;
    }
    return "StandBy";
}

// Works in 128 bits because 64 bits of attoseconds end at about 18.4 seconds. The default 0.1 s
// gives high 0 and low 100000000000000000; 20 s gives high 1 and low 1553255926290448384.
std::pair<std::int64_t, std::uint64_t> attoseconds(double seconds) {
    __extension__ using Int128 = __int128;
    const double atto = std::round(seconds * 1e18);
    constexpr double limit = 170141183460469231731687303715884105728.0;  // 2^127
    Int128 value = 0;
    // The range is checked before the cast, since converting a double that the integer type can't
    // hold is undefined. The comparison is with 2^127 itself because the largest value, 2^127 - 1,
    // has no exact double.
    if (std::isnan(atto)) {
        value = 0;
    } else if (atto >= limit) {
        // Shifted as unsigned, because 2^127 doesn't fit the signed type. The lower limit is
        // likewise reached as -(2^127 - 1) - 1.
        value = static_cast<Int128>((static_cast<unsigned __int128>(1) << 127) - 1);
    } else if (atto <= -limit) {
        value = -static_cast<Int128>((static_cast<unsigned __int128>(1) << 127) - 1) - 1;
    } else {
        value = static_cast<Int128>(atto);
    }
    // Splitting the unsigned form keeps the two's complement bits: -1 attosecond becomes high -1
    // and low 18446744073709551615.
    const auto bits = static_cast<unsigned __int128>(value);
    return {static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 64)),
            static_cast<std::uint64_t>(bits)};
}

// Builds the threshold in the same value, unit and converter shape that hingeReading understands.
// Coefficient 1 and constant 0 mean that the value is already in the unit's own scale.
PlistDictionary hingeConfig(double thresholdDegrees, double intervalSeconds) {
    PlistDictionary converter{{"coefficient", PropertyList(1.0)}, {"constant", PropertyList(0.0)}};
    PlistDictionary unit{{"symbol", PropertyList("\xC2\xB0")},
                         {"converter", PropertyList(std::move(converter))}};
    PlistDictionary threshold{{"value", PropertyList(thresholdDegrees)},
                              {"unit", PropertyList(std::move(unit))}};
    const auto [high, low] = attoseconds(intervalSeconds);
    // The order is part of the format: the signed high half first, then the unsigned low half.
    PropertyList::Array interval{PropertyList(PlistInteger::fromSigned(high)),
                                 PropertyList(PlistInteger::fromUnsigned(low))};
    return PlistDictionary{{"changeThreshold", PropertyList(std::move(threshold))},
                           {"updateInterval", PropertyList(std::move(interval))}};
}

// Starting from 1 s the waits run 2, 4, 8, 16 and then 30, where 32 is cut to the limit and stays
// there.
std::chrono::seconds nextRetryDelay(std::chrono::seconds current) {
    return std::min(current * 2, longestRetry);
}

bool listsFeature(const session::Tunnel& connection, const char* feature) {
    const auto found = connection.rsd.services.find(deviceInfoService);
    // A service that isn't in the table and one that carries no feature list both count as not
    // having the feature.
    if (found == connection.rsd.services.end() || !found->second.features) return false;
    const auto& features = *found->second.features;
    return std::find(features.begin(), features.end(), feature) != features.end();
}

// Keeps the order of the candidates. The result is empty when none of them parses, so callers must
// not expect a reading for every streamed value.
std::vector<nlohmann::json> readings(const nlohmann::json& value, StreamKind kind) {
    std::vector<nlohmann::json> out;
    auto take = [&](const nlohmann::json& candidate) {
        std::optional<nlohmann::json> reading = kind == StreamKind::hingeAngle    ? hingeReading(candidate)
                                                : kind == StreamKind::motionState ? motionReading(candidate)
                                                                                  : standByReading(candidate);
        if (reading) out.push_back(std::move(*reading));
    };
    if (value.is_array()) {
        for (const auto& candidate : value) take(candidate);
    } else {
        take(value);
    }
    return out;
}

std::optional<std::int64_t> integer(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Tested before is_number_integer, which is true for unsigned numbers as well. A number above
    // the signed maximum gives no value here, whereas a fraction that is too large saturates
    // below.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        if (std::isnan(number)) return std::nullopt;
        // Compared with 2^63 because the signed maximum has no exact double. Infinities end up in
        // these two branches, and -2.7 passes both and becomes -2.
        if (number >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
        if (number <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(number);
    }
    // Unwraps nested single values step by step: [{"raw": 2}] becomes {"raw": 2} and then 2. Empty
    // containers and those with several members give no value.
    if (value.is_array() && value.size() == 1) return integer(value.front());
    if (value.is_object() && value.size() == 1) return integer(value.begin().value());
    return std::nullopt;
}

// Later readings replace earlier ones, but one whose "lock_screen" is null doesn't: a true
// followed by a null still gives the true.
std::optional<nlohmann::json> lockScreenReading(const nlohmann::json& value) {
    std::optional<nlohmann::json> last;
    for (auto& reading : readings(value, StreamKind::standBy))
        if (reading["lock_screen"].is_boolean()) last = std::move(reading);
    return last;
}

// Takes its arguments by value because the spawned task outlives the call to PoseFeed::start that
// made it.
quellink::Awaitable<void> feed(session::Tunnel connection, Callbacks callbacks) {
    co_await quellink::sleepFor(feedDelay);
    const std::optional<PropertyList> capabilities = co_await motionCapabilities(connection);
    if (!capabilities) co_return;
    const nlohmann::json described = json::fromPlist(*capabilities);
    // A missing flag differs from true as well, so the feed goes on only when the device
    // explicitly reports a hinge. The motion state and StandBy streams depend on this too.
    if (jsonmember::flag(described, "hingeAngle") != true) co_return;
    callbacks.log("pose: the device has a hinge (" + described.dump() + "): following it");

    const bool motion = jsonmember::flag(described, "deviceMotionState") == true;
    const bool standBy = listsFeature(connection, standByFeature);
    using namespace asio::experimental::awaitable_operators;
    auto hinge = follow(StreamKind::hingeAngle, connection, callbacks);
    auto state = motion ? follow(StreamKind::motionState, connection, callbacks) : nothing();
    auto standing = standBy ? follow(StreamKind::standBy, connection, callbacks) : nothing();
    // The followers only begin to run here, as an awaitable does nothing until it is awaited. The
    // operator waits for all three and cancels the others if one throws.
    co_await (std::move(hinge) && std::move(state) && std::move(standing));
}

quellink::Awaitable<void> follow(StreamKind kind, session::Tunnel connection, Callbacks callbacks) {
    const StreamAction named = streamAction(kind);
    const std::string name = streamName(kind);
    // Both variables live outside the loop: the delay carries over from one attempt to the next,
    // and only the first reading of the follower's whole life is logged.
    std::chrono::seconds delay = firstRetry;
    bool logged = false;
    for (;;) {
        std::string reason;
        try {
            cds::CoreDeviceServiceClient client =
                co_await requests::coreDevice(connection, deviceInfoService);
            // Set once the client is connected, so that a stream that simply ends has its reason
            // ready. An exception replaces it in the handlers below.
            reason = "the stream ended";
            cds::CoreDeviceStream stream = client.invokeStreamingAction(
                named.feature, named.action, quellink::xpc::XPCObject::fromPlist(streamInput(kind)));
            for (;;) {
                std::optional<PropertyList> value = co_await stream.next();
                if (!value) break;
                for (const nlohmann::json& reading : readings(json::fromPlist(*value), kind)) {
                    const std::string text = reading.dump();
                    if (!logged) callbacks.log("pose: " + name + " " + text);
                    logged = true;
                    // Reset by a reading, not by a successful connection. A stream that opens and
                    // ends again without one keeps backing off.
                    delay = firstRetry;
                    callbacks.event(TB_EVENT_POSE, 0, text);
                }
            }
        } catch (const StepFailure& failure) {
            reason = failure.text();
        } catch (...) {
            // As in motionCapabilities, a cancellation leaves through this call. If it were turned
            // into text, the loop would try again and the follower couldn't be ended.
            reason = libraryDiagnostic(std::current_exception());
        }
        callbacks.log("pose: the " + name + " stream stopped (" + reason + "); again in " +
                      std::to_string(delay.count()) + " s");
        // The wait stands after the handlers because co_await isn't allowed inside a catch block.
        // The log line above names this wait, and the delay is doubled only afterwards.
        co_await quellink::sleepFor(delay);
        delay = nextRetryDelay(delay);
    }
}

quellink::Awaitable<nlohmann::json> lockScreen(const session::Tunnel& connection) {
    if (!listsFeature(connection, standByFeature))
        throw StepFailure("the device doesn't say whether its Lock Screen shows");
    cds::CoreDeviceServiceClient client = co_await requests::coreDevice(connection, deviceInfoService);
    cds::CoreDeviceStream stream = client.invokeStreamingAction(
        standByFeature, standByAction, quellink::xpc::XPCObject::fromPlist(PropertyList(PlistDictionary())));
    // Two layers with different meanings: the outer is empty when the time limit ran out, the
    // inner when the stream ended without a value. The limit covers this wait only, not the
    // connecting before it.
    std::optional<std::optional<PropertyList>> first;
    std::string failed;
    try {
        first = co_await quellink::withTimeout(stream.next(), lockScreenLimit);
    } catch (...) {
        failed = "StandBy state: " + libraryDiagnostic(std::current_exception());
    }
    if (!failed.empty()) throw StepFailure(failed);
    if (!first) throw StepFailure("the StandBy state didn't come");
    if (!*first) throw StepFailure("the StandBy stream ended without a value");
    // Only the first streamed value is considered. If it holds no boolean "lockScreenVisible" the
    // request fails instead of waiting for the next one.
    std::optional<nlohmann::json> reading = lockScreenReading(json::fromPlist(**first));
    if (!reading) throw StepFailure("the StandBy state has no lockScreenVisible");
    co_return std::move(*reading);
}

}  // namespace pose

FeedTasks PoseFeed::start(asio::any_io_executor executor, const session::Tunnel& connection,
                          const Callbacks& callbacks) {
    // The motion feature alone decides; a device that lists only the StandBy feature gets no feed.
    if (!pose::listsFeature(connection, pose::motionFeature)) return FeedTasks();
    // Sharing the handle makes the closure copyable and keeps the task's handle alive for as long
    // as the returned FeedTasks holds the closure.
    auto task = std::make_shared<TaskHandle>(TaskHandle::spawn(executor, pose::feed(connection, callbacks)));
    return FeedTasks({[task] { task->end(); }});
}

}  // namespace tolvane::bridge
