#pragma once
// The session's screen stream: starting it through the device's display
// service (the take-over of a stream already running, the offers, the
// fallbacks from the high-quality profile to the standard one and to video
// with the system-audio leg), and controlling and stopping it. The HID
// input path is HidSession.h.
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

}  // namespace tolvane::bridge
