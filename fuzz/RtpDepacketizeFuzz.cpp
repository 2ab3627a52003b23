// The screen stream's receive path fed a device's datagrams: each one read
// as RTP, put in order by the reorder buffer on a clock that moves with the
// input, depacketized as H.264 or HEVC and assembled into access units.
// Every access unit is Annex B and within the size cap, and the buffers
// stay within theirs.
#include <chrono>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "StreamFrames.h"
#include "StreamReorder.h"
#include "protocols/displaystream/Rtp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    using namespace tolvane::bridge;
    if (size < 1) return 0;
    const bool h264 = data[0] & 1;
    stream::Frames frames(h264);
    reorder::Reorder buffer;
    reorder::Clock::time_point now{};
    const stream::FrameSink sink = [](std::span<const std::uint8_t> unit, std::uint32_t) {
        fuzz::check(!unit.empty(), "an access unit has bytes");
        fuzz::check(unit.size() <= stream::maxAccessUnitBytes, "an access unit within the cap");
        fuzz::check(unit.size() >= 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1,
                    "an access unit starts with a start code");
    };
    // Datagrams: a 2-byte length, then that many bytes; the second byte of
    // the input moves the clock between them.
    const auto step = std::chrono::milliseconds(data[0] >> 1);
    std::size_t offset = 1;
    while (size - offset >= 2) {
        std::size_t length = static_cast<std::size_t>(data[offset] << 8 | data[offset + 1]);
        offset += 2;
        length = std::min(length, size - offset);
        std::span<const std::uint8_t> datagram(data + offset, length);
        offset += length;
        now += step;
        auto packet = quellink::displaystream::rtp::RtpPacket::parse(datagram);
        if (packet) {
            fuzz::check(packet->payload.size() <= datagram.size(), "a payload inside its datagram");
            buffer.hold(packet->sequenceNumber, packet->timestamp, packet->marker, packet->payload, now);
        }
        fuzz::check(buffer.heldCount() <= reorder::holdLimit, "the reorder buffer within its cap");
        for (auto& released : buffer.release(now))
            frames.packet(released.timestamp, released.marker, released.payload, released.lost, sink);
        fuzz::check(frames.buffered() <= stream::maxAccessUnitBytes, "the frame buffer within its cap");
    }
    return 0;
}
