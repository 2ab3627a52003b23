#include "VideoReceive.h"

#include "Link.h"

namespace tolvane::bridge::stream {

struct KeyframeRequests::State {};
struct KeyframeSender::Token {};

std::pair<KeyframeSender, KeyframeRequests> KeyframeRequests::make(asio::any_io_executor) {
    return {KeyframeSender(std::make_shared<KeyframeSender::Token>()), KeyframeRequests(std::make_shared<State>())};
}
quellink::Awaitable<bool> KeyframeRequests::next() { co_return false; }
void KeyframeSender::request() const {}

bool rtcpEnabled() { return true; }

quellink::Awaitable<void> receiveVideo(Udp, Callbacks, KeyframeRequests, std::shared_ptr<Health>, std::uint32_t,
                                       bool) {
    co_return;
}
quellink::Awaitable<void> drainAudio(Udp, std::uint32_t) { co_return; }
Delivered deliver(std::vector<reorder::Released>&, Frames&, const FrameSink&) { return {}; }

}  // namespace tolvane::bridge::stream
