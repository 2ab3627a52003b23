#pragma once
// The client of a device's CoreDevice display service: start a media
// stream, read the stream server's status, stop all media streams; and the
// parameter dictionary a start request carries (keys in wire order).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/Async.h"
#include "protocols/quellink/ReadWrite.h"
#include "protocols/xpc/CoreDeviceServiceClient.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::quellink::displaystream {

inline constexpr std::string_view startMediaStreamFeature = "com.apple.coredevice.feature.startmediastream";
inline constexpr std::string_view startMediaStreamAction = "com.apple.coredevice.action.mediastreamstart";
inline constexpr std::string_view serverStatusFeature = "com.apple.coredevice.feature.getmediastreamserverstatus";
inline constexpr std::string_view stopMediaStreamFeature = "com.apple.coredevice.feature.stopmediastream";
inline constexpr std::string_view stopMediaStreamAction = "com.apple.coredevice.action.mediastreamstop";

class DisplayServiceClient {
public:
    static constexpr std::string_view rsdName = "com.apple.coredevice.displayservice";

    static Awaitable<DisplayServiceClient> fromStream(OwnedStream stream);
    explicit DisplayServiceClient(coredevice::CoreDeviceServiceClient inner);

    // The start answer's output, unread; throws QuellinkError.
    Awaitable<PropertyList> startMediaStream(xpc::XPCDictionary parameters);
    // The stream server status; throws QuellinkError.
    Awaitable<PropertyList> status();
    // Stops every stream of the device's stream server; throws QuellinkError.
    Awaitable<void> stopAll();

private:
    coredevice::CoreDeviceServiceClient inner_;
};

// {"int": value}
xpc::XPCDictionary codableInt(std::int64_t value);

// The start parameters: audio without display entries, video with them.
xpc::XPCDictionary buildStartParameters(std::string_view kind, std::string_view receiverIp, std::uint16_t receiverPort,
                                        std::string_view senderIp, std::uint16_t senderPort,
                                        std::span<const std::uint8_t> offer, std::uint64_t clientSupportedFeatures,
                                        const tolvane::Uuid& sessionId, std::optional<std::uint64_t> displayId);
xpc::XPCDictionary buildStartAudioParameters(std::string_view receiverIp, std::uint16_t receiverPort,
                                             std::string_view senderIp, std::uint16_t senderPort,
                                             std::span<const std::uint8_t> offer,
                                             std::uint64_t clientSupportedFeatures, const tolvane::Uuid& sessionId);
xpc::XPCDictionary buildStartVideoParameters(std::string_view receiverIp, std::uint16_t receiverPort,
                                             std::string_view senderIp, std::uint16_t senderPort,
                                             std::span<const std::uint8_t> offer,
                                             std::uint64_t clientSupportedFeatures, const tolvane::Uuid& sessionId,
                                             std::uint64_t displayId);

}  // namespace tolvane::quellink::displaystream
