#include "StreamFrames.h"

namespace tolvane::bridge::stream {

Depacketizer::Depacketizer(bool h264) {
    if (h264) active_.emplace<quellink::displaystream::h264::H264Depacketizer>();
}
void Depacketizer::push(std::uint32_t, std::span<const std::uint8_t>) {}
void Depacketizer::lost() {}
std::vector<std::uint8_t>& Depacketizer::output() {
    if (auto* hevc = std::get_if<HevcFront>(&active_)) return hevc->depacketizer.output();
    return std::get<quellink::displaystream::h264::H264Depacketizer>(active_).output();
}

Frames::Frames(bool h264) : depacketizer_(h264) { buffer_.reserve(initialCapacity); }
bool Frames::packet(std::uint32_t, bool, std::span<const std::uint8_t>, bool, const FrameSink&) { return false; }
std::uint64_t Frames::takeDropped() { return std::exchange(dropped_, 0); }

}  // namespace tolvane::bridge::stream
