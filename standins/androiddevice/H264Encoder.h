#pragma once
// The mirror's video encoder: screen pictures in, H.264 packets out (the
// virtual devices' shared encoder, with the stream's parameter sets apart
// and the baseline profile).
#include <cstdint>
#include <vector>

#include "screens/VideoEncoder.h"

namespace tolvane::androiddevice {

struct ScreenPicture;

using EncodedPacket = screens::EncodedPacket;

class H264Encoder {
public:
    // Pictures of any size are scaled to width x height (both even).
    // Throws std::runtime_error when the encoder cannot be opened.
    H264Encoder(int width, int height, int bitRate);

    int width() const { return encoder_.width(); }
    int height() const { return encoder_.height(); }
    // The stream's parameter sets (SPS and PPS, Annex B), which a decoder
    // needs before the first picture.
    std::vector<std::uint8_t> configuration() const { return encoder_.configuration(); }
    // The packets of one picture; the first picture, and one encoded with
    // `key`, is a key frame.
    std::vector<EncodedPacket> encode(const ScreenPicture& picture, std::int64_t microseconds, bool key = false);

private:
    screens::VideoEncoder encoder_;
};

}  // namespace tolvane::androiddevice
