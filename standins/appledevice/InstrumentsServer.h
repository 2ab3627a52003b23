#pragma once
// The virtual iPhone's instruments server, "com.apple.instruments.dtservicehub":
// DTX over a plain TCP connection of the tunnel (a developer service,
// listed only while the disk image is mounted). It sends its capabilities
// on channel 0, opens the service channels a host asks for
// ("_requestChannelWithCode:identifier:"), and answers on them:
//   com.apple.instruments.server.services.deviceinfo      runningProcesses,
//       directoryListingForPath:, hardwareInformation, sysmonProcessAttributes,
//       sysmonSystemAttributes, nameForUID:
//   com.apple.instruments.server.services.processcontrol  killPid:, sendSignal:toPid:,
//       launchSuspendedProcessWithDevicePath:bundleIdentifier:environment:arguments:options:,
//       processIdentifierForBundleIdentifier:, isRunningPid:
// and the channels other services register (InstrumentsChannelRegistration).
// A channel or selector it doesn't serve, and a call that fails, are
// answered with an error message carrying an NSError.
//
// A service adds a channel with a static registration in its own .cpp:
//
//   const InstrumentsChannelRegistration where{"com.apple.instruments.server.services.x",
//       [](InstrumentsChannelContext& context) { return std::make_unique<MyChannel>(context); }};
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "protocols/plist/PropertyList.h"

namespace tolvane::quellink::dtx {
struct Message;
}

namespace tolvane::appledevice {

class DeviceProcesses;
class DeviceState;
class DtxSocket;

// What a registered channel is given when a host opens it: the device, the
// connection (to send the host messages of its own, from any thread, while
// the channel lives), the channel's code and a number telling this
// connection from the device's others.
struct InstrumentsChannelContext {
    DeviceState& device;
    DtxSocket& socket;
    std::int32_t code = 0;
    std::uint64_t connection = 0;
};

// One opened channel of a registered service; dropped when the host
// cancels the channel or the connection ends.
class InstrumentsChannel {
  public:
    // A host call on the channel: what goes back as the reply's payload
    // when the host wants one (an error dictionary, a value, or nothing).
    struct Answer {
        std::optional<PropertyList> payload;
        // False leaves the call unanswered, as a device that hangs does.
        bool reply = true;
        // A refusal: answered with an error message carrying an NSError of
        // this description in place of the payload.
        std::optional<std::string> failure;
    };
    virtual ~InstrumentsChannel() = default;
    virtual Answer call(const quellink::dtx::Message& message, const std::string& selector) = 0;
};

// Registers a channel by its identifier when the program starts.
struct InstrumentsChannelRegistration {
    using Factory = std::function<std::unique_ptr<InstrumentsChannel>(InstrumentsChannelContext&)>;
    InstrumentsChannelRegistration(std::string identifier, Factory factory);
};

// A refused call's answer: an error message (not a reply) whose NSError
// has this description, as the device's server refuses.
InstrumentsChannel::Answer instrumentsFailure(const std::string& description);
// The refusal of a selector the channel's service doesn't serve, in the
// device's words.
InstrumentsChannel::Answer instrumentsUnknownSelector(const std::string& service, const std::string& selector);

class InstrumentsServer {
  public:
    static constexpr const char* serviceName = "com.apple.instruments.dtservicehub";

    // The whole server, registered channels included.
    explicit InstrumentsServer(DeviceState& device);
    // Only the process channels, over these processes.
    explicit InstrumentsServer(DeviceProcesses& processes) : processes_(processes) {}

    // Serves one connection (the socket, which it closes) until the host
    // leaves or sends what isn't DTX; the reason it ended.
    std::string serve(int fd);

  private:
    DeviceProcesses& processes_;
    DeviceState* device_ = nullptr;
};

}  // namespace tolvane::appledevice
