#pragma once
// The virtual iPhone's side of a CoreDevice feature service over RemoteXPC:
// each request envelope that wants a reply is routed by its action
// identifier (or, without one, its feature identifier) to a responder,
// whose messages go back on the reply stream. A streaming action answers
// with side-channel status messages; a plain invocation with one message
// holding "CoreDevice.output" or "CoreDevice.error". Requests that name
// nothing known are answered with the device's error.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RemoteXpcServer.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::appledevice {

// The flags of a RemoteXPC answer that carries a body: AlwaysSet | DataFlag.
inline constexpr std::uint32_t xpcAnswerFlags = 0x101;

// One request as it arrived.
struct CoreDeviceRequest {
    quellink::xpc::XPCObject body;  // with its XPC kinds
    std::optional<std::string> feature;
    std::optional<std::string> action;
    // "CoreDevice.input" (for a streaming action, its "actualInput").
    PropertyList input;
    bool streaming = false;
};

class CoreDeviceFeatureService {
public:
    // The message bodies that answer one request, sent in order (a real
    // service answers with dictionaries; anything else tests a client).
    using Responder = std::function<std::vector<PropertyList>(const CoreDeviceRequest&)>;

    CoreDeviceFeatureService();

    // Answers requests whose action identifier (or feature identifier, when
    // they have no action) is `identifier`. Requests that are no envelope
    // (a dictionary of their own with a "featureIdentifier") route by that.
    void on(const std::string& identifier, Responder responder);

    // The handler of one connection.
    std::shared_ptr<RemoteXpcConnection::Handler> handler();

    // Every request received so far (for tests).
    std::vector<CoreDeviceRequest> received() const;

    // A plain invocation's answer.
    static PlistDictionary output(PropertyList value);
    // The device's error, as it describes one.
    static PlistDictionary error(const std::string& description, std::int64_t code = 1);
    // A stream's messages: one pushing message per batch, then the end.
    static std::vector<PropertyList> stream(const std::vector<PropertyList::Array>& batches);
    static PlistDictionary pushing(PropertyList::Array elements);
    static PlistDictionary finishStreaming();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tolvane::appledevice
