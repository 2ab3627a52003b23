// What the bridge spends per frame between the device's RTP datagrams and
// the access unit handed to the video callback: RTP parsing, the sequence
// tracker, the reorder buffer (bypassed in order; every other pair swapped
// in the second variant) and H.264 or HEVC depacketizing and assembly. The
// frame is a real key picture of the virtual iPhone's screen size, encoded
// with the virtual devices' encoder and cut as the virtual iPhone's sender
// cuts it into 1200-byte payloads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "StreamFrames.h"
#include "StreamHealth.h"
#include "StreamReorder.h"
#include "appledevice/RtpSender.h"
#include "protocols/displaystream/Rtp.h"
#include "screens/VideoEncoder.h"

namespace {

using namespace tolvane;
using namespace tolvane::bridge;

// One encoded key picture of a 1170 x 2532 screen with some detail on it.
std::vector<std::uint8_t> keyPicture(appledevice::VideoCodec codec) {
    const int width = 1168, height = 2528;
    screens::VideoEncoder::Options options;
    options.codec = codec == appledevice::VideoCodec::H264 ? screens::VideoEncoder::Codec::H264
                                                           : screens::VideoEncoder::Codec::Hevc;
    options.width = width;
    options.height = height;
    options.bitRate = 12'000'000;
    screens::VideoEncoder encoder(options);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x ^ y);
            p[1] = static_cast<std::uint8_t>((x / 40 + y / 40) % 2 ? 230 : 20);
            p[2] = static_cast<std::uint8_t>(y / 10);
        }
    std::vector<std::uint8_t> out;
    for (auto& packet : encoder.encode(width, height, pixels, 0, true)) out.insert(out.end(), packet.bytes.begin(), packet.bytes.end());
    return out;
}

void receiveFrames(benchmark::State& state) {
    const auto codec = state.range(0) == 0 ? appledevice::VideoCodec::H264 : appledevice::VideoCodec::Hevc;
    const bool swapped = state.range(1) != 0;
    const bool h264 = codec == appledevice::VideoCodec::H264;
    const auto picture = keyPicture(codec);
    const auto payloads = appledevice::packetize(codec, picture, 1200);

    stream::Frames frames(h264);
    reorder::Reorder reorder;
    stream::Feedback feedback;
    stream::Health health;
    std::size_t delivered = 0, bytes = 0;
    const stream::FrameSink sink = [&](std::span<const std::uint8_t> unit, std::uint32_t) {
        ++delivered;
        bytes += unit.size();
    };
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    auto clock = reorder::Clock::time_point{};
    std::vector<std::vector<std::uint8_t>> datagrams(payloads.size());
    for (auto _ : state) {
        state.PauseTiming();
        timestamp += 1500;
        for (std::size_t i = 0; i < payloads.size(); ++i)
            datagrams[i] = appledevice::rtpPacket(h264 ? 123 : 100, payloads[i].marker,
                                                  static_cast<std::uint16_t>(sequence + i), timestamp, 7,
                                                  payloads[i].bytes);
        if (swapped)
            for (std::size_t i = 0; i + 1 < datagrams.size(); i += 4) std::swap(datagrams[i], datagrams[i + 1]);
        sequence = static_cast<std::uint16_t>(sequence + payloads.size());
        state.ResumeTiming();
        for (const auto& datagram : datagrams) {
            auto packet = quellink::displaystream::rtp::RtpPacket::parse(datagram);
            feedback.track(packet->sequenceNumber, health);
            if (reorder.next() == packet->sequenceNumber && !reorder.holding()) {
                reorder.advance();
                frames.packet(packet->timestamp, packet->marker, packet->payload, false, sink);
            } else {
                reorder.hold(packet->sequenceNumber, packet->timestamp, packet->marker, packet->payload, clock);
                // The very first packet waits out the missing-packet wait;
                // swapped packets come within it.
                if (!reorder.next()) clock += std::chrono::milliseconds(41);
                for (auto& released : reorder.release(clock))
                    frames.packet(released.timestamp, released.marker, released.payload, released.lost, sink);
            }
        }
    }
    state.counters["packets/frame"] = static_cast<double>(payloads.size());
    state.counters["frame bytes"] = static_cast<double>(picture.size());
    state.counters["frames"] = static_cast<double>(delivered);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

BENCHMARK(receiveFrames)->ArgNames({"hevc", "swapped"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
