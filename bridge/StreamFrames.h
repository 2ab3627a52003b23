#pragma once
// From ordered RTP payloads to whole access units: the depacketizer of the
// stream's codec and the frame assembler that decides where an access unit
// ends (the marker bit, or a new timestamp when the marker never came).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "protocols/displaystream/H264.h"
#include "protocols/displaystream/Hevc.h"

namespace tolvane::bridge::stream {

// The HEVC depacketizer and the numbers the front gives its packets.
struct HevcFront {
    quellink::displaystream::hevc::HevcDepacketizer depacketizer;
    std::uint16_t counter = 0;
};

// The H.264 or HEVC depacketizer behind one front. HEVC payloads are
// numbered by the front itself, since they reach it in order already.
class Depacketizer {
public:
    explicit Depacketizer(bool h264);

    void push(std::uint32_t timestamp, std::span<const std::uint8_t> payload);
    void lost();
    std::vector<std::uint8_t>& output();
    bool h264() const { return std::holds_alternative<quellink::displaystream::h264::H264Depacketizer>(active_); }

private:
    std::variant<HevcFront, quellink::displaystream::h264::H264Depacketizer> active_;
};

// Gets each finished access unit (Annex B) with its RTP timestamp; the
// bytes are lent for the call.
using FrameSink = std::function<void(std::span<const std::uint8_t> accessUnit, std::uint32_t timestamp)>;

// An access unit that grows past this is dropped whole, with the rest of its
// packets; the depacketizer starts afresh and the drop is counted.
inline constexpr std::size_t maxAccessUnitBytes = 16 * 1024 * 1024;

class Frames {
public:
    static constexpr std::size_t initialCapacity = 512 * 1024;

    explicit Frames(bool h264);

    // True when this packet's marker completed an access unit.
    bool packet(std::uint32_t timestamp, bool marker, std::span<const std::uint8_t> payload, bool lost,
                const FrameSink& sink);
    // Access units dropped for their size since the last call.
    std::uint64_t takeDropped();

    const Depacketizer& depacketizer() const { return depacketizer_; }
    std::size_t buffered() const { return buffer_.size(); }

private:
    std::vector<std::uint8_t> buffer_;
    Depacketizer depacketizer_;
    std::optional<std::uint32_t> current_;
    // The access unit with this timestamp was dropped; its later packets go too.
    std::optional<std::uint32_t> dropping_;
    std::uint64_t dropped_ = 0;
};

}  // namespace tolvane::bridge::stream
