#include "appledevice/RtpSender.h"

#include "appledevice/DeviceScreen.h"

namespace tolvane::appledevice {

std::vector<RtpPayload> packetize(VideoCodec, std::span<const std::uint8_t>, std::size_t) { return {}; }
std::vector<std::uint8_t> rtpPacket(std::uint8_t, bool, std::uint16_t, std::uint32_t, std::uint32_t,
                                    std::span<const std::uint8_t>) {
    return {};
}

struct RtpSender::Impl {
    RtpSenderSettings settings;
};

RtpSender::RtpSender(DeviceScreen&, RtpSenderSettings settings) : impl_(std::make_unique<Impl>()) {
    impl_->settings = std::move(settings);
}
RtpSender::~RtpSender() = default;
void RtpSender::start() {}
void RtpSender::stop() {}
void RtpSender::requestKeyFrame() {}
RtpSender::Counters RtpSender::counters() const { return {}; }
std::uint16_t RtpSender::localPort() const { return 0; }
const RtpSenderSettings& RtpSender::settings() const { return impl_->settings; }

}  // namespace tolvane::appledevice
