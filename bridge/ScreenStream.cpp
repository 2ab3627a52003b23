#include "ScreenStream.h"

#include <nlohmann/json.hpp>

#include "ConnectionAttempt.h"

namespace tolvane::bridge {

namespace {

// The services behind these operations come with the screen streaming work.
constexpr const char* streamNotServed = "the screen stream isn't served by this bridge yet";

}  // namespace

namespace stream {

quellink::displaystream::negotiation::CallInfoBlob streamCallInfo() {
    quellink::displaystream::negotiation::CallInfoBlob info;
    info.field1 = 0;
    info.field2 = 1;
    auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    info.field3 = bytes("Mac17,7");
    info.field4 = bytes("2205.3.1");
    info.field5 = bytes("25F71");
    return info;
}

Media::Media(Profile profile, displays::Shown display, std::string streamId, std::shared_ptr<Health> health,
             std::function<void()> keyframe, std::function<quellink::Awaitable<void>()> stop,
             std::function<quellink::Awaitable<Owner>()> owner)
    : profile_(profile),
      display_(std::move(display)),
      streamId_(std::move(streamId)),
      health_(std::move(health)),
      keyframe_(std::move(keyframe)),
      stop_(std::move(stop)),
      owner_(std::move(owner)) {}

void Media::requestKeyframe() const {
    if (keyframe_) keyframe_();
}

quellink::Awaitable<void> Media::stop() {
    if (stop_) co_await stop_();
}

quellink::Awaitable<Owner> Media::owner() {
    if (!owner_) throw StepFailure("server status: no display service");
    co_return co_await owner_();
}

std::chrono::steady_clock::duration Media::idle() const { return std::chrono::steady_clock::now() - health_->lastPacket; }

LinkNumbers Media::takeLink() {
    LinkNumbers numbers{health_->lost > 0 ? static_cast<std::uint64_t>(health_->lost) : 0, health_->packets,
                        health_->late};
    health_->lost = 0;
    health_->packets = 0;
    health_->late = {};
    return numbers;
}

quellink::Awaitable<Media> Media::start(Link&, const quellink::rsd::RsdHandshake&, const Callbacks&, displays::Shown,
                                        const tolvane::Uuid&, bool) {
    throw StepFailure(streamNotServed);
    co_return Media(Profile::High, {}, {}, nullptr, nullptr, nullptr);
}

quellink::Awaitable<Media> Media::start(const displays::Shown& display, const session::Tunnel& connection,
                                        const Callbacks& callbacks, bool standard, std::string streamId) {
    std::optional<tolvane::Uuid> sessionId = tolvane::Uuid::parse(streamId);
    if (!sessionId) throw StepFailure("the stream identifier " + streamId + " is no UUID");
    Link link = connection.link;
    co_return co_await start(link, connection.rsd, callbacks, display, *sessionId, standard);
}

quellink::Awaitable<bool> stopOnTunnel(Link&, const quellink::rsd::RsdHandshake&, const Callbacks&,
                                       const tolvane::Uuid&) {
    co_return false;
}

quellink::Awaitable<void> stopOnTunnel(const session::Tunnel& connection, const Callbacks& callbacks,
                                       const std::string& streamId) {
    std::optional<tolvane::Uuid> sessionId = tolvane::Uuid::parse(streamId);
    if (!sessionId) co_return;
    Link link = connection.link;
    co_await stopOnTunnel(link, connection.rsd, callbacks, *sessionId);
}

}  // namespace stream

}  // namespace tolvane::bridge
