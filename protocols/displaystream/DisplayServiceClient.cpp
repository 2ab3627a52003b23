/*
 * Sends start, status and stop requests to a device's display service and builds the dictionary
 * that a start carries. Each request goes through the one inner client held here, which fromStream
 * creates from the stream it takes over. A caller builds its parameters with the audio or video
 * builder, both thin fronts for buildStartParameters, and passes the result to startMediaStream.
 */
#include "DisplayServiceClient.h"

#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/ServiceErrors.h"

namespace tolvane::quellink::displaystream {

// The object is built only once create has finished, so a failure there reaches the caller and
// leaves no half-made client.
Awaitable<DisplayServiceClient> DisplayServiceClient::fromStream(OwnedStream stream) {
    co_return DisplayServiceClient(co_await coredevice::CoreDeviceServiceClient::create(std::move(stream)));
}

DisplayServiceClient::DisplayServiceClient(coredevice::CoreDeviceServiceClient inner) : inner_(std::move(inner)) {}

Awaitable<PropertyList> DisplayServiceClient::startMediaStream(xpc::XPCDictionary parameters) {
    // With its action beside its feature, as the platform's own tools send it.
    co_return co_await inner_.invokeWithAction(startMediaStreamFeature, startMediaStreamAction, std::move(parameters));
}

Awaitable<PropertyList> DisplayServiceClient::status() {
    // An input is always sent, empty or not.
    PropertyList empty{PlistDictionary{}};
    // The input is a local of this coroutine, so it stays alive in the coroutine's frame until the
    // awaited call has finished, even if that call keeps only a reference.
    co_return co_await inner_.invokeWithPlist(serverStatusFeature, empty);
}

Awaitable<void> DisplayServiceClient::stopAll() {
    PlistDictionary input;
    input.set("stopAll", PropertyList(true));
    PropertyList wrapped(std::move(input));
    try {
        co_await inner_.invokeWithPlistAction(stopMediaStreamFeature, stopMediaStreamAction, wrapped);
    } catch (const QuellinkError& error) {
        // Whatever the answer holds is success, an answer without output too.
        static const std::string noOutput =
            coreDeviceError(CoreDeviceError{CoreDeviceErrorKind::MissingField, std::string(coredevice::keys::output)})
                .debugText();
        // Errors are told apart by their debug text: one that reads like a missing output field
        // ends the call normally, and any other is rethrown unchanged. The text to compare with is
        // built once, on the first error.
        if (error.debugText() != noOutput) throw;
    }
}

// Signed and wrapped, unlike the ports and the timeout of a start request, which go as bare
// unsigned numbers.
xpc::XPCDictionary codableInt(std::int64_t value) {
    xpc::XPCDictionary out;
    out.set("int", xpc::XPCObject(value));
    return out;
}

xpc::XPCDictionary buildStartParameters(std::string_view kind, std::string_view receiverIp, std::uint16_t receiverPort,
                                        std::string_view senderIp, std::uint16_t senderPort,
                                        std::span<const std::uint8_t> offer, std::uint64_t clientSupportedFeatures,
                                        const tolvane::Uuid& sessionId, std::optional<std::uint64_t> displayId) {
    using xpc::XPCObject;
    xpc::XPCDictionary options;
    options.set("AVCMediaStreamNegotiatorTransportProtocolType", XPCObject(codableInt(2)));
    options.set("AVCMediaStreamNegotiatorAccessNetworkType", XPCObject(codableInt(1)));
    xpc::XPCDictionary session;
    session.set("uuid", XPCObject(sessionId));
    options.set("avcMediaStreamOptionClientSessionID", XPCObject(std::move(session)));
    // The presence of an id counts, not its value: display 0 still gets both entries. An id of
    // 2^64 - 1 is sent as -1.
    if (displayId) {
        xpc::XPCDictionary mode;
        mode.set("string", XPCObject("DisplayByID"));
        options.set("CoreDeviceVideoDisplayMode", XPCObject(std::move(mode)));
        // Its bits as they are: an id above the signed range goes as a negative number.
        options.set("VideoStreamForDisplayID", XPCObject(codableInt(static_cast<std::int64_t>(*displayId))));
    }
    xpc::XPCDictionary out;
    out.set("receiverIP", XPCObject(std::string(receiverIp)));
    // The explicit 64-bit type selects the unsigned number; a bare 16-bit port would leave the
    // choice of constructor to overload resolution.
    out.set("receiverPort", XPCObject(std::uint64_t{receiverPort}));
    out.set("senderIP", XPCObject(std::string(senderIp)));
    out.set("senderPort", XPCObject(std::uint64_t{senderPort}));
    out.set("timeout", XPCObject(std::uint64_t{3600}));
    out.set("type", XPCObject(std::string(kind)));
    out.set("direction", XPCObject("output"));
    // The offer is copied, as are the addresses and the kind, so the caller's views need to last
    // only until this returns.
    out.set("negotiatorOffer", XPCObject(XPCObject::Data(offer.begin(), offer.end())));
    out.set("clientSupportedFeatures", XPCObject(clientSupportedFeatures));
    out.set("options", XPCObject(std::move(options)));
    return out;
}

xpc::XPCDictionary buildStartAudioParameters(std::string_view receiverIp, std::uint16_t receiverPort,
                                             std::string_view senderIp, std::uint16_t senderPort,
                                             std::span<const std::uint8_t> offer,
                                             std::uint64_t clientSupportedFeatures, const tolvane::Uuid& sessionId) {
    // The empty id is what keeps the display entries out of an audio request.
    return buildStartParameters("audio", receiverIp, receiverPort, senderIp, senderPort, offer,
                                clientSupportedFeatures, sessionId, std::nullopt);
}

xpc::XPCDictionary buildStartVideoParameters(std::string_view receiverIp, std::uint16_t receiverPort,
                                             std::string_view senderIp, std::uint16_t senderPort,
                                             std::span<const std::uint8_t> offer,
                                             std::uint64_t clientSupportedFeatures, const tolvane::Uuid& sessionId,
                                             std::uint64_t displayId) {
    // The plain id becomes a filled optional here, so a video request has the display entries for
    // whatever id is passed.
    return buildStartParameters("video", receiverIp, receiverPort, senderIp, senderPort, offer,
                                clientSupportedFeatures, sessionId, displayId);
}

}  // namespace tolvane::quellink::displaystream
