#pragma once
// HEVC RTP payloads (RFC 7798 without DONL: single NAL units, aggregation
// packets, fragmentation units) turned into Annex B NAL units, with the
// last VPS, SPS and PPS in front of every IRAP picture that doesn't bring
// its own, and an access unit delimiter where the timestamp changes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "NalUnits.h"

namespace tolvane::quellink::displaystream::hevc {

// 00 00 00 01, then NAL type 35 (layer 0, temporal id 1), picture type 2.
inline constexpr std::uint8_t accessUnitDelimiter[7] = {0, 0, 0, 1, 0x46, 0x01, 0x50};
// Packets held waiting for a missing one before the gap is given up.
inline constexpr std::size_t maxPending = 128;

class HevcDepacketizer {
public:
    // One payload under its own sequence number; packets may come in any
    // order and are drained in sequence order.
    void push(std::uint16_t sequence, std::uint32_t timestamp, std::span<const std::uint8_t> payload);
    void drainInOrder();
    // Appends one complete NAL unit with its start code.
    void emitNal(std::span<const std::uint8_t> nal);

    std::vector<std::uint8_t>& output() { return output_; }
    std::vector<std::uint8_t> takeOutput();
    std::size_t pending() const { return pending_.size(); }

private:
    void payload(std::span<const std::uint8_t> payload);

    FragmentedUnit fragment_;
    std::vector<std::uint8_t> output_;
    std::optional<std::vector<std::uint8_t>> vps_;
    std::optional<std::vector<std::uint8_t>> sps_;
    std::optional<std::vector<std::uint8_t>> pps_;
    std::optional<std::uint32_t> lastTimestamp_;
    std::map<std::uint16_t, std::pair<std::uint32_t, std::vector<std::uint8_t>>> pending_;
    std::optional<std::uint16_t> next_;
    bool parameterSetsSent_ = false;
};

}  // namespace tolvane::quellink::displaystream::hevc
