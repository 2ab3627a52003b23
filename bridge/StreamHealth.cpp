#include "StreamHealth.h"

#include "Link.h"

namespace tolvane::bridge::stream {

std::optional<double> Lateness::senderReport(std::uint32_t, double) { return std::nullopt; }
Clock::duration Lateness::frame(std::uint32_t, Clock::time_point) { return {}; }
void Feedback::track(std::uint16_t, Health& health) { ++health.packets; }
std::vector<quellink::displaystream::rtcp::ReportBlock> Feedback::reportBlock(Clock::time_point) const { return {}; }

quellink::Awaitable<void> send(std::span<const std::uint8_t>, Udp&, std::optional<std::uint16_t>) { co_return; }
quellink::Awaitable<void> acknowledge(std::span<const std::uint32_t>, Udp&, Feedback&, bool, bool,
                                      Clock::time_point) {
    co_return;
}
quellink::Awaitable<void> requestKeyframe(Udp&, Feedback&, Clock::time_point) { co_return; }

}  // namespace tolvane::bridge::stream
