#pragma once
// H.264 RTP payloads (RFC 6184, non-interleaved: single NAL units, STAP-A,
// FU-A) turned into Annex B NAL units, with the last SPS and PPS put in
// front of every IDR picture that doesn't bring its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "NalUnits.h"

namespace tolvane::quellink::displaystream::h264 {

class H264Depacketizer {
public:
    // One payload, in sequence order.
    void push(std::span<const std::uint8_t> payload);
    // Packets before the next one are missing: the unit being rebuilt is
    // dropped; the stored parameter sets stay.
    void lost();
    // Appends one complete NAL unit with its start code.
    void emitNal(std::span<const std::uint8_t> nal);

    std::vector<std::uint8_t>& output() { return output_; }
    // Moves the bytes produced so far out, leaving the output empty.
    std::vector<std::uint8_t> takeOutput();

    const std::optional<std::vector<std::uint8_t>>& sps() const { return sps_; }
    const std::optional<std::vector<std::uint8_t>>& pps() const { return pps_; }

private:
    void configurationRecord(std::span<const std::uint8_t> nal);

    FragmentedUnit fragment_;
    std::vector<std::uint8_t> output_;
    std::optional<std::vector<std::uint8_t>> sps_;
    std::optional<std::vector<std::uint8_t>> pps_;
    bool parameterSetsSent_ = false;
};

}  // namespace tolvane::quellink::displaystream::h264
