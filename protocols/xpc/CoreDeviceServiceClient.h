#pragma once
// A CoreDevice feature service (app service, configuration, device control,
// pasteboard, display ...) over RemoteXPC: every request is one envelope
// dictionary naming the feature and/or action, with a fresh invocation id
// and the client's CoreDevice version; the device answers with one message
// holding "CoreDevice.output" (or "CoreDevice.error"), or, for a streaming
// action, a run of side-channel status messages.
//
//   auto client = co_await CoreDeviceServiceClient::create(std::move(stream));
//   PropertyList output = co_await client.invokeActionWithPlist(
//       "com.apple.coredevice.action.getreducemotion", PlistDictionary{});
//
// Replies are not matched to requests: a client has one request (or one
// stream) outstanding at a time, and the next message is the answer.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "RemoteXpcClient.h"
#include "XPCObject.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::quellink::coredevice {

// The CoreDevice version every request carries.
inline constexpr std::string_view coreDeviceVersion = "629.3";

// The envelope's keys.
namespace keys {
inline constexpr std::string_view protocolVersion = "CoreDevice.CoreDeviceDDIProtocolVersion";
inline constexpr std::string_view action = "CoreDevice.action";
inline constexpr std::string_view version = "CoreDevice.coreDeviceVersion";
inline constexpr std::string_view deviceIdentifier = "CoreDevice.deviceIdentifier";
inline constexpr std::string_view featureIdentifier = "CoreDevice.featureIdentifier";
inline constexpr std::string_view input = "CoreDevice.input";
inline constexpr std::string_view invocationIdentifier = "CoreDevice.invocationIdentifier";
inline constexpr std::string_view actionIdentifier = "CoreDevice.actionIdentifier";
inline constexpr std::string_view output = "CoreDevice.output";
inline constexpr std::string_view error = "CoreDevice.error";
inline constexpr std::string_view sideChannelStatus = "CoreDevice.XPCMessageKey.sideChannelStatus";
}  // namespace keys

// {"originalComponentsCount", "components", "stringValue"} of a version
// text: the pieces between "." that are unsigned 64-bit decimal numbers.
xpc::XPCDictionary createXpcVersionFromString(std::string_view version);

// The "CoreDevice.input" of a streaming action: the caller's input and the
// stream's side channel.
xpc::XPCDictionary buildStreamingInput(xpc::XPCObject input, const tolvane::Uuid& sideChannel);

// The whole request envelope, entries in their fixed order, with fresh
// random identifiers.
xpc::XPCDictionary buildEnvelope(std::optional<std::string_view> feature, xpc::XPCDictionary input,
                                 std::optional<std::string_view> action, std::int64_t protocolVersion);

// What one message of a stream says.
struct StreamEnd {
    bool operator==(const StreamEnd&) const = default;
};
using StreamResponse = std::variant<PropertyList::Array, StreamEnd>;
// The values a stream message delivers, or the end of the stream; a
// failure is thrown as the CoreDevice error.
StreamResponse parseStreamResponse(PropertyList message);

class CoreDeviceServiceClient;

// The messages of one streaming action, read as they are asked for. It
// uses its client exclusively until it is finished or dropped.
class CoreDeviceStream {
public:
    CoreDeviceStream(CoreDeviceServiceClient& client, std::string feature, std::optional<std::string> action,
                     xpc::XPCObject input);
    CoreDeviceStream(CoreDeviceStream&&) noexcept = default;
    CoreDeviceStream& operator=(CoreDeviceStream&&) = delete;

    // The next value, nothing once the stream is over; a failure (sending,
    // receiving or the device's) is thrown once and ends the stream. The
    // request goes out on the first call.
    Awaitable<std::optional<PropertyList>> next();
    bool finished() const { return state_ == State::finished; }

private:
    enum class State { notStarted, streaming, finished };

    CoreDeviceServiceClient* client_;
    std::string feature_;
    std::optional<std::string> action_;
    std::optional<xpc::XPCObject> input_;
    std::deque<PropertyList> pending_;
    State state_ = State::notStarted;
};

class CoreDeviceServiceClient {
public:
    // Starts RemoteXPC on the stream and opens its streams.
    static Awaitable<CoreDeviceServiceClient> create(OwnedStream stream);
    explicit CoreDeviceServiceClient(xpc::RemoteXpcClient inner);

    // A feature with an optional input dictionary; no action.
    Awaitable<PropertyList> invoke(std::string_view feature, std::optional<xpc::XPCDictionary> input = std::nullopt);
    // The same with a property-list input, which must be a dictionary.
    Awaitable<PropertyList> invokeWithPlist(std::string_view feature, const PropertyList& input);
    // An action with no feature (protocol version 2).
    Awaitable<PropertyList> invokeActionWithPlist(std::string_view action, const PropertyList& input);
    // Both identifiers (protocol version 2), with an input dictionary.
    Awaitable<PropertyList> invokeWithAction(std::string_view feature, std::string_view action,
                                             xpc::XPCDictionary input);
    // Both identifiers (protocol version 2).
    Awaitable<PropertyList> invokeWithPlistAction(std::string_view feature, std::string_view action,
                                                  const PropertyList& input);
    // A streaming action; nothing is sent until the stream is first read.
    CoreDeviceStream invokeStreamingAction(std::string feature, std::optional<std::string> action,
                                           xpc::XPCObject input);

    xpc::RemoteXpcClient& remoteXpc() { return inner_; }

private:
    Awaitable<PropertyList> invokeInner(std::optional<std::string_view> feature,
                                        std::optional<xpc::XPCDictionary> input, std::optional<std::string_view> action);

    xpc::RemoteXpcClient inner_;
};

}  // namespace tolvane::quellink::coredevice
