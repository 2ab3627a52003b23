#include "StreamFrames.h"

#include <utility>

namespace tolvane::bridge::stream {

using quellink::displaystream::h264::H264Depacketizer;
using quellink::displaystream::hevc::HevcDepacketizer;

Depacketizer::Depacketizer(bool h264) {
    if (h264) active_.emplace<H264Depacketizer>();
}

void Depacketizer::push(std::uint32_t timestamp, std::span<const std::uint8_t> payload) {
    if (auto* hevc = std::get_if<HevcFront>(&active_)) {
        ++hevc->counter;
        hevc->depacketizer.push(hevc->counter, timestamp, payload);
        return;
    }
    std::get<H264Depacketizer>(active_).push(payload);
}

void Depacketizer::lost() {
    if (auto* hevc = std::get_if<HevcFront>(&active_)) {
        // Everything the HEVC side knew goes; the numbering goes on.
        hevc->depacketizer = HevcDepacketizer();
        return;
    }
    std::get<H264Depacketizer>(active_).lost();
}

std::vector<std::uint8_t>& Depacketizer::output() {
    if (auto* hevc = std::get_if<HevcFront>(&active_)) return hevc->depacketizer.output();
    return std::get<H264Depacketizer>(active_).output();
}

Frames::Frames(bool h264) : depacketizer_(h264) { buffer_.reserve(initialCapacity); }

bool Frames::packet(std::uint32_t timestamp, bool marker, std::span<const std::uint8_t> payload, bool lost,
                    const FrameSink& sink) {
    if (lost) depacketizer_.lost();
    if (current_ && *current_ != timestamp && !buffer_.empty()) {
        // The marker of the previous access unit never came.
        sink(buffer_, *current_);
        buffer_.clear();
    }
    current_ = timestamp;
    if (dropping_) {
        if (*dropping_ == timestamp) return false;
        dropping_.reset();
    }
    depacketizer_.push(timestamp, payload);
    std::vector<std::uint8_t>& produced = depacketizer_.output();
    if (produced.size() > maxAccessUnitBytes - buffer_.size()) {
        // Larger than any picture of this stream: the whole access unit is
        // dropped, with the packets of it still to come, and the
        // depacketizer starts afresh (the next key picture brings it back).
        produced.clear();
        buffer_.clear();
        depacketizer_.lost();
        dropping_ = timestamp;
        ++dropped_;
        return false;
    }
    buffer_.insert(buffer_.end(), produced.begin(), produced.end());
    produced.clear();
    if (marker && !buffer_.empty()) {
        sink(buffer_, timestamp);
        buffer_.clear();
        return true;
    }
    return false;
}

std::uint64_t Frames::takeDropped() { return std::exchange(dropped_, 0); }

}  // namespace tolvane::bridge::stream
