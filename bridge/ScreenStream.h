#pragma once
// The session's screen stream: starting it through the device's display
// service (the take-over of a stream already running, the offers, the
// fallbacks from the high-quality profile to the standard one and to video
// with the system-audio leg), controlling and stopping it, and the HID
// input path that comes with it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "protocols/displaystream/Offers.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/Async.h"
#include "protocols/quellink/ReadWrite.h"
#include "protocols/xpc/RsdHandshake.h"
#include "protocols/xpc/XPCObject.h"
#include "CommandQueue.h"
#include "Displays.h"
#include "Link.h"
#include "StepFailure.h"
#include "StreamHealth.h"
#include "StreamOwnership.h"

namespace tolvane::bridge {

class Callbacks;

namespace session {
struct Tunnel;
}

namespace stream {

enum class Profile { Standard, High };

// What the start tells the device about this side.
struct Endpoints {
    std::string receiverAddress;  // this side's address on the link
    std::string senderAddress;    // the device's
    quellink::displaystream::negotiation::CallInfoBlob callInfo;
    std::uint32_t videoSsrc = 0;
    std::uint16_t videoPort = 0;
};

// The call info every start sends.
quellink::displaystream::negotiation::CallInfoBlob streamCallInfo();

// The link numbers gathered since the last call of Media::takeLink.
struct LinkNumbers {
    std::uint64_t lost = 0;
    std::uint64_t packets = 0;
    std::chrono::steady_clock::duration late{};
};

// The running screen stream of a session.
class Media {
public:
    // Negotiates the stream toward `display` and starts delivering frames
    // through the video callback; throws StepFailure with the failure
    // text. `streamId` is the client session identifier (UUID text).
    static quellink::Awaitable<Media> start(const displays::Shown& display, const session::Tunnel& connection,
                                            const Callbacks& callbacks, bool standard, std::string streamId);
    // The same on a link and its RSD handshake.
    static quellink::Awaitable<Media> start(Link& link, const quellink::rsd::RsdHandshake& rsd,
                                            const Callbacks& callbacks, displays::Shown display,
                                            const tolvane::Uuid& sessionId, bool standard);

    // A stream made of its parts (the session's tests make their own).
    Media(Profile profile, displays::Shown display, std::string streamId, std::shared_ptr<Health> health,
          std::function<void()> keyframe, std::function<quellink::Awaitable<void>()> stop,
          std::function<quellink::Awaitable<Owner>()> owner = nullptr);
    Media(Media&&) noexcept = default;
    Media& operator=(Media&&) noexcept = default;

    // The profile the start asked for (not the one negotiated).
    Profile profile() const { return profile_; }
    const displays::Shown& display() const { return display_; }
    const std::string& streamId() const { return streamId_; }
    Health& health() { return *health_; }
    // Asks the stream for a key frame; nothing when its channel has closed.
    void requestKeyframe() const;
    // Ends the receive tasks and releases the device's stream when it is
    // this session's; nothing once a release was confirmed.
    quellink::Awaitable<void> stop();
    // Who runs the device's streams; throws StepFailure "server status: …".
    quellink::Awaitable<Owner> owner();
    // Since the last datagram (since the start before the first).
    std::chrono::steady_clock::duration idle() const;
    // The lost and packet counts and the worst lateness, reset to zero.
    LinkNumbers takeLink();

private:
    Profile profile_;
    displays::Shown display_;
    std::string streamId_;
    std::shared_ptr<Health> health_;
    std::function<void()> keyframe_;
    std::function<quellink::Awaitable<void>()> stop_;
    std::function<quellink::Awaitable<Owner>()> owner_;
};

// Releases this session's stream through a fresh display-service
// connection, within 4 seconds, with one log event for the outcome: true
// when the release was confirmed.
quellink::Awaitable<bool> stopOnTunnel(Link& link, const quellink::rsd::RsdHandshake& rsd,
                                       const Callbacks& callbacks, const tolvane::Uuid& sessionId);
quellink::Awaitable<void> stopOnTunnel(const session::Tunnel& connection, const Callbacks& callbacks,
                                       const std::string& streamId);

}  // namespace stream

namespace session {

// The text Hid::apply fails with when no HID service is connected.
inline constexpr const char* hidNotConnected = "the device's HID service isn't connected";

// The session's HID connection: its Indigo and universal HID services (each
// may be missing), the display it serves and when it was last connected.
class Hid {
public:
    // Throws StepFailure with the failure code.
    static quellink::Awaitable<Hid> connect(const Tunnel& connection);

    // A service of the connection, as the screen streaming work makes them.
    struct Service {
        virtual ~Service() = default;
    };

    Hid() = default;
    explicit Hid(displays::Shown display, std::unique_ptr<Service> indigo = nullptr,
                 std::unique_ptr<Service> universal = nullptr);
    Hid(Hid&&) noexcept = default;
    Hid& operator=(Hid&&) noexcept = default;

    bool hasIndigo() const { return indigo_ != nullptr; }
    bool hasUniversal() const { return universal_ != nullptr; }
    const displays::Shown& display() const { return display_; }
    std::chrono::steady_clock::time_point lastAttempt() const { return lastAttempt_; }

    // Applies one command; throws StepFailure with the error text.
    quellink::Awaitable<void> apply(const Command& command);
    // Connects the services again for the same display.
    quellink::Awaitable<Hid> reconnect(const Tunnel& connection);
    // Sends one report to a service of the universal HID service; throws
    // QuellinkError (StepFailure with hidNotConnected without one).
    quellink::Awaitable<void> sendReport(std::uint64_t serviceId, std::vector<std::uint8_t> report);

private:
    std::unique_ptr<Service> indigo_;
    std::unique_ptr<Service> universal_;
    displays::Shown display_;
    std::chrono::steady_clock::time_point lastAttempt_ = std::chrono::steady_clock::now();
};

}  // namespace session
}  // namespace tolvane::bridge
