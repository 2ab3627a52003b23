#include "H264.h"

namespace tolvane::quellink::displaystream::h264 {

void H264Depacketizer::push(std::span<const std::uint8_t>) {}
void H264Depacketizer::lost() {
    fragment_.clear();
    inFragment_ = false;
}
void H264Depacketizer::emitNal(std::span<const std::uint8_t>) {}
void H264Depacketizer::append(std::span<const std::uint8_t>) {}
void H264Depacketizer::configurationRecord(std::span<const std::uint8_t>) {}
std::vector<std::uint8_t> H264Depacketizer::takeOutput() { return std::move(output_); }

}  // namespace tolvane::quellink::displaystream::h264
